#pragma once

#include <QLabel>
#include <QString>

// The settings pages' explanatory text: wrapped, in the style sheet's muted
// "Hint" look.
inline QLabel *hintLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("Hint"));
    label->setWordWrap(true);
    return label;
}

#pragma once

// Inside the devices page's own files only: what its tree-file and
// device-list transfers share.

#include "devices/DevicesPage.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace DevicesPageInternal {

constexpr int kMaxPassphraseAttempts = 3;

inline QString passphraseTitle()
{
    return DevicesPage::tr("Пароль файла");
}

// The file lines of rows an import could not read, for its report: "строка 7",
// or the first few of them, "строки 2, 5, 9, 11, 12 и ещё 40".
inline QString lineList(const QVector<int> &lines)
{
    constexpr int kShown = 5;
    if (lines.size() == 1)
        return DevicesPage::tr("строка %1").arg(lines.first());
    QStringList shown;
    for (int i = 0; i < lines.size() && i < kShown; ++i)
        shown.append(QString::number(lines.at(i)));
    QString text = DevicesPage::tr("строки %1").arg(shown.join(QStringLiteral(", ")));
    if (lines.size() > kShown)
        text += DevicesPage::tr(" и ещё %1").arg(lines.size() - kShown);
    return text;
}

} // namespace DevicesPageInternal

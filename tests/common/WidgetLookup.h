#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QString>
#include <QToolButton>
#include <QWidget>

// Finding the widgets of a form the way a person does: by what they show
// (placeholder, caption, the label beside them). Null when there is none.

inline QLineEdit *editWithPlaceholder(QWidget *parent, const QString &placeholder)
{
    for (QLineEdit *edit : parent->findChildren<QLineEdit *>()) {
        if (edit->placeholderText() == placeholder)
            return edit;
    }
    return nullptr;
}

// Push buttons, check boxes and radio buttons by their caption.
template <typename Button = QPushButton>
Button *buttonWithText(QWidget *parent, const QString &text)
{
    for (Button *button : parent->findChildren<Button *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Tool buttons by their tooltip.
inline QToolButton *buttonWithTip(QWidget *parent, const QString &tip)
{
    for (QToolButton *button : parent->findChildren<QToolButton *>()) {
        if (button->toolTip() == tip)
            return button;
    }
    return nullptr;
}

inline QAction *actionNamed(const QMenu &menu, const QString &text)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

inline QAction *actionNamed(const QMenu *menu, const QString &text)
{
    return actionNamed(*menu, text);
}

// The spin box that follows the label with this text in a row of a form.
inline QSpinBox *spinAfterLabel(QWidget *parent, const QString &label)
{
    for (QBoxLayout *row : parent->findChildren<QBoxLayout *>()) {
        for (int i = 0; i + 1 < row->count(); ++i) {
            auto *caption = qobject_cast<QLabel *>(row->itemAt(i)->widget());
            if (caption && caption->text() == label)
                return qobject_cast<QSpinBox *>(row->itemAt(i + 1)->widget());
        }
    }
    return nullptr;
}

// The field beside a label of a form (a QFormLayout row); when the field is a
// row of widgets, the first child of type T in it.
#include <QFormLayout>
template <typename T> T *formField(QWidget *parent, const QString &label)
{
    for (QFormLayout *form : parent->findChildren<QFormLayout *>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem *labelItem = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem *fieldItem = form->itemAt(row, QFormLayout::FieldRole);
            auto *caption = labelItem ? qobject_cast<QLabel *>(labelItem->widget()) : nullptr;
            if (!caption || caption->text() != label || !fieldItem)
                continue;
            if (auto *field = qobject_cast<T *>(fieldItem->widget()))
                return field;
            if (fieldItem->widget())
                return fieldItem->widget()->findChild<T *>();
            if (QLayout *row = fieldItem->layout()) {
                for (int i = 0; i < row->count(); ++i) {
                    if (auto *field = qobject_cast<T *>(row->itemAt(i)->widget()))
                        return field;
                }
            }
        }
    }
    return nullptr;
}

// The main window's live page (page 0). The archive page has a grid, a
// device tree and a bottom bar of its own, so a lookup over the whole window
// may land on the archive's.
inline QWidget *livePage(QMainWindow *window)
{
    auto *pages = window->centralWidget()->findChild<QStackedWidget *>(QString(),
                                                                       Qt::FindDirectChildrenOnly);
    return pages ? pages->widget(0) : nullptr;
}

#include "core/YesNoBox.h"

#include "core/SmallDialogs.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace YesNoBox {

bool ask(QWidget *parent, const QString &title, const QString &text, Default answer)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("YesNoBox", "Да"));
    box.button(QMessageBox::No)->setText(QCoreApplication::translate("YesNoBox", "Нет"));
    if (answer == Default::No) {
        box.setDefaultButton(QMessageBox::No);
    } else {
        for (QAbstractButton *button : box.buttons()) {
            if (auto *push = qobject_cast<QPushButton *>(button)) {
                push->setAutoDefault(false);
                push->setDefault(false);
            }
        }
    }
    box.setEscapeButton(QMessageBox::No);
    SmallDialogs::fitTitle(&box);
    return box.exec() == QMessageBox::Yes;
}

} // namespace YesNoBox

#include "common/ModalAnswer.h"
#include "devices/DeviceHooks.h"
#include "devices/DialogPrompts.h"
#include "protocols/PtzDialogPrompts.h"

#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <functional>

// The real Yes/No question boxes behind the prompt interfaces, read while
// they are up: their buttons, their default button, and what Enter does.
// A question whose Yes destroys something must not be confirmed by Enter.
class tst_DialogPrompts : public QObject {
    Q_OBJECT

private slots:
    void questions_data();
    void questions();
};

namespace {

using Ask = std::function<bool(QWidget *parent, const QString &title, const QString &text)>;

// What a box showed, and how it ended.
struct Seen {
    QStringList buttons;
    QString defaultButton; // empty: none
    bool enterClosed = false;
};

bool askWhile(const Ask &ask, bool pressYes, Seen *seen)
{
    answerNextDialog<QMessageBox>([pressYes, seen](QMessageBox *box) {
        for (QAbstractButton *button : box->buttons())
            seen->buttons << button->text();
        // The button Enter presses: the box's own default, or the one the
        // dialog made default when shown.
        for (QPushButton *button : box->findChildren<QPushButton *>()) {
            if (button->isDefault())
                seen->defaultButton = button->text();
        }
        if (pressYes) {
            box->button(QMessageBox::Yes)->click();
            return;
        }
        // The keyboard's Enter goes to the focused button first, then the box.
        QWidget *focused = QApplication::focusWidget();
        QTest::keyClick(focused && box->isAncestorOf(focused) ? focused : box, Qt::Key_Return);
        seen->enterClosed = !box->isVisible();
        if (!seen->enterClosed)
            QTest::keyClick(box, Qt::Key_Escape);
    });
    return ask(nullptr, QStringLiteral("Вопрос"), QStringLiteral("Удалить?"));
}

} // namespace

Q_DECLARE_METATYPE(Ask)

void tst_DialogPrompts::questions_data()
{
    QTest::addColumn<Ask>("ask");
    QTest::addColumn<QString>("defaultButton");
    QTest::addColumn<bool>("enterCloses");

    const DeviceHooks hooks = DeviceHooks::standard();
    auto dialogs = std::make_shared<DialogPrompts>();
    auto ptz = std::make_shared<PtzDialogPrompts>();
    QTest::newRow("device tree: remove a group") << hooks.askYesNo << "Нет" << true;
    QTest::newRow("PTZ: overwrite a preset")
        << Ask([ptz](QWidget *p, const QString &t, const QString &x) {
               return ptz->askYesNo(p, t, x);
           })
        << "Нет" << true;
    // Removing a view, a recording task, a recording disk or a user, and the
    // exit questions.
    QTest::newRow("confirm")
        << Ask([dialogs](QWidget *p, const QString &t, const QString &x) {
               return dialogs->confirm(p, t, x);
           })
        << "Нет" << true;
    // Removing devices: neither button answers Enter.
    QTest::newRow("devices page: remove devices")
        << Ask([dialogs](QWidget *p, const QString &t, const QString &x) {
               return dialogs->askYesNo(p, t, x);
           })
        << "" << false;
}

// Enter never answers Yes: with No the default it answers No; without a
// default it answers nothing (Escape then answers No). "Да" answers Yes.
void tst_DialogPrompts::questions()
{
    QFETCH(Ask, ask);
    QFETCH(QString, defaultButton);
    QFETCH(bool, enterCloses);

    Seen onEnter;
    QVERIFY(!askWhile(ask, false, &onEnter));
    QCOMPARE(onEnter.buttons, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));
    QCOMPARE(onEnter.defaultButton, defaultButton);
    QCOMPARE(onEnter.enterClosed, enterCloses);

    Seen onYes;
    QVERIFY(askWhile(ask, true, &onYes));
}

QTEST_MAIN(tst_DialogPrompts)
#include "tst_DialogPrompts.moc"

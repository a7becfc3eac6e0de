#include "common/ModalAnswer.h"
#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "core/LoginDialog.h"
#include "devices/DeviceHooks.h"
#include "devices/DialogPrompts.h"
#include "protocols/PtzDialogPrompts.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

// The real Yes/No question boxes behind the prompt interfaces, read while
// they are up: their buttons, their default button, and what Enter does.
// A question whose Yes destroys something must not be confirmed by Enter.
class tst_DialogPrompts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void questions_data();
    void questions();
    void boxesFitTheirTitle_data();
    void boxesFitTheirTitle();
};

namespace {

using Ask = std::function<bool(QWidget *parent, const QString &title, const QString &text)>;
// Opens a box with this title and waits until it is answered.
using Open = std::function<void(const QString &title)>;

// What a box showed, and how it ended.
struct Seen {
    QStringList buttons;
    QString defaultButton; // empty: none
    bool enterClosed = false;
};

// The widget the keyboard's Enter reaches first: the box's own focus
// widget, or, while the display has not activated the box yet, the first
// widget of its tab chain, which activation focuses. Read from the box, not
// from the application's focus, which comes late on a busy display or stays
// with another program's window there.
QWidget *enterReceiver(QMessageBox *box)
{
    if (QWidget *focused = box->focusWidget())
        return focused;
    for (QWidget *next = box->nextInFocusChain(); next != box; next = next->nextInFocusChain()) {
        if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled() && next->isVisibleTo(box))
            return next;
    }
    return box;
}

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
        QTest::keyClick(enterReceiver(box), Qt::Key_Return);
        seen->enterClosed = !box->isVisible();
        if (!seen->enterClosed)
            QTest::keyClick(box, Qt::Key_Escape);
    });
    return ask(nullptr, QStringLiteral("Вопрос"), QStringLiteral("Удалить?"));
}

} // namespace

Q_DECLARE_METATYPE(Ask)
Q_DECLARE_METATYPE(Open)

void tst_DialogPrompts::initTestCase()
{
    // The platform shows every title with the program's name after it.
    QApplication::setApplicationDisplayName(QStringLiteral("ORV.CAM Viewer"));
}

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

void tst_DialogPrompts::boxesFitTheirTitle_data()
{
    QTest::addColumn<Open>("open");
    QTest::addColumn<QString>("title");

    const DeviceHooks hooks = DeviceHooks::standard();
    auto dialogs = std::make_shared<DialogPrompts>();
    auto ptz = std::make_shared<PtzDialogPrompts>();
    QTest::newRow("device tree: a new group") << Open([hooks](const QString &t) {
        QString out;
        hooks.askText(nullptr, t, QStringLiteral("Название:"), QString(), &out);
    }) << "Новая группа";
    QTest::newRow("recording disk: its reserve") << Open([dialogs](const QString &t) {
        int out = 0;
        dialogs->askNumber(nullptr, t, QStringLiteral("ГБ:"), 10, 1, 100, &out);
    }) << "Запас места";
    QTest::newRow("PTZ: a preset's name") << Open([ptz](const QString &t) {
        QString out;
        ptz->askText(nullptr, t, QStringLiteral("Название (необязательно):"), &out);
    }) << "Новая предустановка";
    QTest::newRow("users: remove one") << Open([dialogs](const QString &t) {
        dialogs->confirm(nullptr, t, QStringLiteral("Удалить пользователя «op»?"));
    }) << "Пользователи";
    QTest::newRow("recording task: a warning") << Open([dialogs](const QString &t) {
        dialogs->warning(nullptr, t, QStringLiteral("Выберите камеру."));
    }) << "Новое задание записи";
    QTest::newRow("device: a warning")
        << Open([hooks](const QString &t) { hooks.warn(nullptr, t, QStringLiteral("Нет.")); })
        << "Не удалось определить";

    // The login dialog's form is narrower than its longer titles.
    auto store = std::make_shared<DeviceStore>();
    store->users = {
        Auth::makeUser(QStringLiteral("admin"), QStringLiteral("admin"), QStringLiteral("a"))};
    const auto login = [store](bool adminOnly) {
        return Open([store, adminOnly](const QString &t) {
            LoginDialog dialog(store.get(), t, adminOnly);
            dialog.exec();
        });
    };
    QTest::newRow("login: the lock") << login(false) << "Программа заблокирована";
    QTest::newRow("login: another user") << login(false) << "Смена пользователя";
    QTest::newRow("login: the exit") << login(true) << "Выход из программы";
}

// A small box is at least as wide as the window manager's title bar needs
// for its whole title: the title and the program's name in a bold face of
// a title bar's size, and three title buttons beside them.
void tst_DialogPrompts::boxesFitTheirTitle()
{
    QFETCH(Open, open);
    QFETCH(QString, title);
    QFont bold = QApplication::font();
    bold.setPointSizeF(11);
    bold.setBold(true);
    constexpr int kTitleButtons = 3 * 32;
    const int needed =
        QFontMetrics(bold).horizontalAdvance(title + QStringLiteral(" — ORV.CAM Viewer")) +
        kTitleButtons;

    int width = 0;
    QString shownTitle;
    bool textOnOneLine = true;
    answerNextDialog<QDialog>([&](QDialog *dialog) {
        width = dialog->width();
        shownTitle = dialog->windowTitle();
        // The width goes to a message's short text too: it stays on one line.
        if (auto *text = dialog->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
            textOnOneLine = text->width() >= text->fontMetrics().horizontalAdvance(text->text());
        dialog->reject();
    });
    open(title);
    QCOMPARE(shownTitle, title);
    QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
    QVERIFY(textOnOneLine);
}

QTEST_MAIN(tst_DialogPrompts)
#include "tst_DialogPrompts.moc"

#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "core/LoginDialog.h"
#include "core/Theme.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

const QString kAnna = QStringLiteral("anna");
const QString kOleg = QStringLiteral("oleg");
const QString kAnnaPass = QStringLiteral("anna-pass");
const QString kOlegPass = QStringLiteral("oleg-pass");

// The dialog's parts, found by their object names.
struct Parts {
    QComboBox *users;
    QLineEdit *password;
    QLabel *error;
    QTimer *lockTimer;
    QPushButton *confirm;
};

Parts partsOf(LoginDialog &dialog)
{
    return {dialog.findChild<QComboBox *>(QStringLiteral("LoginUser")),
            dialog.findChild<QLineEdit *>(QStringLiteral("LoginPassword")),
            dialog.findChild<QLabel *>(QStringLiteral("LoginError")),
            dialog.findChild<QTimer *>(QStringLiteral("LoginLockTimer")),
            dialog.findChild<QPushButton *>(QStringLiteral("Primary"))};
}

QStringList entryTexts(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

void selectUser(const Parts &parts, const QString &name)
{
    const int index = parts.users->findData(name);
    QVERIFY(index >= 0);
    parts.users->setCurrentIndex(index);
}

void attempt(LoginDialog &dialog, const Parts &parts, const QString &password)
{
    parts.password->setText(password);
    dialog.accept();
}

// Lets the pending lock-out run out now instead of after its real duration.
void expireLockOut(const Parts &parts)
{
    QVERIFY(parts.lockTimer->isActive());
    parts.lockTimer->start(0);
    QTRY_VERIFY(!parts.lockTimer->isActive());
}

} // namespace

class TestLoginDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layoutAndTexts();
    void entriesShowNameAndRoleTitle();
    void rememberedUserIsPreselected_data();
    void rememberedUserIsPreselected();
    void rightPasswordLogsInAndIsRemembered();
    void confirmButtonAndEnterKeyLogIn();
    void cancelLeavesUserEmpty();
    void wrongPasswordShowsErrorAndSelectsText();
    void lockOutGrowsFromTheThirdFailure();
    void lockOutTimerDiesWithTheDialog();
    void adminOnlyListsAndAcceptsAdministratorsOnly();
    void adminOnlyRefusesOperatorPassword();
    void adminOnlyWithoutAdministratorsRefusesEverything();
    void confirmButtonHasThePrimaryLook();
    void anotherUserClearsPasswordAndError_data();
    void anotherUserClearsPasswordAndError();
    void lockOffersNoCancel();

private:
    std::unique_ptr<DeviceStore> m_store;
    QTemporaryDir m_cache;
};

// The dialog is tested in the program's look; the theme's arrow image goes
// into a cache folder of the test's own.
void TestLoginDialog::initTestCase()
{
    QVERIFY(m_cache.isValid());
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
    Theme::apply(*qApp);
}

void TestLoginDialog::init()
{
    m_store = std::make_unique<DeviceStore>();
    m_store->users = {Auth::makeUser(kAnna, QStringLiteral("admin"), kAnnaPass),
                      Auth::makeUser(kOleg, QStringLiteral("operator"), kOlegPass)};
}

void TestLoginDialog::cleanup()
{
    m_store.reset();
}

void TestLoginDialog::layoutAndTexts()
{
    LoginDialog normal(m_store.get(), QStringLiteral("Вход"), false);
    QCOMPARE(normal.windowTitle(), QStringLiteral("Вход"));
    QVERIFY(!(normal.windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(normal.minimumWidth(), 380);
    const auto *logo = normal.findChild<QLabel *>(QStringLiteral("Logo"));
    QVERIFY(logo);
    QCOMPARE(logo->text(), QStringLiteral("ORV.CAM <b>VIEWER</b>"));
    const auto *hint = normal.findChild<QLabel *>(QStringLiteral("Hint"));
    QVERIFY(hint);
    QCOMPARE(hint->text(), QStringLiteral("Вход в программу"));
    const Parts parts = partsOf(normal);
    QVERIFY(parts.users && parts.password && parts.error && parts.lockTimer && parts.confirm);
    QCOMPARE(parts.confirm->text(), QStringLiteral("Войти"));
    QVERIFY(parts.confirm->isDefault());
    QCOMPARE(parts.password->echoMode(), QLineEdit::Password);
    QCOMPARE(parts.password->placeholderText(), QStringLiteral("Пароль"));
    QVERIFY(parts.error->isHidden());
    QVERIFY(parts.error->styleSheet().contains(QStringLiteral("#e74c3c")));
    QCOMPARE(normal.focusWidget(), parts.password);
    bool hasCancel = false;
    for (const QPushButton *b : normal.findChildren<QPushButton *>())
        hasCancel |= b->text() == QStringLiteral("Отмена");
    QVERIFY(hasCancel);

    LoginDialog confirmation(m_store.get(), QStringLiteral("Выход"), true);
    QCOMPARE(confirmation.findChild<QLabel *>(QStringLiteral("Hint"))->text(),
             QStringLiteral("Требуется пароль администратора"));
    QCOMPARE(partsOf(confirmation).confirm->text(), QStringLiteral("Подтвердить"));
}

void TestLoginDialog::entriesShowNameAndRoleTitle()
{
    m_store->users.append(
        Auth::makeUser(QStringLiteral("%2 boss"), QStringLiteral("Admin"), QStringLiteral("x")));
    LoginDialog dialog(m_store.get(), QStringLiteral("Вход"), false);
    const Parts parts = partsOf(dialog);
    QCOMPARE(entryTexts(parts.users), (QStringList{QStringLiteral("anna  (Администратор)"),
                                                   QStringLiteral("oleg  (Оператор)"),
                                                   QStringLiteral("%2 boss  (Оператор)")}));
    QCOMPARE(parts.users->itemData(0).toString(), kAnna);
    QCOMPARE(parts.users->itemData(2).toString(), QStringLiteral("%2 boss"));
    QVERIFY(!parts.users->itemIcon(0).isNull());
}

void TestLoginDialog::rememberedUserIsPreselected_data()
{
    QTest::addColumn<QString>("lastUser");
    QTest::addColumn<QString>("selected");
    QTest::newRow("second user") << kOleg << kOleg;
    QTest::newRow("gone user") << QStringLiteral("ghost") << kAnna;
    QTest::newRow("other case") << QStringLiteral("Oleg") << kAnna;
    QTest::newRow("none") << QString() << kAnna;
}

void TestLoginDialog::rememberedUserIsPreselected()
{
    QFETCH(QString, lastUser);
    QFETCH(QString, selected);
    m_store->lastUser = lastUser;
    LoginDialog dialog(m_store.get(), QStringLiteral("Вход"), false);
    QCOMPARE(partsOf(dialog).users->currentData().toString(), selected);
}

void TestLoginDialog::rightPasswordLogsInAndIsRemembered()
{
    {
        LoginDialog dialog(m_store.get(), QStringLiteral("Вход"), false);
        const Parts parts = partsOf(dialog);
        selectUser(parts, kOleg);
        attempt(dialog, parts, kOlegPass);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.user, kOleg);
        QCOMPARE(dialog.role, QStringLiteral("operator"));
        QCOMPARE(m_store->lastUser, kOleg);
        QVERIFY(m_store->saveTimer.isActive());
    }
    // The next dialog starts on the user who logged in last.
    LoginDialog next(m_store.get(), QStringLiteral("Вход"), false);
    QCOMPARE(partsOf(next).users->currentData().toString(), kOleg);
}

void TestLoginDialog::confirmButtonAndEnterKeyLogIn()
{
    LoginDialog byButton(m_store.get(), QStringLiteral("Вход"), false);
    byButton.show();
    Parts parts = partsOf(byButton);
    parts.password->setText(kAnnaPass);
    parts.confirm->click();
    QCOMPARE(byButton.result(), int(QDialog::Accepted));
    QCOMPARE(byButton.user, kAnna);

    LoginDialog byEnter(m_store.get(), QStringLiteral("Вход"), false);
    byEnter.show();
    parts = partsOf(byEnter);
    selectUser(parts, kOleg);
    parts.password->setText(kOlegPass);
    QTest::keyClick(parts.password, Qt::Key_Return);
    QCOMPARE(byEnter.result(), int(QDialog::Accepted));
    QCOMPARE(byEnter.user, kOleg);
}

void TestLoginDialog::cancelLeavesUserEmpty()
{
    LoginDialog dialog(m_store.get(), QStringLiteral("Вход"), false);
    dialog.show();
    const Parts parts = partsOf(dialog);
    parts.password->setText(kAnnaPass);
    QPushButton *cancel = nullptr;
    for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
        if (b->text() == QStringLiteral("Отмена"))
            cancel = b;
    }
    QVERIFY(cancel);
    cancel->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(dialog.user.isEmpty());
    QVERIFY(dialog.role.isEmpty());
    QVERIFY(m_store->lastUser.isEmpty());
}

void TestLoginDialog::wrongPasswordShowsErrorAndSelectsText()
{
    LoginDialog dialog(m_store.get(), QStringLiteral("Вход"), false);
    dialog.show();
    const Parts parts = partsOf(dialog);
    selectUser(parts, kAnna);
    for (int failure = 1; failure <= 2; ++failure) {
        attempt(dialog, parts, kOlegPass); // another user's password
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.isEnabled());
        QVERIFY(!parts.error->isHidden());
        QCOMPARE(parts.error->text(), QStringLiteral("Неверный пароль"));
        QCOMPARE(parts.password->selectedText(), kOlegPass);
        QVERIFY(!parts.lockTimer->isActive());
    }
    QVERIFY(dialog.user.isEmpty());
    QVERIFY(m_store->lastUser.isEmpty());
}

void TestLoginDialog::lockOutGrowsFromTheThirdFailure()
{
    LoginDialog dialog(m_store.get(), QStringLiteral("Вход"), false);
    dialog.show();
    const Parts parts = partsOf(dialog);
    attempt(dialog, parts, QStringLiteral("a"));
    attempt(dialog, parts, QStringLiteral("b"));
    QVERIFY(dialog.isEnabled());

    attempt(dialog, parts, QStringLiteral("c"));
    QVERIFY(!dialog.isEnabled());
    QCOMPARE(parts.error->text(), QStringLiteral("Неверный пароль. Подождите 6 с"));
    QVERIFY(parts.lockTimer->isSingleShot());
    QCOMPARE(parts.lockTimer->interval(), 6000);

    expireLockOut(parts);
    QVERIFY(dialog.isEnabled());
    QCOMPARE(dialog.focusWidget(), parts.password);
    // The message stays until the next attempt.
    QCOMPARE(parts.error->text(), QStringLiteral("Неверный пароль. Подождите 6 с"));

    attempt(dialog, parts, QStringLiteral("d"));
    QVERIFY(!dialog.isEnabled());
    QCOMPARE(parts.error->text(), QStringLiteral("Неверный пароль. Подождите 8 с"));
    QCOMPARE(parts.lockTimer->interval(), 8000);
    expireLockOut(parts);

    attempt(dialog, parts, QStringLiteral("e"));
    QCOMPARE(parts.lockTimer->interval(), 10000);
    expireLockOut(parts);

    // The right password still works after a lock-out.
    attempt(dialog, parts, kAnnaPass);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.user, kAnna);

    // A new dialog starts counting from zero.
    LoginDialog fresh(m_store.get(), QStringLiteral("Вход"), false);
    const Parts freshParts = partsOf(fresh);
    attempt(fresh, freshParts, QStringLiteral("x"));
    QVERIFY(fresh.isEnabled());
    QVERIFY(!freshParts.lockTimer->isActive());
}

void TestLoginDialog::lockOutTimerDiesWithTheDialog()
{
    auto dialog = std::make_unique<LoginDialog>(m_store.get(), QStringLiteral("Вход"), false);
    const Parts parts = partsOf(*dialog);
    for (int i = 0; i < 3; ++i)
        attempt(*dialog, parts, QStringLiteral("wrong"));
    QPointer<QTimer> timer = parts.lockTimer;
    QVERIFY(timer->isActive());
    dialog.reset();
    QVERIFY(timer.isNull());
}

void TestLoginDialog::adminOnlyListsAndAcceptsAdministratorsOnly()
{
    m_store->users.append(Auth::makeUser(QStringLiteral("boris"), QStringLiteral("admin"),
                                         QStringLiteral("boris-pass")));
    m_store->lastUser = kOleg;
    LoginDialog dialog(m_store.get(), QStringLiteral("Выход"), true);
    const Parts parts = partsOf(dialog);
    QCOMPARE(entryTexts(parts.users), (QStringList{QStringLiteral("anna  (Администратор)"),
                                                   QStringLiteral("boris  (Администратор)")}));
    QCOMPARE(parts.users->currentData().toString(), kAnna);

    selectUser(parts, QStringLiteral("boris"));
    attempt(dialog, parts, QStringLiteral("boris-pass"));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.user, QStringLiteral("boris"));
    QCOMPARE(dialog.role, QStringLiteral("admin"));
    // A confirmation does not change who is remembered.
    QCOMPARE(m_store->lastUser, kOleg);
    QVERIFY(!m_store->saveTimer.isActive());
}

// An operator who shares an administrator's name cannot confirm with the
// operator's own password.
void TestLoginDialog::adminOnlyRefusesOperatorPassword()
{
    m_store->users.prepend(Auth::makeUser(kAnna, QStringLiteral("operator"), kOlegPass));
    LoginDialog dialog(m_store.get(), QStringLiteral("Выход"), true);
    const Parts parts = partsOf(dialog);
    QCOMPARE(parts.users->count(), 1);
    attempt(dialog, parts, kOlegPass);
    QVERIFY(dialog.result() != int(QDialog::Accepted));
    QVERIFY(dialog.user.isEmpty());
    QCOMPARE(parts.error->text(), QStringLiteral("Неверный пароль"));

    // Without adminOnly the same operator logs in.
    LoginDialog normal(m_store.get(), QStringLiteral("Вход"), false);
    const Parts normalParts = partsOf(normal);
    attempt(normal, normalParts, kOlegPass);
    QCOMPARE(normal.result(), int(QDialog::Accepted));
    QCOMPARE(normal.role, QStringLiteral("operator"));
}

void TestLoginDialog::adminOnlyWithoutAdministratorsRefusesEverything()
{
    m_store->users.removeFirst(); // only the operator is left
    LoginDialog dialog(m_store.get(), QStringLiteral("Выход"), true);
    const Parts parts = partsOf(dialog);
    QCOMPARE(parts.users->count(), 0);
    attempt(dialog, parts, kOlegPass);
    QVERIFY(dialog.result() != int(QDialog::Accepted));
    QVERIFY(!parts.error->isHidden());
}

void TestLoginDialog::confirmButtonHasThePrimaryLook()
{
    LoginDialog dialog(m_store.get(), QStringLiteral("Вход"), false);
    dialog.show();
    QPushButton *confirm = partsOf(dialog).confirm;
    const QImage image = confirm->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QRgb px = image.pixel(4, image.height() / 2);
    QVERIFY2(qAbs(qRed(px) - 0x21) <= 8 && qAbs(qGreen(px) - 0x96) <= 8 &&
                 qAbs(qBlue(px) - 0xf3) <= 8,
             qPrintable(QColor(px).name()));
}

void TestLoginDialog::anotherUserClearsPasswordAndError_data()
{
    QTest::addColumn<bool>("refused"); // the password was sent and refused first
    QTest::newRow("typed, not sent") << false;
    QTest::newRow("refused") << true;
}

// A password typed or refused for one user is not left standing for
// another, nor its "Неверный пароль"; the failures go on counting, so that
// switching users does not lift the lock-out.
void TestLoginDialog::anotherUserClearsPasswordAndError()
{
    QFETCH(bool, refused);
    LoginDialog dialog(m_store.get(), QStringLiteral("Программа заблокирована"), false);
    dialog.show();
    const Parts parts = partsOf(dialog);
    selectUser(parts, kAnna);
    parts.password->setText(kOlegPass);
    if (refused) {
        dialog.accept();
        QVERIFY(!parts.error->isHidden());
    }

    selectUser(parts, kOleg);
    QVERIFY(parts.password->text().isEmpty());
    QVERIFY(parts.error->isHidden());
    QVERIFY(parts.error->text().isEmpty());
    QCOMPARE(dialog.focusWidget(), parts.password);

    attempt(dialog, parts, QStringLiteral("a"));
    QCOMPARE(parts.error->text(), QStringLiteral("Неверный пароль"));
    attempt(dialog, parts, QStringLiteral("b"));
    QCOMPARE(parts.lockTimer->isActive(), refused);
    if (refused)
        expireLockOut(parts);
    attempt(dialog, parts, kOlegPass);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.user, kOleg);
}

// Only a login leaves the lock: its dialog offers no cancel, the others do.
void TestLoginDialog::lockOffersNoCancel()
{
    LoginDialog login(m_store.get(), QStringLiteral("Вход"), false);
    LoginDialog lock(m_store.get(), QStringLiteral("Программа заблокирована"), false);
    lock.hideCancel();
    login.show();
    lock.show();
    const auto *loginCancel = login.findChild<QPushButton *>(QStringLiteral("LoginCancel"));
    const auto *lockCancel = lock.findChild<QPushButton *>(QStringLiteral("LoginCancel"));
    QVERIFY(loginCancel && lockCancel);
    QVERIFY(loginCancel->isVisible());
    QCOMPARE(loginCancel->text(), QStringLiteral("Отмена"));
    QVERIFY(!lockCancel->isVisible());
    QVERIFY(partsOf(lock).confirm->isVisible());
}

QTEST_MAIN(TestLoginDialog)
#include "tst_LoginDialog.moc"

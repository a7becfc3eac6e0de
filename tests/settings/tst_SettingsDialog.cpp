// The settings window: its save sequence and refusals, the users page, the
// camera-rights dialog, the monitors page and the about page.

#include "common/FakeGpu.h"
#include "common/ModalAnswer.h"
#include "common/WidgetLookup.h"
#include "archive/RecServer.h"
#include "core/Auth.h"
#include "core/SettingsFile.h"
#include "core/Channel.h"
#include "core/DeviceStore.h"
#include "core/ErrorText.h"
#include "devices/ScriptedPrompts.h"
#include "settings/Autostart.h"
#include "settings/CamsDialog.h"
#include "settings/SettingsDialog.h"
#include "settings/TrayOption.h"
#include "settings/UserDialog.h"
#include "settings/UserAnswer.h"
#include "video/StreamManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QToolButton>
#include <QUrl>
#include <QFile>
#include <QFormLayout>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTreeWidget>
#include <QtTest>

#include <cerrno>

namespace {

const QString kAdminPass = QStringLiteral("boss-secret");

// The users table has three columns, the monitors table four.
QTableWidget *tableWithColumns(QWidget *parent, int columns)
{
    for (QTableWidget *table : parent->findChildren<QTableWidget *>()) {
        if (table->columnCount() == columns)
            return table;
    }
    return nullptr;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class tst_SettingsDialog : public QObject {
    Q_OBJECT

public slots:
    // Stands in for the desktop: what the program asked it to open.
    void desktopOpens(const QUrl &url) { opened.append(url); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void saveWritesEdits_data();
    void saveWritesEdits();
    void defaultFoldersStoredExplicitly();
    void cancelChangesNoFile();
    void refusalsWriteNothing_data();
    void refusalsWriteNothing();
    void unchangedDecodingLeavesFlag();
    void decodingBoxSaysWhatHappens_data();
    void decodingBoxSaysWhatHappens();
    void untouchedUsersKeepRegistryList();
    void failedSaveWarns();
    void failedSettingsFileWarns();
    void autostartFailureWarns();

    void userActions_data();
    void userActions();
    void removeUserAsksYesNo();
    void rightsTextAndStaleAutoLogin();

    void camsDialog();
    void camsDialogBulkButtons();

    void ffmpegVersion_data();
    void ffmpegVersion();
    void ffmpegLicense_data();
    void ffmpegLicense();
    void everyTabReadableAtOpeningSize();
    void aboutShowsPathLiterally();
    void aboutLibrariesMatchFfprobe();
    void foldersAndSiteOpenThroughDesktop();

private:
    std::unique_ptr<SettingsDialog> open(const QString &currentUser = QString());
    void addDevice(const QString &name, int channels);
    QPushButton *pageButton(SettingsDialog *dialog, const QString &text);
    void selectUser(SettingsDialog *dialog, int row);
    QStringList userNames() const;

    std::unique_ptr<QTemporaryDir> xdg;
    std::unique_ptr<DeviceStore> store;
    ScriptedPrompts prompts;
    QList<QUrl> opened;
};

void tst_SettingsDialog::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vistora-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_SettingsDialog"));
    SettingsFile::install(QString()); // the program's own settings format
}

void tst_SettingsDialog::init()
{
    xdg = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", xdg->path().toUtf8());
    QSettings().clear();
    QSettings().sync();
    store = std::make_unique<DeviceStore>();
    QFile::remove(store->path);
    QDir().mkpath(QFileInfo(store->path).absolutePath());
    store->addView(QStringLiteral("Вид 1"), QStringLiteral("2x2"));
    store->currentView = store->views.first().id;
    store->users = {Auth::makeUser(QStringLiteral("boss"), QStringLiteral("admin"), kAdminPass)};
    QVERIFY(store->save());
    prompts = ScriptedPrompts();
    StreamManager::instance()->hwEnabled.store(true);
}

void tst_SettingsDialog::cleanup()
{
    store.reset();
}

std::unique_ptr<SettingsDialog> tst_SettingsDialog::open(const QString &currentUser)
{
    return std::make_unique<SettingsDialog>(store.get(), currentUser, nullptr, &prompts);
}

void tst_SettingsDialog::addDevice(const QString &name, int channels)
{
    DeviceInfo device;
    device.name = name;
    device.host = QStringLiteral("127.0.0.%1").arg(store->devices.size() + 2);
    device.channels = channels;
    store->addDevice(device);
}

QPushButton *tst_SettingsDialog::pageButton(SettingsDialog *dialog, const QString &text)
{
    QPushButton *button = buttonWithText(dialog, text);
    if (!button)
        qFatal("no button %s", qPrintable(text));
    return button;
}

void tst_SettingsDialog::selectUser(SettingsDialog *dialog, int row)
{
    tableWithColumns(dialog, 3)->selectRow(row);
}

QStringList tst_SettingsDialog::userNames() const
{
    QStringList names;
    for (const DeviceStore::User &user : store->users)
        names.append(user.name);
    return names;
}

void tst_SettingsDialog::saveWritesEdits_data()
{
    QTest::addColumn<QString>("recordDir");
    QTest::addColumn<QString>("storedRecordDir");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<bool>("hw");
    QTest::addColumn<bool>("tray");
    QTest::newRow("typed folder, decoding off") << "  /srv/rec/камеры  "
                                                << "/srv/rec/камеры" << 720 << false << false;
    // On Linux a backslash is a file-name character and stays as typed.
    QTest::newRow("backslash stays") << R"(/srv/a\b)"
                                     << R"(/srv/a\b)" << 1080 << true << true;
}

void tst_SettingsDialog::saveWritesEdits()
{
    QFETCH(QString, recordDir);
    QFETCH(QString, storedRecordDir);
    QFETCH(int, threshold);
    QFETCH(bool, hw);
    QFETCH(bool, tray);
    FakeGpu gpu;
    store->hwDecode = hw ? QStringLiteral("off") : QStringLiteral("auto");
    auto dialog = open();
    formField<QLineEdit>(dialog.get(), QStringLiteral("Папка записей:"))->setText(recordDir);
    formField<QSpinBox>(dialog.get(), QStringLiteral("Основной поток с высоты плитки:"))
        ->setValue(threshold);
    for (QCheckBox *box : dialog->findChildren<QCheckBox *>()) {
        if (box->text().startsWith(QStringLiteral("Декодирование на видеокарте")))
            box->setChecked(hw);
    }
    buttonWithText<QCheckBox>(
        dialog.get(),
        QStringLiteral("Кнопка «Закрыть» сворачивает программу в трей (запись продолжается)"))
        ->setChecked(tray);
    dialog->accept();
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(prompts.shown.isEmpty());

    DeviceStore reread;
    QVERIFY(reread.load());
    QCOMPARE(reread.recordDirSetting, storedRecordDir);
    QCOMPARE(reread.mainStreamThreshold, threshold);
    QCOMPARE(reread.hwDecode, hw ? QStringLiteral("auto") : QStringLiteral("off"));
    QCOMPARE(StreamManager::instance()->hwEnabled.load(), hw);
    QCOMPARE(TrayOption::closeToTray(), tray);
}

void tst_SettingsDialog::defaultFoldersStoredExplicitly()
{
    QVERIFY(store->recordDirSetting.isEmpty());
    auto dialog = open();
    QCOMPARE(formField<QLineEdit>(dialog.get(), QStringLiteral("Папка снимков:"))->text(),
             QDir::toNativeSeparators(store->snapshotDir()));
    const QString defaultRecord = store->recordDir();
    dialog->accept();
    DeviceStore reread;
    QVERIFY(reread.load());
    QCOMPARE(reread.recordDirSetting, defaultRecord);
    QVERIFY(!reread.snapshotDirSetting.isEmpty());
}

void tst_SettingsDialog::cancelChangesNoFile()
{
    addDevice(QStringLiteral("Вход"), 1);
    QVERIFY(store->save());
    QSettings().setValue(QStringLiteral("app/closeToTray"), true);
    QSettings().sync();
    const QByteArray registryBefore = fileBytes(store->path);
    const QByteArray iniBefore = fileBytes(QSettings().fileName());

    auto dialog = open(QStringLiteral("boss"));
    answerUser(QStringLiteral("oper"), QStringLiteral("1234"), QStringLiteral("1234"));
    pageButton(dialog.get(), QStringLiteral("Добавить"))->click();
    QCOMPARE(userNames(), QStringList{QStringLiteral("boss")}); // only the copy changed
    selectUser(dialog.get(), 1);
    answerNextDialog<CamsDialog>([](CamsDialog *cams) {
        buttonWithText(cams, QStringLiteral("Видео: снять"))->click();
        cams->accept();
    });
    pageButton(dialog.get(), QStringLiteral("Камеры…"))->click();
    buttonWithText<QCheckBox>(dialog.get(),
                              QStringLiteral("Защищать программу паролем (вход при запуске)"))
        ->setChecked(true);
    buttonWithText<QCheckBox>(dialog.get(),
                              QStringLiteral("Запускать при входе в систему (свёрнутой в трей)"))
        ->setChecked(true);
    dialog->reject();
    QTest::qWait(700); // past the registry's save timer

    QCOMPARE(fileBytes(store->path), registryBefore);
    QCOMPARE(fileBytes(QSettings().fileName()), iniBefore);
    QVERIFY(!QFile::exists(Autostart::entryPath()));
}

void tst_SettingsDialog::refusalsWriteNothing_data()
{
    QTest::addColumn<bool>("viewTwice");
    QTest::addColumn<QString>("title");
    QTest::newRow("one view on two screens") << true << "Мониторы";
    QTest::newRow("protection with only operators") << false << "Безопасность";
}

void tst_SettingsDialog::refusalsWriteNothing()
{
    QFETCH(bool, viewTwice);
    QFETCH(QString, title);
    if (QGuiApplication::screens().size() < 2 && viewTwice)
        QSKIP("needs two screens"); // covered with fake screens in the monitors test
    store->users = {Auth::makeUser(QStringLiteral("oper"), QStringLiteral("operator"), kAdminPass)};
    QVERIFY(store->save());
    const QByteArray before = fileBytes(store->path);

    auto dialog = open();
    formField<QSpinBox>(dialog.get(), QStringLiteral("Основной поток с высоты плитки:"))
        ->setValue(1200);
    buttonWithText<QCheckBox>(dialog.get(),
                              QStringLiteral("Защищать программу паролем (вход при запуске)"))
        ->setChecked(true);
    // The monitors page changed too: its main row now shows no view.
    QTableWidget *monitors = tableWithColumns(dialog.get(), 4);
    QVERIFY(monitors);
    qobject_cast<QComboBox *>(monitors->cellWidget(0, 2))->setCurrentIndex(2);
    dialog->show();
    dialog->accept();
    QVERIFY(dialog->isVisible());
    QCOMPARE(prompts.of(QStringLiteral("warning")).size(), 1);
    QCOMPARE(prompts.shown.first().title, title);
    QTest::qWait(700);
    QCOMPARE(fileBytes(store->path), before);
    QVERIFY(store->monitors.isEmpty());
    dialog->reject();
}

void tst_SettingsDialog::unchangedDecodingLeavesFlag()
{
    FakeGpu gpu;
    store->hwDecode = QStringLiteral("AUTO"); // any value but "off" shows as on
    StreamManager::instance()->hwEnabled.store(false);
    auto dialog = open();
    dialog->accept();
    QCOMPARE(store->hwDecode, QStringLiteral("auto"));
    // "AUTO" and "auto" differ: the flag follows the box once.
    QVERIFY(StreamManager::instance()->hwEnabled.load());

    StreamManager::instance()->hwEnabled.store(false);
    auto again = open();
    again->accept();
    QVERIFY(!StreamManager::instance()->hwEnabled.load());
}

void tst_SettingsDialog::decodingBoxSaysWhatHappens_data()
{
    QTest::addColumn<bool>("card");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ticked");
    const QString named = QStringLiteral("Декодирование на видеокарте (VAAPI)");
    const QString none = QStringLiteral("Декодирование на видеокарте: нет (только CPU)");
    QTest::newRow("card, wanted") << true << "auto" << named << true;
    QTest::newRow("card, not wanted") << true << "off" << named << false;
    QTest::newRow("no card, wanted") << false << "auto" << none << false;
    QTest::newRow("no card, not wanted") << false << "off" << none << false;
}

// The box's tick is what the program does: without a video card it is off
// and cannot be ticked, says so once, and saving keeps the stored wish.
void tst_SettingsDialog::decodingBoxSaysWhatHappens()
{
    QFETCH(bool, card);
    QFETCH(QString, stored);
    QFETCH(QString, text);
    QFETCH(bool, ticked);
    FakeGpu gpu(card);
    store->hwDecode = stored;
    StreamManager::instance()->hwEnabled.store(stored != QLatin1String("off"));
    auto dialog = open();
    QCheckBox *box = buttonWithText<QCheckBox>(dialog.get(), text);
    QVERIFY(box);
    QCOMPARE(box->isChecked(), ticked);
    QCOMPARE(box->isEnabled(), card);

    dialog->show();
    QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
    QCOMPARE(box->isChecked(), card ? !ticked : false);
    dialog->accept();
    DeviceStore reread;
    QVERIFY(reread.load());
    const QString saved = card ? (ticked ? QStringLiteral("off") : QStringLiteral("auto")) : stored;
    QCOMPARE(reread.hwDecode, saved);
    QCOMPARE(StreamManager::instance()->hwEnabled.load(), saved != QLatin1String("off"));
}

void tst_SettingsDialog::untouchedUsersKeepRegistryList()
{
    auto dialog = open();
    store->users.append(
        Auth::makeUser(QStringLiteral("later"), QStringLiteral("operator"), kAdminPass));
    dialog->accept();
    QCOMPARE(userNames(), QStringList({QStringLiteral("boss"), QStringLiteral("later")}));

    // A change that ends with the same content still counts as an edit.
    auto touched = open();
    answerUser(QStringLiteral("tmp"), QStringLiteral("1234"), QStringLiteral("1234"));
    pageButton(touched.get(), QStringLiteral("Добавить"))->click();
    selectUser(touched.get(), 2);
    prompts.confirmations.enqueue(true);
    pageButton(touched.get(), QStringLiteral("Удалить"))->click();
    store->users.removeLast(); // "later" gone from the registry meanwhile
    touched->accept();
    QCOMPARE(userNames(), QStringList({QStringLiteral("boss"), QStringLiteral("later")}));
}

void tst_SettingsDialog::failedSaveWarns()
{
    QTemporaryDir dir;
    QFile plain(dir.path() + QStringLiteral("/plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    store->path = plain.fileName() + QStringLiteral("/vistora.json");
    auto dialog = open();
    dialog->accept();
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    const auto warnings = prompts.of(QStringLiteral("warning"));
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.first().title, QStringLiteral("Настройки"));
    QVERIFY(!store->saveError.isEmpty());
    QCOMPARE(warnings.first().text,
             QStringLiteral("Не удалось сохранить настройки: %1").arg(store->saveError));
}

// The program's own settings file (web interface, tray) is not written: Qt
// keeps the old one, and the same warning names the file. A folder under a
// regular file stands in for a full disk.
void tst_SettingsDialog::failedSettingsFileWarns()
{
    const QString usual =
        QFileInfo(QFileInfo(QSettings().fileName()).absolutePath()).absolutePath();
    QFile plain(xdg->path() + QStringLiteral("/plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    SettingsFile::install(plain.fileName() + QStringLiteral("/config"));
    const QString file = QSettings().fileName();
    auto dialog = open();
    dialog->accept();
    SettingsFile::install(QString());
    QCOMPARE(QFileInfo(QFileInfo(QSettings().fileName()).absolutePath()).absolutePath(), usual);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    const auto warnings = prompts.of(QStringLiteral("warning"));
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.first().title, QStringLiteral("Настройки"));
    QCOMPARE(warnings.first().text,
             QStringLiteral("Не удалось сохранить настройки: файл %1 не записан: %2")
                 .arg(QDir::toNativeSeparators(file), ErrorText::system(ENOTDIR)));
}

void tst_SettingsDialog::autostartFailureWarns()
{
    QFile plain(xdg->path() + QStringLiteral("/plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    qputenv("XDG_CONFIG_HOME", plain.fileName().toUtf8());
    auto dialog = open();
    buttonWithText<QCheckBox>(dialog.get(),
                              QStringLiteral("Запускать при входе в систему (свёрнутой в трей)"))
        ->setChecked(true);
    formField<QSpinBox>(dialog.get(), QStringLiteral("Основной поток с высоты плитки:"))
        ->setValue(960);
    dialog->accept();
    const auto warnings = prompts.of(QStringLiteral("warning"));
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.first().title, QStringLiteral("Автозапуск"));
    QCOMPARE(warnings.first().text, QStringLiteral("Не удалось изменить автозапуск программы."));
    QCOMPARE(store->mainStreamThreshold, 960); // the rest is saved
}

// Each action: "add:name:pass:repeat[:role]", "role:row", "remove:row", "protect:on|off".
void tst_SettingsDialog::userActions_data()
{
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("roles");
    QTest::newRow("case and blanks repeat a name")
        << QStringList{"add:  BOSS :1234:1234"} << QStringList{"Пользователь «BOSS» уже есть."}
        << QStringList{"boss"} << QStringList{"admin"};
    QTest::newRow("3 characters refused, 4 accepted")
        << QStringList{"add:ann:123:123", "add:ann:1234:1234"}
        << QStringList{"Пароль должен быть не короче 4 символов."} << QStringList{"boss", "ann"}
        << QStringList{"admin", "operator"};
    QTest::newRow("repeat must match")
        << QStringList{"add:ann:1234:1235"} << QStringList{"Пароли не совпадают."}
        << QStringList{"boss"} << QStringList{"admin"};
    QTest::newRow("empty name") << QStringList{"add:   :1234:1234"}
                                << QStringList{"Введите имя пользователя."} << QStringList{"boss"}
                                << QStringList{"admin"};
    QTest::newRow("last admin kept while protected")
        << QStringList{"protect:on", "role:0", "remove:0"}
        << QStringList{"При включённой защите должен остаться хотя бы один администратор.",
                       "При включённой защите нельзя удалить последнего администратора."}
        << QStringList{"boss"} << QStringList{"admin"};
    QTest::newRow("last admin demoted without protection")
        << QStringList{"protect:off", "role:0"} << QStringList{} << QStringList{"boss"}
        << QStringList{"operator"};
    QTest::newRow("first administrator offered the admin role")
        << QStringList{"protect:off", "role:0", "add:ann:1234:1234"} << QStringList{}
        << QStringList{"boss", "ann"} << QStringList{"operator", "admin"};
    QTest::newRow("oneself not removed, another admin is")
        << QStringList{"add:second:1234:1234:admin", "remove:0", "add:third:1234:1234:admin",
                       "remove:2"}
        << QStringList{"Нельзя удалить пользователя, под которым выполнен вход."}
        << QStringList{"boss", "second"} << QStringList{"admin", "admin"};
}

void tst_SettingsDialog::userActions()
{
    QFETCH(QStringList, actions);
    QFETCH(QStringList, warnings);
    QFETCH(QStringList, names);
    QFETCH(QStringList, roles);
    store->securityEnabled = true;
    auto dialog = open(QStringLiteral("boss"));
    auto *protection = buttonWithText<QCheckBox>(
        dialog.get(), QStringLiteral("Защищать программу паролем (вход при запуске)"));
    for (const QString &action : actions) {
        const QStringList parts = action.split(QLatin1Char(':'));
        if (parts.first() == QLatin1String("add")) {
            answerUser(parts.at(1), parts.at(2), parts.at(3), parts.value(4));
            pageButton(dialog.get(), QStringLiteral("Добавить"))->click();
        } else if (parts.first() == QLatin1String("protect")) {
            protection->setChecked(parts.at(1) == QLatin1String("on"));
        } else {
            selectUser(dialog.get(), parts.at(1).toInt());
            prompts.answers.enqueue(0);
            prompts.confirmations.enqueue(true);
            pageButton(dialog.get(), parts.first() == QLatin1String("role")
                                         ? QStringLiteral("Сменить роль")
                                         : QStringLiteral("Удалить"))
                ->click();
        }
    }
    QStringList shown;
    for (const auto &warning : prompts.of(QStringLiteral("warning")))
        shown.append(warning.text);
    QCOMPARE(shown, warnings);

    protection->setChecked(false);
    dialog->accept();
    QCOMPARE(userNames(), names);
    QStringList storedRoles;
    for (const DeviceStore::User &user : store->users)
        storedRoles.append(user.role);
    QCOMPARE(storedRoles, roles);
    // Passwords are stored as salted hashes only.
    QVERIFY(!fileBytes(store->path).contains("1234"));
    QVERIFY(!fileBytes(store->path).contains(kAdminPass.toUtf8()));
}

// Removing a user is a Yes/No question whose No is the default (no third
// "Отмена" button): No keeps the user, Yes removes it.
void tst_SettingsDialog::removeUserAsksYesNo()
{
    auto dialog = open(QStringLiteral("boss"));
    answerUser(QStringLiteral("ann"), QStringLiteral("1234"), QStringLiteral("1234"));
    pageButton(dialog.get(), QStringLiteral("Добавить"))->click();
    selectUser(dialog.get(), 1);
    prompts.confirmations.enqueue(false);
    pageButton(dialog.get(), QStringLiteral("Удалить"))->click();
    selectUser(dialog.get(), 1);
    prompts.confirmations.enqueue(true);
    pageButton(dialog.get(), QStringLiteral("Удалить"))->click();

    QCOMPARE(prompts.of(QStringLiteral("question")).size(), 0);
    const QVector<ScriptedPrompts::Shown> asked = prompts.of(QStringLiteral("confirm"));
    QCOMPARE(asked.size(), 2);
    for (const ScriptedPrompts::Shown &question : asked) {
        QCOMPARE(question.title, QStringLiteral("Пользователи"));
        QCOMPARE(question.text, QStringLiteral("Удалить пользователя «ann»?"));
    }
    dialog->accept();
    QCOMPARE(userNames(), QStringList{QStringLiteral("boss")});
}

void tst_SettingsDialog::rightsTextAndStaleAutoLogin()
{
    for (int i = 0; i < 10; ++i)
        addDevice(QStringLiteral("Камера %1").arg(i), 1);
    DeviceStore::User oper =
        Auth::makeUser(QStringLiteral("oper"), QStringLiteral("operator"), kAdminPass);
    oper.allCams = false;
    // Two channels that exist and one of a removed device.
    oper.cams = QStringList{channelId(store->devices.at(0).id, 1),
                            channelId(store->devices.at(1).id, 1), QStringLiteral("gone/1")};
    store->users.append(oper);
    store->autoLogin = QStringLiteral("nobody");
    store->securityEnabled = true;
    auto dialog = open();
    QTableWidget *table = tableWithColumns(dialog.get(), 3);
    QVERIFY(table);
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("все"));
    QCOMPARE(table->item(1, 2)->text(), QStringLiteral("видео: 2 из 10, архив: все"));

    QComboBox *login = nullptr;
    for (QComboBox *combo : dialog->findChildren<QComboBox *>()) {
        if (combo->count() > 0 && combo->itemText(0) == QStringLiteral("нет (окно входа)"))
            login = combo;
    }
    QVERIFY(login);
    QCOMPARE(login->currentText(), QStringLiteral("нет (окно входа)"));
    // The chosen auto-login survives a refill.
    login->setCurrentIndex(login->findData(QStringLiteral("oper")));
    answerUser(QStringLiteral("ann"), QStringLiteral("1234"), QStringLiteral("1234"));
    pageButton(dialog.get(), QStringLiteral("Добавить"))->click();
    QCOMPARE(login->currentData().toString(), QStringLiteral("oper"));
    QCOMPARE(login->count(), 4);
    dialog->accept();
    QCOMPARE(store->autoLogin, QStringLiteral("oper"));
    QCOMPARE(store->users.at(1).cams.size(), 3); // stored lists unchanged

    store->autoLogin = QStringLiteral("nobody");
    auto stale = open();
    stale->accept();
    QCOMPARE(store->autoLogin, QString());
}

void tst_SettingsDialog::camsDialog()
{
    addDevice(QStringLiteral("Ворота"), 1);
    addDevice(QStringLiteral("Архив"), 16);
    store->addGroup(QStringLiteral("Аллея"), QString());
    DeviceStore::User oper =
        Auth::makeUser(QStringLiteral("oper"), QStringLiteral("operator"), kAdminPass);
    oper.allArch = false;
    oper.arch = QStringList{QStringLiteral("gone/1"), channelId(store->devices.at(1).id, 3)};
    CamsDialog dialog(store.get(), oper, nullptr);
    auto *tree = dialog.findChild<QTreeWidget *>();
    QCOMPARE(tree->topLevelItemCount(), 2);
    // Sorted by group path, then name: "Архив" before "Ворота".
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("По умолчанию / Архив"));
    QCOMPARE(tree->topLevelItem(0)->childCount(), 16);
    QCOMPARE(tree->topLevelItem(0)->child(2)->text(0), QStringLiteral("Канал 3"));
    QCOMPARE(tree->topLevelItem(1)->childCount(), 0);
    QCOMPARE(tree->topLevelItem(1)->checkState(1), Qt::Checked);
    QCOMPARE(tree->topLevelItem(0)->checkState(2), Qt::PartiallyChecked);

    // Unchecking one channel clears the "all" box; the rest is stored explicitly.
    tree->topLevelItem(0)->child(0)->setCheckState(1, Qt::Unchecked);
    auto *videoAll = buttonWithText<QCheckBox>(
        &dialog, QStringLiteral("Видео — все камеры (и те, что будут добавлены позже)"));
    QVERIFY(!videoAll->isChecked());
    dialog.applyTo(oper);
    QVERIFY(!oper.allCams);
    QCOMPARE(oper.cams.size(), 16);
    QVERIFY(!oper.cams.contains(channelId(store->devices.at(1).id, 1)));
    // The vanished channel dropped out.
    QCOMPARE(oper.arch, QStringList{channelId(store->devices.at(1).id, 3)});
}

void tst_SettingsDialog::camsDialogBulkButtons()
{
    addDevice(QStringLiteral("Ворота"), 1);
    addDevice(QStringLiteral("Склад"), 4);
    DeviceStore::User oper =
        Auth::makeUser(QStringLiteral("oper"), QStringLiteral("operator"), kAdminPass);
    oper.allCams = false;
    CamsDialog dialog(store.get(), oper, nullptr);
    auto *videoAll = buttonWithText<QCheckBox>(
        &dialog, QStringLiteral("Видео — все камеры (и те, что будут добавлены позже)"));
    buttonWithText(&dialog, QStringLiteral("Видео: все"))->click();
    QVERIFY(!videoAll->isChecked()); // only the box covers later channels
    QCOMPARE(dialog.checked(CamsDialog::VideoColumn).size(), 5);
    buttonWithText(&dialog, QStringLiteral("Архив: снять"))->click();
    dialog.applyTo(oper);
    QVERIFY(!oper.allArch);
    QVERIFY(oper.arch.isEmpty());
    QCOMPARE(oper.cams.size(), 5);

    // Administrators get the information box instead.
    auto settings = open();
    selectUser(settings.get(), 0);
    pageButton(settings.get(), QStringLiteral("Камеры…"))->click();
    QCOMPARE(prompts.kinds(), QStringList{QStringLiteral("information")});
    settings->reject();
}

void tst_SettingsDialog::ffmpegVersion_data()
{
    QTest::addColumn<unsigned>("version");
    QTest::addColumn<QString>("text");
    QTest::newRow("61.19.100") << unsigned(61 * 65536 + 19 * 256 + 100) << "61.19.100";
    QTest::newRow("zero") << 0u << "0.0.0";
    QTest::newRow("bytes full") << unsigned(255 * 65536 + 255 * 256 + 255) << "255.255.255";
}

void tst_SettingsDialog::ffmpegVersion()
{
    QFETCH(unsigned, version);
    QFETCH(QString, text);
    QCOMPARE(SettingsDialog::ffmpegVersion(version), text);
}

void tst_SettingsDialog::ffmpegLicense_data()
{
    QTest::addColumn<QString>("license");
    QTest::addColumn<QString>("text");
    QTest::newRow("GPL 2") << "GPL version 2 or later"
                           << "GPL версии 2 или более поздней";
    QTest::newRow("GPL 3") << "GPL version 3 or later"
                           << "GPL версии 3 или более поздней";
    QTest::newRow("LGPL 2.1") << "LGPL version 2.1 or later"
                              << "LGPL версии 2.1 или более поздней";
    QTest::newRow("nonfree") << "nonfree and unredistributable"
                             << "несвободная, без права распространения";
    QTest::newRow("another form kept") << "GPL version 2"
                                       << "GPL version 2";
}

void tst_SettingsDialog::ffmpegLicense()
{
    QFETCH(QString, license);
    QFETCH(QString, text);
    QCOMPARE(SettingsDialog::ffmpegLicense(license), text);
}

// With all six tabs, the recording server's too, the window opens wide
// enough for every tab's title, and no wider than its screen.
void tst_SettingsDialog::everyTabReadableAtOpeningSize()
{
    QTemporaryDir programDir; // a service program beside the viewer
    QFile program(programDir.filePath(QStringLiteral("zedove-verudodo")));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.close();
    RecServer::setProgramDirForTests(programDir.path());
    RecServer::resetAvailableForTests();
    auto dialog = open();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    RecServer::setProgramDirForTests(QString());
    RecServer::resetAvailableForTests();

    QTabBar *bar = dialog->findChild<QTabWidget *>()->tabBar();
    QCOMPARE(bar->count(), 6);
    QCOMPARE(bar->tabText(5), QStringLiteral("Информация о программе"));
    for (int i = 0; i < bar->count(); ++i) {
        QVERIFY2(bar->rect().contains(bar->tabRect(i)), qPrintable(QStringLiteral("%1: %2 px of %3")
                                                                       .arg(bar->tabText(i))
                                                                       .arg(bar->tabRect(i).right())
                                                                       .arg(bar->width())));
        QVERIFY(bar->tabRect(i).width() > bar->fontMetrics().horizontalAdvance(bar->tabText(i)));
    }
    QVERIFY(dialog->width() <= dialog->screen()->availableGeometry().width());
}

void tst_SettingsDialog::aboutShowsPathLiterally()
{
    store->path = QStringLiteral("/tmp/<b>&amp;/vistora.json");
    auto dialog = open();
    auto *about = dialog->findChild<QLabel *>(QStringLiteral("AboutText"));
    QVERIFY(about);
    QTextDocument document;
    document.setHtml(about->text());
    const QString shown = document.toPlainText();
    QVERIFY(shown.contains(QStringLiteral("/tmp/<b>&amp;/vistora.json")));
    QVERIFY(shown.contains(QStringLiteral("Linux (Debian 12)")));
    QVERIFY(!shown.contains(QStringLiteral("OpenH264")));
    // FFmpeg's licence in Russian, not as the library words it.
    QVERIFY2(shown.contains(QStringLiteral("FFmpeg — ")), qPrintable(shown));
    QVERIFY2(!shown.contains(QStringLiteral(" or later")), qPrintable(shown));
}

// The linked libraries as the ffmpeg tools of this computer see them: the
// same shared libavformat and libavcodec, and the same FFmpeg version text.
void tst_SettingsDialog::aboutLibrariesMatchFfprobe()
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {QStringLiteral("-version")});
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        QSKIP("ffprobe is not available");
    const QString report = QString::fromUtf8(ffprobe.readAllStandardOutput());

    auto dialog = open();
    auto *about = dialog->findChild<QLabel *>(QStringLiteral("AboutText"));
    QVERIFY(about);
    QTextDocument document;
    document.setHtml(about->text());
    const QString shown = document.toPlainText();

    const QRegularExpression version(QStringLiteral("^ffprobe version (\\S+)"));
    const QRegularExpressionMatch tool = version.match(report);
    QVERIFY2(tool.hasMatch(), qPrintable(report));
    QVERIFY2(shown.contains(QStringLiteral("FFmpeg %1 —").arg(tool.captured(1))),
             qPrintable(shown));
    // "libavcodec     59. 37.100 / 59. 37.100": the part after "/" is the
    // library the tool runs with.
    for (const QString &library : {QStringLiteral("libavformat"), QStringLiteral("libavcodec")}) {
        const QRegularExpression line(
            QStringLiteral("^%1\\s+[0-9. ]+/\\s*(\\d+)\\.\\s*(\\d+)\\.\\s*(\\d+)\\s*$").arg(library),
            QRegularExpression::MultilineOption);
        const QRegularExpressionMatch found = line.match(report);
        QVERIFY2(found.hasMatch(), qPrintable(library));
        const QString expected = QStringLiteral("%1.%2.%3").arg(found.captured(1).toInt())
                                     .arg(found.captured(2).toInt())
                                     .arg(found.captured(3).toInt());
        QVERIFY2(shown.contains(QStringLiteral("%1 %2").arg(library, expected)),
                 qPrintable(QStringLiteral("%1 %2 in:\n%3").arg(library, expected, shown)));
    }
}

// The open-folder button makes a missing folder and hands it to the file
// manager; the site button hands the maker's address to the browser. Both go
// to the handlers here, so nothing is opened for real.
void tst_SettingsDialog::foldersAndSiteOpenThroughDesktop()
{
    opened.clear();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "desktopOpens");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "desktopOpens");
    const QString missing = xdg->filePath(QStringLiteral("снимки/новые"));
    auto dialog = open();
    formField<QLineEdit>(dialog.get(), QStringLiteral("Папка снимков:"))->setText(missing);
    QList<QToolButton *> openButtons;
    for (QToolButton *button : dialog->findChildren<QToolButton *>()) {
        if (button->toolTip() == QStringLiteral("Открыть папку"))
            openButtons.append(button);
    }
    QCOMPARE(openButtons.size(), 2);
    openButtons.at(1)->click(); // the snapshot row
    QVERIFY(QFileInfo(missing).isDir());
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(missing)});

    buttonWithText(dialog.get(), QStringLiteral("Открыть сайт разработчика"))->click();
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened.last().scheme(), QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    dialog->reject();
}

QTEST_MAIN(tst_SettingsDialog)
#include "tst_SettingsDialog.moc"

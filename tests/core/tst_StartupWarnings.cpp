// Starts the real program on configurations that need a word before the main
// window: a registry whose access section cannot be trusted, a damaged file,
// device passwords that did not open. See ProgramRun for how the program
// reports its windows and dialogs.

#include "ProgramRun.h"
#include "StartupFixture.h"
#include "core/Crypto.h"
#include "core/DeviceStore.h"

#include <QFile>
#include <QtTest>

#include <memory>

namespace {

const QString kMainWindow = QStringLiteral("window MainWindow \"ORV.CAM Viewer\"");

} // namespace

class tst_StartupWarnings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void blockedRegistryExitsUntouched();
    void keyStoreNotAnsweringIsNamed();
    void movedWithoutKeyNamesTheKey();
    void damagedRegistryWarns();
    void restoredSealWarnsBeforeLogin();
    void undecryptedPasswordsWarnBeforeWindow();
    void legacyPasswordsAreNotBlamedOnAnotherComputer();

private:
    std::unique_ptr<StartupFixture> f;
};

void tst_StartupWarnings::initTestCase()
{
    if (!StartupFixture::hasDisplay())
        QSKIP("the program needs a display (run under xvfb-run)");
    StartupFixture::initApplication();
}

void tst_StartupWarnings::init()
{
    f = std::make_unique<StartupFixture>();
    QVERIFY(f->isValid());
}

void tst_StartupWarnings::cleanup()
{
    f.reset();
}

void tst_StartupWarnings::blockedRegistryExitsUntouched()
{
    // The settings say the access section was sealed, but the registry file
    // is gone.
    const QByteArray ini = "[security]\nsealed=true\n";
    StartupFixture::writeAll(f->settingsFile(), ini);

    ProgramRun run(f->config(), {});
    QCOMPARE(run.exitCode(), 1);
    const QString box = run.line(QStringLiteral("dialog QMessageBox \"Настройки доступа\""));
    QVERIFY2(!box.isEmpty(), qPrintable(run.report()));
    QVERIFY2(box.contains(QStringLiteral("Запуск заблокирован.")), qPrintable(box));
    QVERIFY2(box.contains(QStringLiteral("в файле\\n") + f->registry() +
                          QStringLiteral("\\nи раздел")),
             qPrintable(box));
    QVERIFY2(box.contains(QStringLiteral("(") + f->settingsFile() + QStringLiteral(")")),
             qPrintable(box));
    QCOMPARE(run.indexOf(QStringLiteral("window")), -1);
    QVERIFY(!QFile::exists(f->registry()));
    QCOMPARE(StartupFixture::readAll(f->settingsFile()), ini);
    QVERIFY(!QFile::exists(f->config() + QStringLiteral("/vistora.lock")));
}

// A key kept through the desktop's key store, and a start without it (over a
// remote shell, from a locked desktop): the start stays refused, and the
// message says why instead of blaming changes made outside the program.
void tst_StartupWarnings::keyStoreNotAnsweringIsNamed()
{
    f->prepareUsers(QString());
    // The header of a key wrapped through the Secret Service: an item id,
    // then the key in an envelope under the key kept there.
    const QByteArray keyFile = QByteArray("VSK1S") + Crypto::randomBytes(16) +
                               Crypto::encrypt(Crypto::randomBytes(32), Crypto::randomBytes(32));
    StartupFixture::writeAll(f->keyFile(), keyFile);
    const QByteArray registryBefore = StartupFixture::readAll(f->registry());
    const QByteArray settingsBefore = StartupFixture::readAll(f->settingsFile());

    QProcessEnvironment noSessionBus;
    noSessionBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString());
    ProgramRun run(f->config(), {}, noSessionBus);
    QCOMPARE(run.exitCode(), 1);
    QCOMPARE(run.line(QStringLiteral("dialog QMessageBox")),
             QStringLiteral("dialog QMessageBox \"Настройки\" Не удалось получить локальный ключ "
                            "программы: служба хранения ключей рабочего стола не ответила или "
                            "заблокирована.\\n\\nЗапустите программу в сеансе рабочего стола "
                            "после входа (и разблокируйте связку ключей). Настройки доступа не "
                            "изменялись."));
    QCOMPARE(run.shown.filter(QStringLiteral("dialog")).size(), 1);
    QCOMPARE(run.indexOf(QStringLiteral("window")), -1);
    QCOMPARE(StartupFixture::readAll(f->keyFile()), keyFile);
    QCOMPARE(StartupFixture::readAll(f->registry()), registryBefore);
    QCOMPARE(StartupFixture::readAll(f->settingsFile()), settingsBefore);
}

// The registry and the settings copied to another computer (users sealed),
// without "secret.key": the start stays refused, and the message names the
// missing key and what to bring over instead of blaming changes made outside
// the program and sending the operator to delete the users.
void tst_StartupWarnings::movedWithoutKeyNamesTheKey()
{
    f->prepareUsers(QString());
    QVERIFY(QFile::remove(f->keyFile()));
    const QByteArray registryBefore = StartupFixture::readAll(f->registry());
    const QByteArray settingsBefore = StartupFixture::readAll(f->settingsFile());

    ProgramRun run(f->config(), {});
    QCOMPARE(run.exitCode(), 1);
    const QString box = run.line(QStringLiteral("dialog QMessageBox \"Настройки доступа\""));
    QVERIFY2(!box.isEmpty(), qPrintable(run.report()));
    for (const QString &part :
         {QStringLiteral("локального ключа программы, которым они защищены, здесь нет или он "
                         "другой"),
          QStringLiteral("Пользователей и права доступа нельзя проверить"),
          QStringLiteral("Запуск заблокирован"),
          QStringLiteral("файл «secret.key» из прежней папки настроек в папку\\n") + f->config() +
              QStringLiteral("\\n"),
          QStringLiteral("запись «ORV.CAM Viewer»")})
        QVERIFY2(box.contains(part), qPrintable(part + QStringLiteral("\n in ") + box));
    QVERIFY2(!box.contains(QStringLiteral("вне программы")), qPrintable(box));
    // Deleting the users is the last resort, after the key.
    QVERIFY(box.indexOf(QStringLiteral("secret.key")) < box.indexOf(QStringLiteral("«security»")));
    QCOMPARE(run.shown.filter(QStringLiteral("dialog")).size(), 1);
    QCOMPARE(run.indexOf(QStringLiteral("window")), -1);
    QCOMPARE(StartupFixture::readAll(f->registry()), registryBefore);
    QCOMPARE(StartupFixture::readAll(f->settingsFile()), settingsBefore);
    // Nothing stands in the way of the old key brought back.
    QVERIFY(!QFile::exists(f->keyFile()));
}

void tst_StartupWarnings::damagedRegistryWarns()
{
    StartupFixture::writeAll(f->registry(), "{ this is no JSON");
    ProgramRun run(f->config(), {});
    QVERIFY2(run.waitFor(kMainWindow), qPrintable(run.report()));
    const int warning = run.indexOf(
        QStringLiteral("dialog QMessageBox \"Настройки\" Файл настроек повреждён и не прочитан. Его "
                       "копия сохранена:\\n") +
        f->registry() + QStringLiteral(".bad-"));
    QVERIFY2(warning >= 0, qPrintable(run.report()));
    QVERIFY(warning < run.indexOf(kMainWindow));
}

void tst_StartupWarnings::restoredSealWarnsBeforeLogin()
{
    f->prepareUsers(QString());
    // Edited outside the program: the sealed copy no longer matches.
    QByteArray json = StartupFixture::readAll(f->registry());
    QVERIFY(json.contains("\"exitNeedsAdmin\": false"));
    json.replace("\"exitNeedsAdmin\": false", "\"exitNeedsAdmin\": true");
    StartupFixture::writeAll(f->registry(), json);

    ProgramRun run(f->config(), {});
    QCOMPARE(run.exitCode(), 0);
    const int restored = run.indexOf(
        QStringLiteral("dialog QMessageBox \"Настройки доступа\" Настройки пользователей и доступа "
                       "были изменены вне программы. Изменения отменены — восстановлены "
                       "сохранённые настройки."));
    QVERIFY2(restored >= 0, qPrintable(run.report()));
    QVERIFY(restored < run.indexOf(QStringLiteral("dialog LoginDialog \"Вход\"")));
}

void tst_StartupWarnings::undecryptedPasswordsWarnBeforeWindow()
{
    f->prepare([](DeviceStore &store) {
        DeviceInfo d;
        d.host = QStringLiteral("127.0.0.85");
        d.password = QStringLiteral("secret");
        store.addDevice(d);
    });
    // A password protected on another computer: it does not open here.
    QByteArray json = StartupFixture::readAll(f->registry());
    const int start = json.indexOf("\"passEnc\": \"enc1:");
    QVERIFY(start >= 0);
    const int valueStart = start + int(qstrlen("\"passEnc\": \""));
    const int valueEnd = json.indexOf('"', valueStart);
    json.replace(valueStart, valueEnd - valueStart, "enc1:" + QByteArray(64, 'x').toBase64());
    StartupFixture::writeAll(f->registry(), json);

    ProgramRun run(f->config(), {});
    QVERIFY2(run.waitFor(kMainWindow), qPrintable(run.report()));
    const int warning = run.indexOf(QStringLiteral(
        "dialog QMessageBox \"Пароли устройств\" Не удалось расшифровать пароли устройств: 1.\\n"));
    QVERIFY2(warning >= 0, qPrintable(run.report()));
    QVERIFY(warning < run.indexOf(kMainWindow));
    QCOMPARE(run.shown.filter(QStringLiteral("Пароли устройств")).size(), 1);
}

// Values of the older form that this program cannot read: the warning does
// not send the user to another computer, and the values stay in the file.
void tst_StartupWarnings::legacyPasswordsAreNotBlamedOnAnotherComputer()
{
    f->prepare([](DeviceStore &store) {
        DeviceInfo d;
        d.host = QStringLiteral("127.0.0.86");
        store.addDevice(d);
    });
    QByteArray json = StartupFixture::readAll(f->registry());
    QVERIFY(json.contains("\"passEnc\": \"\""));
    json.replace("\"passEnc\": \"\"", "\"pass\": \"q0JZ\"");
    StartupFixture::writeAll(f->registry(), json);

    ProgramRun run(f->config(), {});
    QVERIFY2(run.waitFor(kMainWindow), qPrintable(run.report()));
    const QString box = run.line(QStringLiteral("dialog QMessageBox \"Пароли устройств\""));
    QVERIFY2(!box.isEmpty(), qPrintable(run.report()));
    QVERIFY2(box.contains(QStringLiteral("старой версией программы, не прочитаны: 1.")),
             qPrintable(box));
    QVERIFY2(!box.contains(QStringLiteral("другого компьютера")), qPrintable(box));
    QVERIFY2(!box.contains(QStringLiteral("расшифровать")), qPrintable(box));
    QVERIFY(run.indexOf(QStringLiteral("dialog QMessageBox \"Пароли устройств\"")) <
            run.indexOf(kMainWindow));
    // Past the registry's save delay: the value is still in the file.
    QTest::qWait(1000);
    QVERIFY(StartupFixture::readAll(f->registry()).contains("\"pass\": \"q0JZ\""));
}

QTEST_GUILESS_MAIN(tst_StartupWarnings)
#include "tst_StartupWarnings.moc"

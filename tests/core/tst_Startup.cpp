// Starts the real program as a person would, each time with a configuration
// directory of its own, and reads what it shows. The program runs with
// VISTORA_TEST_DIALOGS, so every window, dialog and page it shows is written
// to its standard error and every dialog is declined (see core/main.cpp).

#include "core/Auth.h"
#include "core/Crypto.h"
#include "core/KeyProtector.h"
#include "core/DeviceStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

constexpr int kStartTimeoutMs = 30000;
const QString kPrefix = QStringLiteral("[vistora-test] ");
const QString kMainWindow = QStringLiteral("window MainWindow \"ORV.CAM Viewer\"");

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(bytes) == bytes.size());
}

// One run of the program.
class Run {
public:
    Run(const QString &configDir, const QStringList &arguments,
        const QProcessEnvironment &extra = QProcessEnvironment())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VISTORA_DOCSHOTS"));
        env.insert(QStringLiteral("VISTORA_CONFIG_DIR"), configDir);
        env.insert(QStringLiteral("VISTORA_TEST_DIALOGS"), QStringLiteral("1"));
        for (const QString &key : extra.keys())
            env.insert(key, extra.value(key));
        process.setProcessEnvironment(env);
        process.setProgram(QStringLiteral(VISTORA_EXECUTABLE));
        process.setArguments(arguments);
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] { collect(); });
        process.start();
    }
    ~Run()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    // True once a shown line starts with the text.
    bool waitFor(const QString &start, int timeoutMs = kStartTimeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (indexOf(start) < 0) {
            if (process.state() == QProcess::NotRunning || timer.elapsed() > timeoutMs) {
                collect();
                return indexOf(start) >= 0;
            }
            QTest::qWait(20);
        }
        return true;
    }

    // The exit code, or -1 when the program did not end by itself in time.
    int exitCode(int timeoutMs = kStartTimeoutMs)
    {
        if (!process.waitForFinished(timeoutMs))
            return -1;
        collect();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Index of the first shown line that starts with the text, or -1.
    int indexOf(const QString &start) const
    {
        for (int i = 0; i < shown.size(); ++i)
            if (shown.at(i).startsWith(start))
                return i;
        return -1;
    }
    QString line(const QString &start) const
    {
        const int i = indexOf(start);
        return i < 0 ? QString() : shown.at(i);
    }

    QString report() const { return shown.join(QLatin1Char('\n')) + QLatin1Char('\n') + other; }

    QProcess process;
    QStringList shown; // test lines, without the prefix
    QString other;     // everything else on standard error

private:
    void collect()
    {
        buffer += QString::fromUtf8(process.readAllStandardError());
        int end;
        while ((end = buffer.indexOf(QLatin1Char('\n'))) >= 0) {
            const QString text = buffer.left(end);
            buffer.remove(0, end + 1);
            if (text.startsWith(kPrefix))
                shown.append(text.mid(kPrefix.size()));
            else
                other += text + QLatin1Char('\n');
        }
    }

    QString buffer;
};

} // namespace

class tst_Startup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void freshStartOpensDevicesPage();
    void blockedRegistryExitsUntouched();
    void cancelledLoginExitsWithoutSaving();
    void trayStartAsksNoLogin();
    void autoLoginOperatorStaysOnLivePage();
    void secondInstanceRefused();
    void treeFileArgument();
    void treeFileNeedsAdministrator_data();
    void treeFileNeedsAdministrator();
    void damagedRegistryWarns();
    void restoredSealWarnsBeforeLogin();
    void undecryptedPasswordsWarnBeforeWindow();
    void docShotsRunEndsByItself();

private:
    QString config() const { return dir->path() + QStringLiteral("/config"); }
    QString registry() const { return config() + QStringLiteral("/vistora.json"); }
    QString settingsFile() const { return config() + QStringLiteral("/Vistora/Vistora.ini"); }
    // Prepares the configuration directory in this process, as the program
    // would have left it.
    void prepare(const std::function<void(DeviceStore &)> &fill);
    void prepareUsers(const QString &autoLogin);
    QString makeTreeFile(const QString &name, const QString &host);

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_Startup::initTestCase()
{
    if (!qEnvironmentVariableIsSet("DISPLAY"))
        QSKIP("the program needs a display (run under xvfb-run)");
    QCoreApplication::setOrganizationName(QStringLiteral("Vistora"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistora"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
}

void tst_Startup::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QDir().mkpath(config());
}

void tst_Startup::cleanup()
{
    dir.reset();
}

void tst_Startup::prepare(const std::function<void(DeviceStore &)> &fill)
{
    qputenv("VISTORA_CONFIG_DIR", config().toUtf8());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config());
    // The local key of this directory, not one remembered from another.
    Crypto::resetLocalKeyForTests(nullptr);
    DeviceStore store;
    store.load();
    fill(store);
    QVERIFY(store.save());
}

void tst_Startup::prepareUsers(const QString &autoLogin)
{
    prepare([&](DeviceStore &store) {
        store.users = {Auth::makeUser(QStringLiteral("boss"), QStringLiteral("admin"),
                                      QStringLiteral("boss-pass")),
                       Auth::makeUser(QStringLiteral("oleg"), QStringLiteral("operator"),
                                      QStringLiteral("oleg-pass"))};
        store.securityEnabled = true;
        store.autoLogin = autoLogin;
    });
}

// A tree transfer file with one device, made by a registry elsewhere.
QString tst_Startup::makeTreeFile(const QString &name, const QString &host)
{
    const QString source = dir->path() + QStringLiteral("/source-") + host;
    QDir().mkpath(source);
    qputenv("VISTORA_CONFIG_DIR", source.toUtf8());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, source);
    Crypto::resetLocalKeyForTests(nullptr);
    DeviceStore store;
    DeviceInfo d;
    d.host = host;
    d.name = QStringLiteral("Камера ") + host;
    store.addDevice(d);
    const QString path = dir->path() + QLatin1Char('/') + name;
    writeAll(path, store.exportTree(QString()));
    return path;
}

void tst_Startup::freshStartOpensDevicesPage()
{
    Run run(config(), {});
    QVERIFY2(run.waitFor(kMainWindow + QStringLiteral(" normal")), qPrintable(run.report()));
    QVERIFY2(run.waitFor(QStringLiteral("page DevicesPage")), qPrintable(run.report()));
    QVERIFY(run.line(QStringLiteral("dialog")).isEmpty());
    QVERIFY(QFile::exists(config() + QStringLiteral("/vistora.lock")));
    QVERIFY(readAll(config() + QStringLiteral("/streams.log")).contains("===== запуск программы"));
}

void tst_Startup::blockedRegistryExitsUntouched()
{
    // The settings say the access section was sealed, but the registry file
    // is gone.
    const QByteArray ini = "[security]\nsealed=true\n";
    writeAll(settingsFile(), ini);

    Run run(config(), {});
    QCOMPARE(run.exitCode(), 1);
    const QString box = run.line(QStringLiteral("dialog QMessageBox \"Настройки доступа\""));
    QVERIFY2(!box.isEmpty(), qPrintable(run.report()));
    QVERIFY2(box.contains(QStringLiteral("Запуск заблокирован.")), qPrintable(box));
    QVERIFY2(box.contains(QStringLiteral("в файле\\n") + registry() + QStringLiteral("\\nи раздел")),
             qPrintable(box));
    QVERIFY2(box.contains(QStringLiteral("(") + settingsFile() + QStringLiteral(")")),
             qPrintable(box));
    QCOMPARE(run.indexOf(QStringLiteral("window")), -1);
    QVERIFY(!QFile::exists(registry()));
    QCOMPARE(readAll(settingsFile()), ini);
    QVERIFY(!QFile::exists(config() + QStringLiteral("/vistora.lock")));
}

void tst_Startup::cancelledLoginExitsWithoutSaving()
{
    prepareUsers(QString());
    const QByteArray before = readAll(registry());

    Run run(config(), {});
    QCOMPARE(run.exitCode(), 0);
    QVERIFY2(run.indexOf(QStringLiteral("dialog LoginDialog \"Вход\"")) >= 0,
             qPrintable(run.report()));
    QCOMPARE(run.indexOf(QStringLiteral("window")), -1);
    QCOMPARE(readAll(registry()), before);
}

void tst_Startup::trayStartAsksNoLogin()
{
    prepareUsers(QString());
    Run run(config(), {QStringLiteral("--tray")});
    QVERIFY2(run.waitFor(kMainWindow + QStringLiteral(" minimized")), qPrintable(run.report()));
    QCOMPARE(run.indexOf(QStringLiteral("dialog LoginDialog \"Вход\"")), -1);
    // There is no tray here: the minimised window is locked until a login.
    QVERIFY2(run.waitFor(QStringLiteral("dialog LoginDialog \"Программа заблокирована\"")),
             qPrintable(run.report()));
    QCOMPARE(run.indexOf(QStringLiteral("dialog LoginDialog \"Вход\"")), -1);
}

void tst_Startup::autoLoginOperatorStaysOnLivePage()
{
    prepareUsers(QStringLiteral("oleg"));
    Run run(config(), {});
    QVERIFY2(run.waitFor(kMainWindow + QStringLiteral(" normal")), qPrintable(run.report()));
    QTest::qWait(1000);
    QCOMPARE(run.indexOf(QStringLiteral("dialog")), -1);
    QVERIFY(run.indexOf(QStringLiteral("page QWidget LivePage")) >= 0);
    QCOMPARE(run.indexOf(QStringLiteral("page DevicesPage")), -1);
}

void tst_Startup::secondInstanceRefused()
{
    auto first = std::make_unique<Run>(config(), QStringList());
    QVERIFY2(first->waitFor(kMainWindow), qPrintable(first->report()));
    // Past the registry's save delay, so whatever the first instance writes
    // at start is on disk.
    QTest::qWait(1000);
    const QByteArray before = readAll(registry());
    const QString tree = makeTreeFile(QStringLiteral("devices.zorare"), QStringLiteral("127.0.0.81"));

    {
        Run second(config(), {tree});
        QCOMPARE(second.exitCode(), 0);
        const QString box = second.line(QStringLiteral("dialog QMessageBox \"ORV.CAM Viewer\""));
        QVERIFY2(!box.isEmpty(), qPrintable(second.report()));
        QVERIFY(box.contains(QStringLiteral("Программа ORV.CAM Viewer уже запущена.")));
        QVERIFY(box.contains(QStringLiteral("Файл «") + tree + QStringLiteral("» не импортирован")));
        QCOMPARE(second.indexOf(QStringLiteral("window")), -1);
    }
    QCOMPARE(readAll(registry()), before);

    // An instance that died leaves its lock behind; the next start takes it over.
    first->process.kill();
    first->process.waitForFinished();
    QVERIFY(QFile::exists(config() + QStringLiteral("/vistora.lock")));
    Run third(config(), {});
    QVERIFY2(third.waitFor(kMainWindow), qPrintable(third.report()));
}

void tst_Startup::treeFileArgument()
{
    const QString tree = makeTreeFile(QStringLiteral("Tree.ZORARE"), QStringLiteral("127.0.0.82"));
    const QString later = makeTreeFile(QStringLiteral("later.zorare"), QStringLiteral("127.0.0.83"));
    const QString missing = dir->path() + QStringLiteral("/missing.zorare");

    Run run(config(), {QStringLiteral("--unknown"), missing, tree, later});
    QVERIFY2(run.waitFor(kMainWindow), qPrintable(run.report()));
    const int report = run.indexOf(QStringLiteral("dialog QMessageBox \"Импорт дерева\" Добавлено "
                                                  "устройств: 1,"));
    QVERIFY2(report >= 0, qPrintable(run.report()));
    QVERIFY(report < run.indexOf(kMainWindow));
    QCOMPARE(run.shown.filter(QStringLiteral("Импорт дерева")).size(), 1);

    const QByteArray saved = readAll(registry());
    QVERIFY(saved.contains("127.0.0.82"));
    QVERIFY(!saved.contains("127.0.0.83"));
    // The registry now has a device, so the live page stays.
    QTest::qWait(500);
    QCOMPARE(run.indexOf(QStringLiteral("page DevicesPage")), -1);
}

void tst_Startup::treeFileNeedsAdministrator_data()
{
    QTest::addColumn<QString>("autoLogin");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("imported");

    QTest::newRow("administrator logged in") << "boss" << false << true;
    QTest::newRow("operator logged in") << "oleg" << true << false;
}

void tst_Startup::treeFileNeedsAdministrator()
{
    QFETCH(QString, autoLogin);
    QFETCH(bool, asks);
    QFETCH(bool, imported);

    const QString tree = makeTreeFile(QStringLiteral("t.zorare"), QStringLiteral("127.0.0.84"));
    prepareUsers(autoLogin);

    Run run(config(), {tree});
    QVERIFY2(run.waitFor(kMainWindow), qPrintable(run.report()));
    QCOMPARE(run.indexOf(QStringLiteral("dialog LoginDialog \"Импорт дерева\"")) >= 0, asks);
    QCOMPARE(run.indexOf(QStringLiteral("dialog QMessageBox \"Импорт дерева\" Добавлено")) >= 0,
             imported);
    QCOMPARE(readAll(registry()).contains("127.0.0.84"), imported);
    if (!imported)
        QVERIFY(readAll(config() + QStringLiteral("/streams.log"))
                    .contains(QStringLiteral("пропущен").toUtf8()));
}

void tst_Startup::damagedRegistryWarns()
{
    writeAll(registry(), "{ this is no JSON");
    Run run(config(), {});
    QVERIFY2(run.waitFor(kMainWindow), qPrintable(run.report()));
    const int warning = run.indexOf(QStringLiteral(
        "dialog QMessageBox \"Настройки\" Файл настроек повреждён и не прочитан. Его копия "
        "сохранена:\\n") + registry() + QStringLiteral(".bad-"));
    QVERIFY2(warning >= 0, qPrintable(run.report()));
    QVERIFY(warning < run.indexOf(kMainWindow));
}

void tst_Startup::restoredSealWarnsBeforeLogin()
{
    prepareUsers(QString());
    // Edited outside the program: the sealed copy no longer matches.
    QByteArray json = readAll(registry());
    QVERIFY(json.contains("\"exitNeedsAdmin\": false"));
    json.replace("\"exitNeedsAdmin\": false", "\"exitNeedsAdmin\": true");
    writeAll(registry(), json);

    Run run(config(), {});
    QCOMPARE(run.exitCode(), 0);
    const int restored = run.indexOf(
        QStringLiteral("dialog QMessageBox \"Настройки доступа\" Настройки пользователей и доступа "
                       "были изменены вне программы. Изменения отменены — восстановлены "
                       "сохранённые настройки."));
    QVERIFY2(restored >= 0, qPrintable(run.report()));
    QVERIFY(restored < run.indexOf(QStringLiteral("dialog LoginDialog \"Вход\"")));
}

void tst_Startup::undecryptedPasswordsWarnBeforeWindow()
{
    prepare([](DeviceStore &store) {
        DeviceInfo d;
        d.host = QStringLiteral("127.0.0.85");
        d.password = QStringLiteral("secret");
        store.addDevice(d);
    });
    // A password protected on another computer: it does not open here.
    QByteArray json = readAll(registry());
    const int start = json.indexOf("\"passEnc\": \"enc1:");
    QVERIFY(start >= 0);
    const int valueStart = start + int(qstrlen("\"passEnc\": \""));
    const int valueEnd = json.indexOf('"', valueStart);
    json.replace(valueStart, valueEnd - valueStart,
                 "enc1:" + QByteArray(64, 'x').toBase64());
    writeAll(registry(), json);

    Run run(config(), {});
    QVERIFY2(run.waitFor(kMainWindow), qPrintable(run.report()));
    const int warning = run.indexOf(QStringLiteral(
        "dialog QMessageBox \"Пароли устройств\" Не удалось расшифровать пароли устройств: 1.\\n"));
    QVERIFY2(warning >= 0, qPrintable(run.report()));
    QVERIFY(warning < run.indexOf(kMainWindow));
    QCOMPARE(run.shown.filter(QStringLiteral("Пароли устройств")).size(), 1);
}

void tst_Startup::docShotsRunEndsByItself()
{
    QProcessEnvironment extra;
    const QString shots = dir->path() + QStringLiteral("/shots");
    extra.insert(QStringLiteral("VISTORA_DOCSHOTS"), shots);
    Run run(config(), {}, extra);
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(run.indexOf(kMainWindow) >= 0);
    QVERIFY(QFileInfo(shots).isDir());
    QVERIFY(readAll(config() + QStringLiteral("/streams.log"))
                .contains(QStringLiteral("Снимки для документации").toUtf8()));
    // The shutdown ran to its end: the instance lock is released.
    QVERIFY(!QFile::exists(config() + QStringLiteral("/vistora.lock")));
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_Startup.moc"

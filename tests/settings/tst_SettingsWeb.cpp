// The settings window's web interface page: its fields and their enabling,
// the local addresses (inside a network namespace of the test's own, with
// known interfaces), the certificate line against openssl, PFX files, and
// the save steps with the stored PFX password and the main window's web
// server.

#include "archive/RecServer.h"
#include "common/ConfigDir.h"
#include "common/FakeWebServer.h"
#include "common/ModalAnswer.h"
#include "common/WidgetLookup.h"
#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "devices/ScriptedPrompts.h"
#include "fakes/PrivateNetwork.h"
#include "settings/SettingsDialog.h"
#include "settings/WebSettingsPage.h"
#include "shell/MainWindow.h"
#include "video/StreamManager.h"
#include "web/PfxFiles.h"
#include "web/TlsServer.h"
#include "web/WebServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

const QString kPassword = QStringLiteral("пароль 1");
const QString kWebTab = QStringLiteral("Веб-интерфейс");
const QString kHeading = QStringLiteral("Адреса в локальной сети:");
const QString kNotListening =
    QStringLiteral("Адреса в локальной сети: недоступны, пока веб-сервер не запущен");
const QString kSelfSignedLine = QStringLiteral("Сертификат: ORV.CAM Viewer web (самоподписанный), "
                                               "действует до ");
const QString kPassKey = QStringLiteral("web/pfxPass");
const QString kStoredPlaceholder = QStringLiteral("сохранён (введите, чтобы заменить)");
const QString kNoPassPlaceholder = QStringLiteral("пароль файла PFX");
constexpr int kPort = 18089;
constexpr int kShutdownMs = 10000;

// The test's own interface inside its namespace: two private addresses the
// page lists and a link-local one it leaves out.
const QString kInterface = QStringLiteral("tweb0");
const QString kInterfacePeer = QStringLiteral("tweb1");
const QStringList kListed{QStringLiteral("10.61.0.5"), QStringLiteral("192.168.213.7")};
const QString kLinkLocal = QStringLiteral("169.254.20.9");

QString configPath(const QString &name)
{
    return QDir(qEnvironmentVariable("VISTORA_CONFIG_DIR")).filePath(name);
}

// "AB:CD:…" as openssl prints a certificate's SHA-256 fingerprint.
QString opensslFingerprint(const QStringList &input)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  QStringList{QStringLiteral("x509"), QStringLiteral("-noout"),
                              QStringLiteral("-fingerprint"), QStringLiteral("-sha256")} +
                      input);
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return QStringLiteral("<openssl failed>");
    return QString::fromLatin1(openssl.readAllStandardOutput())
        .section(QLatin1Char('='), 1)
        .trimmed();
}

QString storedPass()
{
    return QSettings().value(kPassKey).toString();
}

} // namespace

class tst_SettingsWeb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void tabAndTexts();
    void boxes_data();
    void boxes();
    void addresses_data();
    void addresses();
    void certificateMadeOnOpen();
    void pfx_data();
    void pfx();
    void saveNotice_data();
    void saveNotice();
    void portBounds();
    void passwordRule_data();
    void passwordRule();
    void mainWindowKeepsServerRunning();
    void startOnATakenPort_data();
    void startOnATakenPort();
    void closingHintPointsAtAShownFingerprint_data();
    void closingHintPointsAtAShownFingerprint();
    void noAddressSaysSo();

private:
    std::unique_ptr<SettingsDialog> open();
    void storeWeb(bool enabled, bool https);
    QString pfxFile(const QString &name) const { return files.filePath(name); }

    QTemporaryDir files;
    std::unique_ptr<QTemporaryDir> config;
    std::unique_ptr<DeviceStore> store;
    ScriptedPrompts prompts;
};

void tst_SettingsWeb::initTestCase()
{
    startAs(QStringLiteral("Vistora"));
    MainWindow::setTrayAvailableForTest(0);
    QVERIFY(files.isValid());
    const QString failure = PfxFiles::make(files.path(), kPassword);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // Only inside the namespace this program made for itself.
    if (!PrivateNetwork::active())
        return;
    QString why;
    QVERIFY2(PrivateNetwork::addLocalInterface(kInterface, kInterfacePeer,
                                               {kListed.at(0) + QStringLiteral("/24"),
                                                kListed.at(1) + QStringLiteral("/24"),
                                                kLinkLocal + QStringLiteral("/16")},
                                               &why),
             qPrintable(why));
}

void tst_SettingsWeb::init()
{
    config = std::make_unique<QTemporaryDir>();
    QVERIFY(config->isValid());
    useConfigDir(config->path());
    store = std::make_unique<DeviceStore>();
    store->addView(QStringLiteral("Вид 1"), QStringLiteral("2x2"));
    store->currentView = store->views.first().id;
    prompts = ScriptedPrompts();
}

void tst_SettingsWeb::cleanup()
{
    store.reset();
    config.reset();
}

void tst_SettingsWeb::cleanupTestCase()
{
    StreamManager::instance()->shutdown(kShutdownMs);
}

std::unique_ptr<SettingsDialog> tst_SettingsWeb::open()
{
    return std::make_unique<SettingsDialog>(store.get(), QString(), nullptr, &prompts);
}

void tst_SettingsWeb::storeWeb(bool enabled, bool https)
{
    WebServer::saveSettings(enabled, kPort);
    QSettings().setValue(QStringLiteral("web/https"), https);
}

// The tab's place, its fixed texts and the state line.
void tst_SettingsWeb::tabAndTexts()
{
    auto dialog = open();
    auto *tabs = dialog->findChild<QTabWidget *>();
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles.append(tabs->tabText(i));
    QStringList expected{QStringLiteral("Общие"), QStringLiteral("Мониторы")};
    if (RecServer::available())
        expected.append(QStringLiteral("Сервер записи"));
    expected += QStringList{kWebTab, QStringLiteral("Пользователи и доступ"),
                            QStringLiteral("Информация о программе")};
    QCOMPARE(titles, expected);
    QVERIFY(!tabs->tabIcon(titles.indexOf(kWebTab)).isNull());

    WebPage web(dialog.get());
    QCOMPARE(web.pfx->placeholderText(),
             QStringLiteral("не указан — самоподписанный, создаётся автоматически"));
    QCOMPARE(web.password->placeholderText(), kNoPassPlaceholder);
    QCOMPARE(web.password->echoMode(), QLineEdit::Password);
    for (QLabel *label : {web.certInfo, web.status, web.hint})
        QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(web.certInfo->objectName(), QStringLiteral("Hint"));
    auto *closing = qobject_cast<QLabel *>(web.page->layout()->itemAt(5)->widget());
    QVERIFY(closing->text().contains(QStringLiteral("(например, Let's Encrypt, файл .pfx)")));
    QVERIFY(closing->text().endsWith(
        QStringLiteral("минут.\n\nЕсли на компьютере включён брандмауэр, разрешите в нём входящие "
                       "подключения к этому порту из локальной сети.")));

    dialog->setWebStatus(true, 18090);
    QCOMPARE(web.status->text(), QStringLiteral("Сейчас: работает на порту 18090"));
    dialog->setWebStatus(false, 18090);
    QCOMPARE(web.status->text(), QStringLiteral("Сейчас: выключен"));
}

// The two boxes, each switched from the stored opposite on the page: the
// enabled fields, the address label's heading and the certificate line.
void tst_SettingsWeb::boxes_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("https");
    // A certificate is made wherever the opening or a step of the page has
    // the interface and HTTPS both on (the page turns the interface on first).
    QTest::addColumn<bool>("certificate");
    QTest::newRow("on, HTTPS") << true << true << true;
    QTest::newRow("on, plain HTTP") << true << false << true;
    QTest::newRow("off, HTTPS") << false << true << false;
    QTest::newRow("off, plain HTTP") << false << false << true;
}

void tst_SettingsWeb::boxes()
{
    QFETCH(bool, enabled);
    QFETCH(bool, https);
    storeWeb(!enabled, !https);
    auto dialog = open();
    dialog->setWebStatus(true, kPort); // listening: the addresses are listed
    WebPage web(dialog.get());
    QCOMPARE(web.enabled->isChecked(), !enabled);
    QCOMPARE(web.https->isChecked(), !https);
    web.enabled->setChecked(enabled);
    web.https->setChecked(https);

    QCOMPARE(web.enabled->isEnabled(), true);
    QCOMPARE(web.port->isEnabled(), enabled);
    QCOMPARE(web.https->isEnabled(), enabled);
    QCOMPARE(web.pfx->isEnabled(), enabled && https);
    QCOMPARE(web.password->isEnabled(), enabled && https);
    QCOMPARE(web.choose->isEnabled(), true);

    const QStringList hint = web.hint->text().split(QLatin1Char('\n'));
    QCOMPARE(hint.first(), enabled ? kHeading : QString());
    for (const QString &line : hint.mid(1))
        QVERIFY2(line.startsWith(https ? QStringLiteral("https://") : QStringLiteral("http://")),
                 qPrintable(line));

    // The certificate line whenever there is a certificate, also with the
    // interface or HTTPS off: the page's hint refers to its fingerprint.
    QFETCH(bool, certificate);
    QCOMPARE(QFileInfo::exists(configPath(QStringLiteral("tls/cert.pem"))), certificate);
    if (certificate)
        QVERIFY2(web.certInfo->text().startsWith(kSelfSignedLine),
                 qPrintable(web.certInfo->text()));
    else
        QCOMPARE(web.certInfo->text(), QString());
}

// The known interface: the two private addresses with the page's scheme and
// port, neither the link-local one nor loopback.
void tst_SettingsWeb::addresses_data()
{
    QTest::addColumn<bool>("storedHttps");
    QTest::addColumn<bool>("pageHttps");
    QTest::newRow("HTTPS stored and shown") << true << true;
    QTest::newRow("HTTPS unchecked on the page") << true << false;
    QTest::newRow("HTTPS checked on the page") << false << true;
    QTest::newRow("plain HTTP") << false << false;
}

void tst_SettingsWeb::addresses()
{
    if (!PrivateNetwork::active())
        QSKIP(qPrintable(QStringLiteral("the known addresses need a network namespace of the "
                                        "test's own (unshare -rn), which cannot be made here")));
    QFETCH(bool, storedHttps);
    QFETCH(bool, pageHttps);
    storeWeb(true, storedHttps);
    auto dialog = open();
    dialog->setWebStatus(true, kPort);
    WebPage web(dialog.get());
    web.https->setChecked(pageHttps);

    const auto expected = [pageHttps](int port) {
        QStringList lines;
        for (const QString &address : kListed)
            lines.append(QStringLiteral("%1://%2:%3/")
                             .arg(pageHttps ? QStringLiteral("https") : QStringLiteral("http"),
                                  address, QString::number(port)));
        return lines;
    };
    const auto shown = [&web] {
        QStringList lines = web.hint->text().split(QLatin1Char('\n'));
        const QString heading = lines.takeFirst();
        lines.sort();
        return heading + QLatin1Char('|') + lines.join(QLatin1Char('|'));
    };
    QCOMPARE(shown(), kHeading + QLatin1Char('|') + expected(kPort).join(QLatin1Char('|')));
    QVERIFY(!web.hint->text().contains(kLinkLocal));
    QVERIFY(!web.hint->text().contains(QStringLiteral("127.0.0.1")));

    // Every port step rewrites them.
    web.port->setValue(20001);
    QCOMPARE(shown(), kHeading + QLatin1Char('|') + expected(20001).join(QLatin1Char('|')));
    // Once the server is not listening, none is offered to open.
    dialog->setWebStatus(false, kPort, QStringLiteral("порт %1 занят").arg(kPort));
    QCOMPARE(web.hint->text(), kNotListening);
    web.port->setValue(20002);
    QCOMPARE(web.hint->text(), kNotListening);
    web.enabled->setChecked(false);
    QCOMPARE(web.hint->text(), QString());
}

// Opening the page with the interface and HTTPS on and nothing stored makes
// the self-signed certificate; the page shows the fingerprint of the stored file.
void tst_SettingsWeb::certificateMadeOnOpen()
{
    // Nothing is made while the stored settings or the page do not ask for HTTPS.
    const QString certFile = configPath(QStringLiteral("tls/cert.pem"));
    for (const bool enabled : {false, true}) {
        storeWeb(enabled, !enabled);
        open();
    }
    QVERIFY(!QFileInfo::exists(configPath(QStringLiteral("tls"))));

    storeWeb(true, true);
    auto dialog = open();
    WebPage web(dialog.get());
    QVERIFY(QFileInfo::exists(certFile));

    const QStringList lines = web.certInfo->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0),
             kSelfSignedLine + QDateTime::currentDateTimeUtc().date().addDays(800).toString(
                                   QStringLiteral("dd.MM.yyyy")));
    const QString fingerprint = opensslFingerprint({QStringLiteral("-in"), certFile});
    QVERIFY(fingerprint.count(QLatin1Char(':')) == 31);
    QCOMPARE(lines.at(1), QStringLiteral("Отпечаток SHA-256: ") + fingerprint);

    // Made once: a second opening shows the same one.
    auto again = open();
    QCOMPARE(WebPage(again.get()).certInfo->text(), web.certInfo->text());

    // With the interface off it is still shown, and none other is made.
    storeWeb(false, true);
    auto off = open();
    QCOMPARE(WebPage(off.get()).certInfo->text(), web.certInfo->text());
    QCOMPARE(opensslFingerprint({QStringLiteral("-in"), certFile}), fingerprint);
}

// A stored PFX file: its line or its error. A file chosen on the page
// changes nothing shown until it is saved and the page opened again.
void tst_SettingsWeb::pfx_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("line"); // MISSING stands for the file's path
    QTest::addColumn<QString>("chosen");

    const QString own = QStringLiteral("Сертификат: pfx test (свой), действует до ");
    QTest::newRow("good") << "good.pfx" << kPassword << own << "missing.pfx";
    QTest::newRow("no password") << "nopass.pfx"
                                 << "" << own << "good.pfx";
    QTest::newRow("wrong password")
        << "good.pfx"
        << "wrong"
        << "Сертификат: файл сертификата не открылся (неверный пароль или не PFX)"
        << "good.pfx";
    QTest::newRow("no keys") << "nokeys.pfx" << kPassword
                             << "Сертификат: в файле нет сертификата с закрытым ключом"
                             << "good.pfx";
    QTest::newRow("missing") << "missing.pfx" << kPassword
                             << "Сертификат: не удалось открыть файл сертификата MISSING"
                             << "good.pfx";
}

void tst_SettingsWeb::pfx()
{
    QFETCH(QString, file);
    QFETCH(QString, password);
    QFETCH(QString, line);
    QFETCH(QString, chosen);
    storeWeb(true, true);
    TlsServer::saveHttpsSettings(true, pfxFile(file), password);
    store->users = {Auth::makeUser(QStringLiteral("boss"), QStringLiteral("admin"), kPassword)};

    auto dialog = open();
    WebPage web(dialog.get());
    QCOMPARE(web.pfx->text(), QDir::toNativeSeparators(pfxFile(file)));
    QCOMPARE(web.password->text(), QString());
    QCOMPARE(web.password->placeholderText(),
             password.isEmpty() ? kNoPassPlaceholder : kStoredPlaceholder);
    const QString shown = web.certInfo->text();
    const QString expected = QString(line).replace(QStringLiteral("MISSING"), pfxFile(file));
    QVERIFY2(shown.startsWith(expected), qPrintable(shown));
    if (line.contains(QStringLiteral("(свой)"))) {
        QCOMPARE(
            shown.section(QLatin1Char('\n'), 1),
            QStringLiteral("Отпечаток SHA-256: ") +
                opensslFingerprint({QStringLiteral("-in"), pfxFile(QStringLiteral("plain.crt"))}));
    } else {
        QCOMPARE(shown, expected);
    }

    prompts.openNames.enqueue(pfxFile(chosen));
    web.choose->click();
    QCOMPARE(prompts.of(QStringLiteral("open")).size(), 1);
    const ScriptedPrompts::Shown asked = prompts.of(QStringLiteral("open")).first();
    QCOMPARE(asked.title, QStringLiteral("Сертификат HTTPS"));
    QCOMPARE(asked.filter, QStringLiteral("Сертификат PFX (*.pfx *.p12)"));
    QCOMPARE(asked.startFolder, QString());
    QCOMPARE(web.pfx->text(), QDir::toNativeSeparators(pfxFile(chosen)));
    web.port->setValue(kPort + 1); // a refresh of the page
    QCOMPARE(web.certInfo->text(), shown);

    // Cancelling the choice changes nothing.
    web.choose->click();
    QCOMPARE(web.pfx->text(), QDir::toNativeSeparators(pfxFile(chosen)));

    web.password->setText(kPassword);
    dialog->accept();
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    auto reopened = open();
    const QString after = WebPage(reopened.get()).certInfo->text();
    if (chosen == QLatin1String("good.pfx"))
        QVERIFY2(after.startsWith(QStringLiteral("Сертификат: pfx test (свой), действует до ")),
                 qPrintable(after));
    else
        QCOMPARE(after, QStringLiteral("Сертификат: не удалось открыть файл сертификата ") +
                            pfxFile(chosen));
}

// Switched on without users: a notice, and saved all the same.
void tst_SettingsWeb::saveNotice_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("withUsers");
    QTest::addColumn<bool>("notice");
    QTest::newRow("on, no users") << true << false << true;
    QTest::newRow("on, users") << true << true << false;
    QTest::newRow("off, no users") << false << false << false;
}

void tst_SettingsWeb::saveNotice()
{
    QFETCH(bool, enabled);
    QFETCH(bool, withUsers);
    QFETCH(bool, notice);
    storeWeb(!enabled, false);
    if (withUsers)
        store->users = {Auth::makeUser(QStringLiteral("boss"), QStringLiteral("admin"), kPassword)};
    auto dialog = open();
    WebPage web(dialog.get());
    web.enabled->setChecked(enabled);
    web.port->setValue(kPort + 7);
    dialog->accept();

    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    const QVector<ScriptedPrompts::Shown> warnings = prompts.of(QStringLiteral("warning"));
    QCOMPARE(warnings.size(), notice ? 1 : 0);
    if (notice) {
        QCOMPARE(warnings.first().title, kWebTab);
        QCOMPARE(warnings.first().text,
                 QStringLiteral("Для входа в веб-интерфейс добавьте хотя бы одного пользователя на "
                                "вкладке «Пользователи и доступ». Защищать паролем саму программу "
                                "для этого не нужно."));
    }
    QCOMPARE(WebServer::enabledSetting(), enabled);
    QCOMPARE(int(WebServer::portSetting()), kPort + 7);
}

void tst_SettingsWeb::portBounds()
{
    auto dialog = open();
    WebPage web(dialog.get());
    QCOMPARE(web.port->value(), 8088);
    web.port->setValue(80);
    QCOMPARE(web.port->value(), 1024);
    web.port->setValue(70000);
    QCOMPARE(web.port->value(), 65535);
    dialog->accept();
    QCOMPARE(int(WebServer::portSetting()), 65535);
}

// The stored PFX password after a save: typed → that, empty field → the
// stored text byte for byte (also one that no longer opens), no path → none.
void tst_SettingsWeb::passwordRule_data()
{
    QTest::addColumn<QString>("stored"); // BROKEN: a text that cannot be opened
    QTest::addColumn<QString>("path");   // GOOD: good.pfx's path
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("outcome"); // "kept", "typed" or "none"

    QTest::newRow("empty field keeps") << kPassword << "GOOD"
                                       << ""
                                       << "kept";
    QTest::newRow("same typed keeps") << kPassword << "GOOD" << kPassword << "kept";
    QTest::newRow("typed replaces") << kPassword << "GOOD"
                                    << "новый пароль"
                                    << "typed";
    QTest::newRow("unreadable kept") << "BROKEN"
                                     << "GOOD"
                                     << ""
                                     << "kept";
    QTest::newRow("unreadable replaced by typed") << "BROKEN"
                                                  << "GOOD"
                                                  << "новый пароль"
                                                  << "typed";
    QTest::newRow("path trimmed") << kPassword << "  GOOD  "
                                  << ""
                                  << "kept";
    QTest::newRow("no path stores none") << kPassword << ""
                                         << "новый пароль"
                                         << "none";
    QTest::newRow("no path, unreadable") << "BROKEN"
                                         << "   "
                                         << ""
                                         << "none";
}

void tst_SettingsWeb::passwordRule()
{
    QFETCH(QString, stored);
    QFETCH(QString, path);
    QFETCH(QString, typed);
    QFETCH(QString, outcome);
    storeWeb(true, true);
    TlsServer::saveHttpsSettings(true, pfxFile(QStringLiteral("good.pfx")), kPassword);
    if (stored == QLatin1String("BROKEN"))
        QSettings().setValue(kPassKey, QStringLiteral("enc1:broken"));
    const QString before = storedPass();
    QVERIFY(!before.isEmpty());
    store->users = {Auth::makeUser(QStringLiteral("boss"), QStringLiteral("admin"), kPassword)};

    auto dialog = open();
    WebPage web(dialog.get());
    web.pfx->setText(QString(path).replace(
        QStringLiteral("GOOD"), QDir::toNativeSeparators(pfxFile(QStringLiteral("good.pfx")))));
    web.password->setText(typed);
    dialog->accept();

    QCOMPARE(TlsServer::pfxSetting(),
             path.trimmed().isEmpty() ? QString() : pfxFile(QStringLiteral("good.pfx")));
    if (outcome == QLatin1String("kept")) {
        QCOMPARE(storedPass(), before);
    } else if (outcome == QLatin1String("typed")) {
        QVERIFY(storedPass() != before);
        QVERIFY(!storedPass().contains(typed));
        QCOMPARE(TlsServer::pfxPasswordSetting(), typed);
    } else {
        QCOMPARE(storedPass(), QString());
    }
}

// The main window hands the window its server's state and restarts the
// server only when its settings changed: a save with the password field
// empty leaves the browsers connected.
void tst_SettingsWeb::mainWindowKeepsServerRunning()
{
    storeWeb(true, true);
    TlsServer::saveHttpsSettings(true, pfxFile(QStringLiteral("good.pfx")), kPassword);
    const QString before = storedPass();
    MainWindow window(store.get());
    window.setPrompts(&prompts);
    auto *web = new FakeWebServer(store.get());
    window.setWebServer(web);
    QTRY_COMPARE(web->starts, 1);
    QVERIFY(web->running);

    QString status;
    QString placeholder;
    answerNextDialog<SettingsDialog>([&](SettingsDialog *dialog) {
        WebPage page(dialog);
        status = page.status->text();
        placeholder = page.password->placeholderText();
        dialog->accept();
    });
    window.openSettings(false, false);
    QCOMPARE(status, QStringLiteral("Сейчас: работает на порту %1").arg(kPort));
    QCOMPARE(placeholder, kStoredPlaceholder);
    QCOMPARE(storedPass(), before);
    QCOMPARE(web->starts, 1);
    QCOMPARE(web->stops, 0);
    QVERIFY(web->running);

    // A typed password is a change of the server's settings.
    answerNextDialog<SettingsDialog>([](SettingsDialog *dialog) {
        WebPage(dialog).password->setText(QStringLiteral("другой"));
        dialog->accept();
    });
    window.openSettings(false, false);
    QCOMPARE(TlsServer::pfxPasswordSetting(), QStringLiteral("другой"));
    QCOMPARE(web->starts, 2);
}

void tst_SettingsWeb::startOnATakenPort_data()
{
    QTest::addColumn<bool>("https");
    QTest::newRow("plain HTTP") << false;
    QTest::newRow("HTTPS") << true;
}

// Another program holds the port: the start at the program's start tells the
// operator on the bottom bar, without a question, and the page says why the
// server does not run instead of "выключен".
void tst_SettingsWeb::startOnATakenPort()
{
    QFETCH(bool, https);
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const quint16 taken = holder.serverPort();
    WebServer::saveSettings(true, taken);
    QSettings().setValue(QStringLiteral("web/https"), https);
    const QString reason = QStringLiteral("порт %1 занят").arg(taken);

    MainWindow window(store.get());
    window.setPrompts(&prompts);
    // The live page's bar; the archive page has a hint of its own.
    auto *bar = livePage(&window)->findChild<QWidget *>(QStringLiteral("BottomBar"));
    QVERIFY(bar);
    auto *message = bar->findChild<QLabel *>(QStringLiteral("Hint"));
    QVERIFY(message);
    QTRY_COMPARE(message->text(), QStringLiteral("Веб-интерфейс не запущен: ") + reason);
    QCOMPARE(message->toolTip(), message->text());
    QVERIFY(prompts.shown.isEmpty());

    QString status;
    QString addresses;
    answerNextDialog<SettingsDialog>([&status, &addresses](SettingsDialog *dialog) {
        status = WebPage(dialog).status->text();
        addresses = WebPage(dialog).hint->text();
        dialog->reject();
    });
    window.openSettings(false, false);
    QCOMPARE(status, QStringLiteral("Сейчас: не запущен: ") + reason);
    // No address to open on a server that does not listen.
    QCOMPARE(addresses, kNotListening);
    QVERIFY(prompts.shown.isEmpty());
}

// The closing hint sends the operator to the fingerprint above only while
// the page shows one; each row then turns the interface and HTTPS on.
void tst_SettingsWeb::closingHintPointsAtAShownFingerprint_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("pfx"); // a stored certificate file, by name
    QTest::addColumn<bool>("shown");  // a fingerprint shows at the opening
    QTest::addColumn<bool>("made");   // and once both boxes are checked
    QTest::newRow("no certificate yet, interface off") << false << true << "" << false << true;
    QTest::newRow("no certificate yet, plain HTTP") << true << false << "" << false << true;
    QTest::newRow("made at the opening") << true << true << "" << true << true;
    QTest::newRow("own file") << true << true << "good.pfx" << true << true;
    QTest::newRow("own file missing") << true << true << "missing.pfx" << false << false;
}

void tst_SettingsWeb::closingHintPointsAtAShownFingerprint()
{
    QFETCH(bool, enabled);
    QFETCH(bool, https);
    QFETCH(QString, pfx);
    QFETCH(bool, shown);
    QFETCH(bool, made);
    storeWeb(enabled, https);
    if (!pfx.isEmpty())
        TlsServer::saveHttpsSettings(https, pfxFile(pfx), kPassword);
    auto dialog = open();
    WebPage web(dialog.get());
    auto *closing = qobject_cast<QLabel *>(web.page->layout()->itemAt(5)->widget());
    QVERIFY(closing);
    const QString above = QStringLiteral("сверьте отпечаток SHA-256 выше и продолжите (Chrome:");
    const QString later = QStringLiteral("сверьте отпечаток SHA-256 (он появится выше, когда "
                                         "сертификат будет готов) и продолжите (Chrome:");
    const auto check = [&](bool fingerprint) {
        QCOMPARE(web.certInfo->text().contains(QStringLiteral("Отпечаток SHA-256: ")), fingerprint);
        QVERIFY2(closing->text().contains(fingerprint ? above : later),
                 qPrintable(closing->text()));
        QVERIFY(!closing->text().contains(fingerprint ? later : above));
    };
    check(shown);
    web.enabled->setChecked(true);
    web.https->setChecked(true);
    check(made);
}

// Inside the test's namespace with its only interface down, the computer has
// no address a browser could use: the page says so.
void tst_SettingsWeb::noAddressSaysSo()
{
    if (!PrivateNetwork::active())
        QSKIP(qPrintable(QStringLiteral("the interfaces need a network namespace of the test's "
                                        "own (unshare -rn), which cannot be made here")));
    storeWeb(true, false);
    QString why;
    QVERIFY2(PrivateNetwork::runIp({QStringLiteral("link"), QStringLiteral("set"), kInterface,
                                    QStringLiteral("down")},
                                   &why),
             qPrintable(why));
    const auto up = qScopeGuard([] {
        QString failed;
        if (!PrivateNetwork::runIp(
                {QStringLiteral("link"), QStringLiteral("set"), kInterface, QStringLiteral("up")},
                &failed))
            qWarning("%s", qPrintable(failed));
    });
    auto dialog = open();
    dialog->setWebStatus(true, kPort);
    WebPage web(dialog.get());
    QCOMPARE(web.hint->text(), QStringLiteral("Адреса в локальной сети: нет"));
    web.enabled->setChecked(false);
    QCOMPARE(web.hint->text(), QString());
}

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_SettingsWeb, QApplication)
#include "tst_SettingsWeb.moc"

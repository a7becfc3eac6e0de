// The web interface as an administrator sets it up: the main window's real
// web server behind the settings window, checked from outside with openssl
// and with a browser connection held open across a save. Runs in a network
// namespace of its own with a known interface (tests/fakes/PrivateNetwork).

#include "common/ConfigDir.h"
#include "common/ModalAnswer.h"
#include "common/ScreenShot.h"
#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "devices/ScriptedPrompts.h"
#include "fakes/PrivateNetwork.h"
#include "settings/SettingsDialog.h"
#include "settings/WebSettingsPage.h"
#include "shell/MainWindow.h"
#include "video/StreamManager.h"
#include "web/PfxFiles.h"
#include "web/RawHttps.h"

#include <QApplication>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

const QString kPassword = QStringLiteral("пароль 1");
const QString kAddress = QStringLiteral("10.62.0.8");
constexpr int kShutdownMs = 10000;

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

// The SHA-256 fingerprint of a certificate in PEM, as openssl prints it.
QString fingerprintOf(const QByteArray &pem)
{
    const RawHttps::Run run =
        RawHttps::tool(QStringLiteral("openssl"),
                       {QStringLiteral("x509"), QStringLiteral("-noout"),
                        QStringLiteral("-fingerprint"), QStringLiteral("-sha256")},
                       pem);
    return QString::fromLatin1(run.out).section(QLatin1Char('='), 1).trimmed();
}

// The certificate the server presents to openssl s_client.
QString servedFingerprint(quint16 port)
{
    const RawHttps::Run run = RawHttps::tool(
        QStringLiteral("openssl"), {QStringLiteral("s_client"), QStringLiteral("-connect"),
                                    QStringLiteral("127.0.0.1:%1").arg(port)});
    const int begin = run.out.indexOf("-----BEGIN CERTIFICATE-----");
    const QByteArray endMark = "-----END CERTIFICATE-----";
    const int end = run.out.indexOf(endMark, begin);
    if (begin < 0 || end < 0)
        return QStringLiteral("<no certificate: %1>").arg(QString::fromLocal8Bit(run.out));
    return fingerprintOf(run.out.mid(begin, end + endMark.size() - begin) + '\n');
}

// The line "Отпечаток SHA-256: …" of the page, without its caption.
QString shownFingerprint(const QString &certInfo)
{
    return certInfo.section(QLatin1Char('\n'), 1).section(QStringLiteral(": "), 1);
}

} // namespace

class tst_WebSettingsTrial : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void trial();

private:
    // Opens the settings window from the main window and runs step on its
    // web page; step accepts or rejects the window.
    void withSettings(MainWindow *window,
                      const std::function<void(SettingsDialog *, WebPage &)> &step);

    QTemporaryDir files;
    ScriptedPrompts prompts;
};

void tst_WebSettingsTrial::initTestCase()
{
    startAs(QStringLiteral("Vistora"));
    MainWindow::setTrayAvailableForTest(0);
    QVERIFY(files.isValid());
    const QString failure = PfxFiles::make(files.path(), kPassword);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    if (!PrivateNetwork::active())
        QSKIP(qPrintable(QStringLiteral("the trial needs a network namespace of its own "
                                        "(unshare -rn), which cannot be made here")));
    QString why;
    QVERIFY2(PrivateNetwork::addLocalInterface(QStringLiteral("ttrial0"), QStringLiteral("ttrial1"),
                                               {kAddress + QStringLiteral("/24")}, &why),
             qPrintable(why));
}

void tst_WebSettingsTrial::cleanupTestCase()
{
    StreamManager::instance()->shutdown(kShutdownMs);
}

void tst_WebSettingsTrial::withSettings(
    MainWindow *window, const std::function<void(SettingsDialog *, WebPage &)> &step)
{
    bool ran = false;
    answerNextDialog<SettingsDialog>([&](SettingsDialog *dialog) {
        WebPage page(dialog);
        step(dialog, page);
        ran = true;
        if (dialog->isVisible())
            dialog->reject();
    });
    window->openSettings(false, false);
    QVERIFY(ran);
}

void tst_WebSettingsTrial::trial()
{
    QTemporaryDir config;
    QVERIFY(config.isValid());
    useConfigDir(config.path());
    DeviceStore store;
    store.currentView = store.addView(QStringLiteral("Вид 1"), QStringLiteral("2x2"));
    store.users = {Auth::makeUser(QStringLiteral("boss"), QStringLiteral("admin"), kPassword)};
    const quint16 port = freePort();
    MainWindow window(&store);
    window.setPrompts(&prompts);
    window.show();

    // Switched on with HTTPS (the default) on a port of the test's choice.
    withSettings(&window, [&](SettingsDialog *dialog, WebPage &page) {
        QCOMPARE(page.status->text(), QStringLiteral("Сейчас: выключен"));
        QVERIFY(page.https->isChecked());
        page.enabled->setChecked(true);
        page.port->setValue(port);
        dialog->accept();
    });
    QVERIFY(prompts.of(QStringLiteral("warning")).isEmpty());

    // Reopened: running, and the fingerprint is the one a client sees.
    QString certInfo;
    withSettings(&window, [&](SettingsDialog *dialog, WebPage &page) {
        QCOMPARE(page.status->text(), QStringLiteral("Сейчас: работает на порту %1").arg(port));
        QCOMPARE(page.hint->text(), QStringLiteral("Адреса в локальной сети:\nhttps://%1:%2/")
                                        .arg(kAddress, QString::number(port)));
        certInfo = page.certInfo->text();
        dialog->findChild<QTabWidget *>()->setCurrentWidget(page.tab);
        const QString shot =
            ScreenShot::save(dialog->grab().toImage(), QStringLiteral("settings_web_running.png"));
        QVERIFY(!shot.isEmpty());
        qInfo("screenshot: %s", qPrintable(shot));
    });
    QVERIFY2(certInfo.contains(QStringLiteral("(самоподписанный)")), qPrintable(certInfo));
    const QString selfSigned = servedFingerprint(port);
    QCOMPARE(shownFingerprint(certInfo), selfSigned);

    // An own PFX file with its password.
    withSettings(&window, [&](SettingsDialog *dialog, WebPage &page) {
        prompts.openNames.enqueue(files.filePath(QStringLiteral("good.pfx")));
        page.choose->click();
        page.password->setText(kPassword);
        dialog->accept();
    });
    withSettings(&window, [&](SettingsDialog *, WebPage &page) {
        certInfo = page.certInfo->text();
        QCOMPARE(page.password->placeholderText(),
                 QStringLiteral("сохранён (введите, чтобы заменить)"));
    });
    QVERIFY2(certInfo.contains(QStringLiteral("(свой)")), qPrintable(certInfo));
    const QString own = servedFingerprint(port);
    QVERIFY(own != selfSigned);
    QCOMPARE(shownFingerprint(certInfo), own);

    // Saved again with the password field empty: a browser's connection
    // made before the save is still served after it.
    QSslSocket browser;
    browser.setPeerVerifyMode(QSslSocket::VerifyNone);
    QByteArray received;
    connect(&browser, &QSslSocket::readyRead, [&] { received += browser.readAll(); });
    browser.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    QTRY_VERIFY_WITH_TIMEOUT(browser.isEncrypted(), 30000);
    withSettings(&window, [&](SettingsDialog *dialog, WebPage &page) {
        QCOMPARE(page.password->text(), QString());
        dialog->accept();
    });
    QCOMPARE(browser.state(), QAbstractSocket::ConnectedState);
    browser.write(RawHttp::request("GET", "/"));
    QTRY_VERIFY_WITH_TIMEOUT(received.contains("\r\n\r\n") ||
                                 browser.state() == QAbstractSocket::UnconnectedState,
                             30000);
    QVERIFY2(received.startsWith("HTTP/1.1 200"), received.left(200).constData());

    // HTTPS unchecked on the page: the addresses turn to http; the
    // certificate there still shows, as the page's hint refers to it.
    withSettings(&window, [&](SettingsDialog *, WebPage &page) {
        const QString certificate = page.certInfo->text();
        page.https->setChecked(false);
        QCOMPARE(page.hint->text(), QStringLiteral("Адреса в локальной сети:\nhttp://%1:%2/")
                                        .arg(kAddress, QString::number(port)));
        QVERIFY2(certificate.startsWith(QStringLiteral("Сертификат: pfx test (свой)")),
                 qPrintable(certificate));
        QCOMPARE(page.certInfo->text(), certificate);
        QVERIFY(!page.pfx->isEnabled());
    });
}

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_WebSettingsTrial, QApplication)
#include "tst_WebSettingsTrial.moc"

// A new user's first look at the web interface: the real program started
// from a fresh configuration, asked with curl on 127.0.0.1.

#include "common/ConfigDir.h"
#include "core/Auth.h"
#include "core/ProgramRun.h"
#include "core/StartupFixture.h"
#include "fakes/RtspTestServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

constexpr int kCurlMs = 60000;

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

struct Exchange {
    int status = 0;
    QByteArray head;
    QByteArray body;
    QString transcript; // the command and what came back, for the report
};

} // namespace

class tst_WebWalkthrough : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { StartupFixture::initApplication(); }

    void newUserTrial()
    {
        if (!StartupFixture::hasDisplay())
            QSKIP("needs a display (run under xvfb-run)");
        RtspTestServer rtsp;
        QString why;
        if (!rtsp.start(&why))
            QSKIP(qPrintable(QStringLiteral("RTSP test peer: ") + why));

        StartupFixture scene;
        QVERIFY(scene.isValid());
        QString channelTwo;
        scene.prepare([&](DeviceStore &store) {
            const QString id = addStreamCamera(store, rtsp, 2);
            DeviceStore::User op = Auth::makeUser(
                QStringLiteral("oleg"), QStringLiteral("operator"), QStringLiteral("oleg-pass"));
            op.allCams = false;
            op.cams = QStringList{id + QStringLiteral("/1")};
            op.allArch = false;
            op.arch = QStringList{id + QStringLiteral("/1")};
            store.users = {Auth::makeUser(QStringLiteral("boss"), QStringLiteral("admin"),
                                          QStringLiteral("boss-pass")),
                           op};
            channelTwo = id + QStringLiteral("/2");
        });
        port = freePort();
        {
            QSettings settings;
            settings.setValue(QStringLiteral("web/enabled"), true);
            settings.setValue(QStringLiteral("web/https"), false);
            settings.setValue(QStringLiteral("web/port"), port);
        }
        jar = scene.path() + QStringLiteral("/cookies.txt");

        ProgramRun run(scene.config(), {});
        QVERIFY2(run.waitFor(QStringLiteral("window MainWindow")), qPrintable(run.report()));
        QTRY_VERIFY_WITH_TIMEOUT(accepts(), ProgramRun::kStartTimeoutMs);

        Exchange e = curl({QStringLiteral("/")});
        QCOMPARE(e.status, 200);
        QVERIFY(e.body.contains("<title>ORV.CAM Viewer</title>") &&
                e.body.contains("src=\"/app.js\""));
        QVERIFY(e.head.contains("Content-Security-Policy: default-src 'self'"));

        e = curl({QStringLiteral("-c"), jar, QStringLiteral("-H"),
                  QStringLiteral("Content-Type: application/json"), QStringLiteral("-d"),
                  QStringLiteral(R"({"user":"Oleg ","password":"oleg-pass"})"),
                  QStringLiteral("/api/login")});
        QCOMPARE(e.status, 200);
        const QByteArray cookie = header(e.head, "set-cookie");
        QVERIFY2(cookie.contains("; HttpOnly") && cookie.contains("; SameSite=Strict"),
                 cookie.constData());
        QVERIFY2(!cookie.contains("Secure"), cookie.constData());
        QCOMPARE(json(e).value(QStringLiteral("user")).toString(), QStringLiteral("oleg"));

        e = curl({QStringLiteral("-b"), jar, QStringLiteral("/api/tree")});
        QCOMPARE(e.status, 200);
        const QJsonArray devices = json(e).value(QStringLiteral("devices")).toArray();
        QCOMPARE(devices.size(), 1);
        const QJsonArray channels =
            devices.at(0).toObject().value(QStringLiteral("channels")).toArray();
        QCOMPARE(channels.size(), 1);
        QCOMPARE(channels.at(0).toObject().value(QStringLiteral("ch")).toInt(), 1);

        e = curl({QStringLiteral("-b"), jar, QStringLiteral("/api/state?cam=") + channelTwo});
        QCOMPARE(e.status, 403);
        QCOMPARE(json(e).value(QStringLiteral("error")).toString(),
                 QStringLiteral("Нет доступа к этой камере"));

        // Five seconds of the camera's live video, as a media player reads it.
        probeLive(channelTwo.left(channelTwo.lastIndexOf('/')) + "/1", cookie);
        if (QTest::currentTestFailed())
            return;

        const QStringList wrong{
            QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
            QStringLiteral("-d"), QStringLiteral(R"({"user":"oleg","password":"guess"})"),
            QStringLiteral("/api/login")};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(curl(wrong).status, 401);
        e = curl(wrong);
        QCOMPARE(e.status, 429);
        QCOMPARE(json(e).value(QStringLiteral("error")).toString(),
                 QStringLiteral("Слишком много неверных попыток. Повторите через 5 мин."));

        e = curl({QStringLiteral("-b"), jar, QStringLiteral("-c"), jar, QStringLiteral("-X"),
                  QStringLiteral("POST"), QStringLiteral("-H"),
                  QStringLiteral("Content-Type: application/json"), QStringLiteral("-d"),
                  QStringLiteral("{}"), QStringLiteral("/api/logout")});
        QCOMPARE(e.status, 200);
        QVERIFY(header(e.head, "set-cookie").startsWith("orv_session=; Max-Age=0"));
        // The browser forgets the cookie; one kept aside is refused too.
        e = curl(
            {QStringLiteral("-H"),
             QStringLiteral("Cookie: ") + QString::fromLatin1(cookie.left(cookie.indexOf(';'))),
             QStringLiteral("/api/state")});
        QCOMPARE(e.status, 401);
        QCOMPARE(json(e).value(QStringLiteral("error")).toString(), QStringLiteral("Нужен вход"));

        // VISTORA_WEB_TRANSCRIPT names a file for the exchanges as curl showed them.
        const QString transcriptPath = QString::fromLocal8Bit(qgetenv("VISTORA_WEB_TRANSCRIPT"));
        if (!transcriptPath.isEmpty()) {
            QFile file(transcriptPath);
            if (file.open(QIODevice::WriteOnly))
                file.write(transcript.toUtf8());
        }
    }

    // HTTPS as it comes (the default): curl logs in over TLS with a Secure
    // cookie, plain HTTP is sent to https, and openssl sees the program's
    // own certificate.
    void httpsTrial()
    {
        if (!StartupFixture::hasDisplay())
            QSKIP("needs a display (run under xvfb-run)");
        RtspTestServer rtsp;
        QString why;
        if (!rtsp.start(&why))
            QSKIP(qPrintable(QStringLiteral("RTSP test peer: ") + why));
        StartupFixture scene;
        QVERIFY(scene.isValid());
        QString channel;
        scene.prepare([&](DeviceStore &store) {
            channel = addStreamCamera(store, rtsp, 1) + QStringLiteral("/1");
            store.users = {Auth::makeUser(QStringLiteral("boss"), QStringLiteral("admin"),
                                          QStringLiteral("boss-pass"))};
        });
        port = freePort();
        {
            QSettings settings;
            settings.setValue(QStringLiteral("web/enabled"), true);
            settings.setValue(QStringLiteral("web/port"), port);
        }
        ProgramRun run(scene.config(), {});
        QVERIFY2(run.waitFor(QStringLiteral("window MainWindow")), qPrintable(run.report()));
        QTRY_VERIFY_WITH_TIMEOUT(accepts(), ProgramRun::kStartTimeoutMs);

        scheme = QStringLiteral("https");
        Exchange e =
            curl({QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                  QStringLiteral("-d"), QStringLiteral(R"({"user":"boss","password":"boss-pass"})"),
                  QStringLiteral("/api/login")});
        QCOMPARE(e.status, 200);
        const QByteArray cookie = header(e.head, "set-cookie");
        QVERIFY2(cookie.endsWith("; Secure"), e.head.constData());
        probeLive(channel, cookie);
        if (QTest::currentTestFailed())
            return;

        scheme = QStringLiteral("http");
        e = curl({QStringLiteral("/index.html?x=1")});
        QCOMPARE(e.status, 301);
        QCOMPARE(header(e.head, "location"),
                 QStringLiteral("https://127.0.0.1:%1/index.html?x=1").arg(port).toLatin1());

        QProcess client;
        client.start(QStringLiteral("openssl"),
                     {QStringLiteral("s_client"), QStringLiteral("-connect"),
                      QStringLiteral("127.0.0.1:%1").arg(port)});
        client.closeWriteChannel();
        QVERIFY(client.waitForFinished(kCurlMs));
        QProcess x509;
        x509.start(QStringLiteral("openssl"),
                   {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-subject"),
                    QStringLiteral("-fingerprint"), QStringLiteral("-sha256")});
        x509.write(client.readAllStandardOutput());
        x509.closeWriteChannel();
        QVERIFY(x509.waitForFinished(kCurlMs));
        QProcess stored;
        stored.start(QStringLiteral("openssl"),
                     {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-subject"),
                      QStringLiteral("-fingerprint"), QStringLiteral("-sha256"),
                      QStringLiteral("-in"), scene.config() + QStringLiteral("/tls/cert.pem")});
        QVERIFY(stored.waitForFinished(kCurlMs));
        const QByteArray seen = x509.readAllStandardOutput();
        QVERIFY2(seen.contains("subject=CN = ORV.CAM Viewer web"), seen.constData());
        QCOMPARE(seen, stored.readAllStandardOutput());
    }

private:
    // A camera playing the RTSP peer's H.264 mount; its device id.
    static QString addStreamCamera(DeviceStore &store, const RtspTestServer &rtsp, int channels)
    {
        DeviceInfo d;
        d.name = QStringLiteral("Тестовый поток");
        d.vendor = QStringLiteral("custom");
        d.host = QStringLiteral("127.0.0.1");
        d.customMain = rtsp.url(QStringLiteral("/h264"));
        d.channels = channels;
        return store.addDevice(d);
    }

    // ffprobe reads five seconds of the channel's live video as H.264.
    void probeLive(const QString &channel, const QByteArray &cookie)
    {
        QProcess probe;
        probe.start(QStringLiteral("ffprobe"),
                    {"-v", "error", "-headers",
                     QString::fromLatin1("Cookie: " + cookie.left(cookie.indexOf(';')) + "\r\n"),
                     "-show_streams", "-count_packets", "-read_intervals", "%+5", "-of", "json",
                     QStringLiteral("%1://127.0.0.1:%2/api/live?cam=%3")
                         .arg(scheme)
                         .arg(port)
                         .arg(channel)});
        QVERIFY(probe.waitForFinished(kCurlMs));
        const QJsonArray streams = QJsonDocument::fromJson(probe.readAllStandardOutput())
                                       .object()
                                       .value("streams")
                                       .toArray();
        QVERIFY2(streams.size() == 1, probe.readAllStandardError().constData());
        QCOMPARE(streams.at(0).toObject().value("codec_name").toString(), QStringLiteral("h264"));
        QVERIFY(streams.at(0).toObject().value("nb_read_packets").toString().toInt() >= 100);
    }

    bool accepts() const
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(1000);
    }

    Exchange curl(QStringList arguments)
    {
        const QString target = arguments.takeLast();
        QStringList full{QStringLiteral("-sS"), QStringLiteral("-i"), QStringLiteral("--max-time"),
                         QStringLiteral("30")};
        full += arguments;
        full.append(QStringLiteral("-k")); // the self-signed certificate of HTTPS
        full.append(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(port).arg(target));
        QProcess process;
        process.start(QStringLiteral("curl"), full);
        Exchange e;
        if (!process.waitForFinished(kCurlMs))
            return e;
        const QByteArray out = process.readAllStandardOutput();
        const int end = out.indexOf("\r\n\r\n");
        e.head = out.left(end);
        e.body = end < 0 ? QByteArray() : out.mid(end + 4);
        e.status = e.head.split(' ').value(1).toInt();
        e.transcript =
            QStringLiteral("$ curl ") + full.join(QLatin1Char(' ')) + QLatin1Char('\n') +
            QString::fromUtf8(out).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) +
            QStringLiteral("\n\n");
        transcript += e.transcript.replace(jar, QStringLiteral("jar.txt"));
        return e;
    }

    static QByteArray header(const QByteArray &head, const QByteArray &name)
    {
        for (const QByteArray &line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name)
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }

    static QJsonObject json(const Exchange &e) { return QJsonDocument::fromJson(e.body).object(); }

    quint16 port = 0;
    QString scheme = QStringLiteral("http");
    QString jar;
    QString transcript;
};

QTEST_MAIN(tst_WebWalkthrough)
#include "tst_WebWalkthrough.moc"

#include "fakes/MediaFixture.h"
#include "video/InputWhitelist.h"

#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Opens the address as the session does: with the whitelist the table gives
// (none when empty). Returns FFmpeg's result.
int openWith(const QString &address, const QByteArray &whitelist)
{
    AVFormatContext *input = nullptr;
    AVDictionary *options = nullptr;
    if (!whitelist.isEmpty())
        av_dict_set(&options, "protocol_whitelist", whitelist.constData(), 0);
    const int result = avformat_open_input(&input, address.toUtf8().constData(), nullptr, &options);
    av_dict_free(&options);
    avformat_close_input(&input);
    return result;
}

} // namespace

// Which FFmpeg protocols a stream address may reach, and that FFmpeg really
// refuses the nested protocols a file-like address could smuggle in.
class TestInputWhitelist : public QObject
{
    Q_OBJECT
private slots:
    void table_data();
    void table();
    void nestedProtocolsAreRefusedByFfmpeg_data();
    void nestedProtocolsAreRefusedByFfmpeg();
};

void TestInputWhitelist::table_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("whitelist");

    const QByteArray rtsp("rtsp,rtp,srtp,udp,tcp,tls");
    const QByteArray http("http,https,tcp,tls,crypto");
    QTest::newRow("rtsp") << "rtsp://admin:pw@127.0.0.1:554/cam/realmonitor?channel=1" << rtsp;
    QTest::newRow("rtsps") << "rtsps://127.0.0.1:322/live" << rtsp;
    QTest::newRow("scheme in capitals") << "RTSP://127.0.0.1/live" << rtsp;
    QTest::newRow("http") << "http://127.0.0.1/video.cgi" << http;
    QTest::newRow("https") << "https://127.0.0.1/api/play?id=1" << http;
    QTest::newRow("file path") << "/var/lib/videos/a.mp4" << QByteArray("file");
    QTest::newRow("relative path") << "clips/a.mkv" << QByteArray("file");
    QTest::newRow("concat:") << "concat:/tmp/a.ts|/tmp/b.ts" << QByteArray("file");
    QTest::newRow("subfile,") << "subfile,,start,0,end,100,,:/etc/hostname" << QByteArray("file");
    QTest::newRow("ftp refused") << "ftp://127.0.0.1/a.mp4" << QByteArray();
    QTest::newRow("file url refused") << "file:///etc/hostname" << QByteArray();
    QTest::newRow("nested scheme refused") << "concat:rtsp://127.0.0.1/a" << QByteArray();
    QTest::newRow("tcp refused") << "tcp://127.0.0.1:9000" << QByteArray();
}

void TestInputWhitelist::table()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, whitelist);
    QString error = QStringLiteral("untouched");
    QCOMPARE(InputWhitelist::forUrl(url, &error), whitelist);
    if (whitelist.isEmpty()) {
        QVERIFY(error.startsWith(QStringLiteral("Неподдерживаемый адрес потока: ")));
    } else {
        QCOMPARE(error, QStringLiteral("untouched"));
    }
}

void TestInputWhitelist::nestedProtocolsAreRefusedByFfmpeg_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("concat:") << "concat:" << "";
    QTest::newRow("subfile,") << "subfile,,start,0,end,0,,:" << "";
}

void TestInputWhitelist::nestedProtocolsAreRefusedByFfmpeg()
{
    QFETCH(QString, prefix);
    QFETCH(QString, suffix);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("clip.nut"));
    QString error;
    QVERIFY2(MediaFixture::writeVideo(path, QStringLiteral("nut"), 1, &error), qPrintable(error));

    // The plain path opens with its whitelist.
    QVERIFY(openWith(path, InputWhitelist::forUrl(path)) >= 0);
    // The nested form opens without one (the fixture can fail) ...
    const QString nested = prefix + path + suffix;
    QVERIFY(openWith(nested, QByteArray()) >= 0);
    // ... and is refused with it.
    QVERIFY(openWith(nested, InputWhitelist::forUrl(nested)) < 0);
}

QTEST_APPLESS_MAIN(TestInputWhitelist)
#include "tst_InputWhitelist.moc"

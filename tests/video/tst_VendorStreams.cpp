#include "fakes/FakeEchdServer.h"
#include "fakes/FakeTrassirServer.h"
#include "fakes/RtspTestServer.h"
#include "protocols/Echd.h"
#include "protocols/Trassir.h"
#include "video/DecoderTestSupport.h"
#include "video/StreamDecoder.h"

#include <QtTest>

namespace {

using namespace DecoderTestSupport;

constexpr int kPlayTimeoutMs = 30000;
constexpr int kSettleMs = 1500; // long enough for a second command to show

DeviceInfo trassirDevice(const FakeTrassirServer &fake, const RtspTestServer &rtsp, bool trust)
{
    DeviceInfo device;
    device.vendor = QStringLiteral("trassir_server");
    device.host = QStringLiteral("127.0.0.1");
    device.httpPort = fake.port();
    device.rtspPort = rtsp.port();
    device.user = fake.user;
    device.password = fake.password;
    device.trustSelfSigned = trust;
    return device;
}

} // namespace

// The stream decoder opening the vendors' pseudo-addresses, with fake
// TRASSIR and ЕЦХД servers that name mounts of a real RTSP server: live
// video, the self-signed hint on the tile's status, the archive play
// command sent once the input is open, and an ЕЦХД channel.
class TestVendorStreams : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void trassirLive();
    void trassirUntrustedCertificate();
    void trassirArchivePlayCommand();
    void echdLive();

private:
    RtspTestServer rtsp;
    FakeTrassirServer trassir;
};

void TestVendorStreams::initTestCase()
{
    StreamLog::init(false);
    QString why;
    if (!trassir.start(&why))
        QSKIP(qPrintable(why));
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    StreamDecoder::setBackoffWaitForTest(&fastBackoff);
}

void TestVendorStreams::cleanupTestCase()
{
    StreamDecoder::setBackoffWaitForTest(nullptr);
}

void TestVendorStreams::trassirLive()
{
    auto decoder = makeDecoder(Trassir::liveUrl(trassirDevice(trassir, rtsp, true), 1, true));
    QTRY_VERIFY_WITH_TIMEOUT(decoder->frameSeq > 0, kPlayTimeoutMs);
    QCOMPARE(decoder->statusText(), QStringLiteral("H.264 640x360 CPU"));
    const QString log = streamLogText();
    // The log names the pseudo-address, never the token's address or the sid.
    QVERIFY(log.contains(QStringLiteral("trassir://operator:***@127.0.0.1")));
    QVERIFY(!log.contains(QStringLiteral("sid-")));
    QVERIFY(!log.contains(trassir.password));
}

void TestVendorStreams::trassirUntrustedCertificate()
{
    auto decoder = makeDecoder(Trassir::liveUrl(trassirDevice(trassir, rtsp, false), 1, true));
    QTRY_VERIFY_WITH_TIMEOUT(decoder->failures >= 1, kPlayTimeoutMs);
    const QString status = decoder->statusText();
    QVERIFY2(status.startsWith(QStringLiteral("TRASSIR SDK недоступен (")) &&
                 status.contains(QStringLiteral("самоподписанный сертификат — включите "
                                                "«Доверять сертификату сервера»")),
             qPrintable(status));
    QCOMPARE(decoder->frameSeq.load(), quint64(0));
}

void TestVendorStreams::trassirArchivePlayCommand()
{
    trassir.sdk().clearLog();
    const QDateTime from = QDateTime::currentDateTime().addSecs(-3600);
    auto decoder = makeDecoder(
        Trassir::archiveUrl(trassirDevice(trassir, rtsp, true), 1, from, from.addSecs(600)));
    QTRY_VERIFY_WITH_TIMEOUT(decoder->frameSeq > 0, kPlayTimeoutMs);
    QTest::qWait(kSettleMs);
    const auto sent = trassir.sdk().requests(QStringLiteral("/archive_command"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].item(QStringLiteral("command")), QStringLiteral("play"));
    QCOMPARE(sent[0].item(QStringLiteral("start")), QString::number(from.toSecsSinceEpoch()));
    QCOMPARE(sent[0].item(QStringLiteral("token")), QStringLiteral("h264"));
    QCOMPARE(
        trassir.sdk().requests(QStringLiteral("/get_video")).at(0).item(QStringLiteral("stream")),
        QStringLiteral("archive_main"));
}

void TestVendorStreams::echdLive()
{
    FakeEchdServer echd;
    echd.cameras = {{QStringLiteral("cam-7"), 1, QStringLiteral("Вход"),
                     rtsp.url(QStringLiteral("/h264")), QString()}};
    QVERIFY(echd.listen(FakeHttpServer::Auth::Digest, QStringLiteral("operator"),
                        QStringLiteral("p@ss:w/rd")));
    DeviceInfo device;
    device.vendor = QStringLiteral("echd");
    device.host = QStringLiteral("127.0.0.1");
    device.httpPort = echd.port();
    device.user = QStringLiteral("operator");
    device.password = QStringLiteral("p@ss:w/rd");
    auto decoder = makeDecoder(Echd::liveUrl(device, 1, true));
    QTRY_VERIFY_WITH_TIMEOUT(decoder->frameSeq > 0, kPlayTimeoutMs);
    QCOMPARE(decoder->statusText(), QStringLiteral("H.264 640x360 CPU"));
}

QTEST_GUILESS_MAIN(TestVendorStreams)
#include "tst_VendorStreams.moc"

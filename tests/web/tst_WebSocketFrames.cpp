// A stream's WebSocket as RFC 6455 has it, through the real server on a
// stream that waits for its camera: ping against Qt's own client, the close
// and each protocol fault in frames written by hand.

#include "web/BrowserFrames.h"
#include "web/RawHttp.h"
#include "web/WebFixture.h"
#include "web/WebSocket.h"
#include "web/WsClient.h"
#include "web/WsFrames.h"

#include <QTest>
#include <QtEndian>

#include <memory>

using WsFrames::client;
using WsFrames::code;

namespace {

// A ping's payload that tells the pings of a flood apart.
QByteArray numbered(quint32 number)
{
    QByteArray payload(WebSocket::kControlPayloadMax, 'p');
    qToBigEndian(number, reinterpret_cast<uchar *>(payload.data()));
    return payload;
}

QByteArray serverPong(const QByteArray &payload)
{
    return WebSocket::wsFrame(WebSocket::Pong, payload);
}

} // namespace

class tst_WebSocketFrames : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { WebFixture::setUpSuite(); }

    void init()
    {
        stand = std::make_unique<WebFixture::Stand>();
        stand->addUser(QStringLiteral("anna"), QStringLiteral("operator"), QStringLiteral("pw"));
        QVERIFY(stand->start());
        cookie = stand->login(QStringLiteral("anna"), QStringLiteral("pw"));
        QVERIFY(!cookie.isEmpty());
        target = "/api/ws/live?cam=" + stand->deadCamera();
    }
    void cleanup() { stand.reset(); }

    // Qt's client pings, as proxies and clients do to keep a connection:
    // each ping gets its pong with the same payload, and the stream goes on.
    void pingIsAnswered()
    {
        WsClient ws;
        QList<QByteArray> pongs;
        connect(&ws.socket, &QWebSocket::pong,
                [&](quint64, const QByteArray &payload) { pongs.append(payload); });
        ws.open(stand->port(), target, cookie);
        QVERIFY(RawHttp::waitUntil(
            [&] { return ws.socket.state() == QAbstractSocket::ConnectedState; }));
        const QList<QByteArray> payloads{"heartbeat", QByteArray(),
                                         QByteArray(WebSocket::kControlPayloadMax, 'p')};
        for (const QByteArray &payload : payloads) {
            ws.socket.ping(payload);
            QVERIFY(RawHttp::waitUntil([&] { return !pongs.isEmpty() || ws.closed; }));
            QCOMPARE(pongs.takeFirst(), payload);
        }
        QVERIFY(!ws.closed);
    }

    // The close code a client sends comes back in the server's close, and
    // a close without one is answered without one. (Qt's client reports the
    // code it sent itself, whatever comes back: the browser suites read the
    // code from chromium.)
    void closeCodeIsEchoed_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("code");
        QTest::newRow("none") << QByteArray() << 0;
        QTest::newRow("normal") << code(1000) << 1000;
        QTest::newRow("going away, with a reason") << code(1001) + "пока" << 1001;
        QTest::newRow("policy") << code(1008) << 1008;
        QTest::newRow("the application's own") << code(4000) << 4000;
    }
    void closeCodeIsEchoed()
    {
        QFETCH(QByteArray, payload);
        QFETCH(int, code);
        auto raw = RawHttp::openWebSocket(stand->port(), target, cookie);
        QVERIFY(raw->received.startsWith("HTTP/1.1 101 "));
        raw->received.clear();
        raw->socket.write(client(0x88, payload));
        QVERIFY(raw->closed());
        QCOMPARE(raw->received, WsFrames::serverClose(code));
    }

    // A frame that breaks the protocol ends the connection with a close
    // that says why, and nothing else.
    void protocolFaults_data()
    {
        QTest::addColumn<QByteArray>("frames");
        QTest::addColumn<int>("code");
        for (int bit : {0x40, 0x20, 0x10})
            QTest::addRow("reserved bit %02x", bit) << client(0x82 | bit, "x") << 1002;
        for (int opcode : {3, 7, 0xB, 0xF})
            QTest::addRow("reserved opcode %x", opcode) << client(0x80 | opcode, "x") << 1002;
        QTest::newRow("ping of 126 bytes") << client(0x89, QByteArray(126, 'p')) << 1002;
        QTest::newRow("close of 126 bytes")
            << client(0x88, code(1000) + QByteArray(124, 'r')) << 1002;
        QTest::newRow("fragmented ping") << client(0x09, "a") + client(0x80, "b") << 1002;
        QTest::newRow("continuation without a message") << client(0x80, "c") << 1002;
        QTest::newRow("new message within one") << client(0x01, "a") + client(0x82, "b") << 1002;
        QTest::newRow("unmasked") << client(0x89, "x", false) << 1002;
        QTest::newRow("close of one byte") << client(0x88, "\x03") << 1002;
        for (int invalid : {999, 1005, 1006, 1015, 2000, 5000})
            QTest::addRow("close %d", invalid) << client(0x88, code(invalid)) << 1002;
        QTest::newRow("close reason not UTF-8") << client(0x88, code(1000) + "\xFF") << 1007;
        QTest::newRow("text not UTF-8") << client(0x81, "caf\xE9") << 1007;
        QTest::newRow("text with an overlong form") << client(0x81, "\xC0\xAF") << 1007;
        QTest::newRow("text with a surrogate") << client(0x81, "\xED\xA0\x80") << 1007;
        QTest::newRow("text past U+10FFFF") << client(0x81, "\xF4\x90\x80\x80") << 1007;
        QTest::newRow("text not UTF-8 across fragments")
            << client(0x01, "\xCE\xBA\xE1") + client(0x00, "\xBD") + client(0x80, "\xB9\xFF")
            << 1007;
        QTest::newRow("text not UTF-8 after a ping between fragments")
            << client(0x01, "\xE2\x82") + client(0x89, "p") + client(0x80, "\x28") << 1007;
        QTest::newRow("text ending inside a character")
            << client(0x01, "ok") + client(0x80, "\xF0\x9F\x98") << 1007;
        QTest::newRow("message past 64 KiB") << client(0x82, QByteArray(65537, 'm')) << 1009;
    }
    void protocolFaults()
    {
        QFETCH(QByteArray, frames);
        QFETCH(int, code);
        auto raw = RawHttp::openWebSocket(stand->port(), target, cookie);
        QVERIFY(raw->received.startsWith("HTTP/1.1 101 "));
        raw->received.clear();
        raw->socket.write(frames);
        QVERIFY(raw->closed());
        QCOMPARE(raw->received, WsFrames::serverClose(code));
    }

    // What a browser may send keeps the stream: a fragmented message with
    // a ping between its frames (answered), a pong, a text message.
    void allowedFramesKeepTheStream()
    {
        auto raw = RawHttp::openWebSocket(stand->port(), target, cookie);
        QVERIFY(raw->received.startsWith("HTTP/1.1 101 "));
        raw->received.clear();
        raw->socket.write(client(0x02, "ab") + client(0x89, "between") + client(0x00, "c") +
                          client(0x80, "d") + client(0x8A, "unasked") + client(0x81, "text"));
        QVERIFY(RawHttp::waitUntil([&] { return !raw->received.isEmpty(); }));
        QTest::qWait(200); // nothing else is coming
        QCOMPARE(raw->received, serverPong("between"));
        QCOMPARE(raw->socket.state(), QAbstractSocket::ConnectedState);
    }

    // A text's character may be split between its fragments, and a binary
    // message is not text: each keeps the stream, and the ping after it is
    // answered.
    void messagesThatKeepTheStream_data()
    {
        QTest::addColumn<QByteArray>("frames");
        QTest::newRow("three-byte character over two fragments")
            << client(0x01, "\xE2\x82") + client(0x80, "\xAC");
        QTest::newRow("four-byte character over three fragments, a ping between")
            << client(0x01, "a\xF0") + client(0x00, "\x9F\x98") + client(0x89, "between") +
                   client(0x80, QByteArray("\x80") + 'b');
        QTest::newRow("empty fragments around a character")
            << client(0x01, QByteArray()) + client(0x00, "\xD0\x9F") + client(0x80, QByteArray());
        QTest::newRow("binary that is no UTF-8")
            << client(0x82, "\xFF\xFE") + client(0x02, "\xED\xA0") + client(0x80, "\x80");
        QTest::newRow("text after a binary cut in a character")
            << client(0x82, "\xE2\x82") + client(0x81, "\xE2\x82\xAC");
    }
    void messagesThatKeepTheStream()
    {
        QFETCH(QByteArray, frames);
        auto raw = RawHttp::openWebSocket(stand->port(), target, cookie);
        QVERIFY(raw->received.startsWith("HTTP/1.1 101 "));
        raw->received.clear();
        raw->socket.write(frames + client(0x89, "after"));
        const QByteArray pong = serverPong("after");
        QVERIFY(RawHttp::waitUntil([&] {
            return raw->received.endsWith(pong) ||
                   raw->socket.state() == QAbstractSocket::UnconnectedState;
        }));
        QVERIFY2(raw->received.endsWith(pong), raw->received.toHex().constData());
        QCOMPARE(raw->socket.state(), QAbstractSocket::ConnectedState);
    }

    // A flood of pings from a client that reads nothing: the pongs never
    // pile up in the server (a turn answers only its last ping, and none is
    // queued while the output is full), and once the client reads again the
    // last ping is answered.
    void pingFloodIsBounded()
    {
        auto raw = RawHttp::openWebSocket(stand->port(), target, cookie);
        QVERIFY(raw->received.startsWith("HTTP/1.1 101 "));
        raw->received.clear();
        raw->reading = false;
        raw->socket.setReadBufferSize(4096);
        QTcpSocket *side = stand->serverSide(raw->socket);
        QVERIFY(side);

        constexpr int kPingsPerWrite = 8000; // about 1 MB
        constexpr int kWrites = 24;
        const QByteArray pongFrame = serverPong(numbered(0));
        qint64 most = 0;
        quint32 number = 0;
        for (int write = 0; write < kWrites; ++write) {
            QByteArray burst;
            for (int i = 0; i < kPingsPerWrite; ++i)
                burst += client(0x89, numbered(++number));
            raw->socket.write(burst);
            QVERIFY2(RawHttp::waitUntil([&] {
                         most = qMax(most, side->bytesToWrite());
                         return raw->socket.bytesToWrite() == 0;
                     }),
                     "the server stopped taking the pings");
        }
        QVERIFY2(most <= BrowserFrames::kPongBacklogBytes + pongFrame.size(),
                 QByteArray::number(most).constData());

        raw->reading = true;
        raw->socket.setReadBufferSize(0);
        raw->received += raw->socket.readAll();
        const QByteArray last = serverPong(numbered(number));
        QVERIFY(RawHttp::waitUntil([&] { return raw->received.endsWith(last); }));
        QCOMPARE(raw->received.size() % pongFrame.size(), 0);
        QCOMPARE(raw->socket.state(), QAbstractSocket::ConnectedState);
    }

private:
    std::unique_ptr<WebFixture::Stand> stand;
    QByteArray cookie;
    QByteArray target;
};

QTEST_GUILESS_MAIN(tst_WebSocketFrames)
#include "tst_WebSocketFrames.moc"

#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A loopback relay in front of an RTSP server, for timing clients over RTSP
// with interleaved (TCP) transport: it notes when a client connects and when
// the last RTP packet of the first H.264 key frame (IDR) on channel 0 has
// passed to it, so that a client's first picture can be timed from the
// arrival of what it needs, the same way for every client. One client at a
// time; each new connection starts a new measurement.
//
// GUI thread; the relay runs in the event loop, which the caller keeps
// turning while a client plays.
class RtspTap : public QObject {
public:
    RtspTap(quint16 serverPort, QObject *parent = nullptr);

    bool listen();
    quint16 port() const { return server.serverPort(); }

    // Milliseconds on the tap's clock (see now); -1 until it happened.
    qint64 connectedMs() const { return connected; }
    qint64 keyFrameMs() const { return keyFrame; }
    qint64 now() const { return clock.elapsed(); }

private:
    void accept();
    void fromServer();
    // Walks the relayed server bytes: RTSP replies are skipped, interleaved
    // frames ('$', channel, length) are looked into.
    void scan();
    void lookAt(const QByteArray &rtp);

    QTcpServer server;
    const quint16 serverPort;
    QTcpSocket *client = nullptr;
    QTcpSocket *upstream = nullptr;
    QByteArray pending; // server bytes not yet scanned
    bool inKeyFrame = false;
    qint64 connected = -1;
    qint64 keyFrame = -1;
    QElapsedTimer clock;
};

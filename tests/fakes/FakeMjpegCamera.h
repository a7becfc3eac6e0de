#pragma once

#include "fakes/FakeHttpServer.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QVector>

#include <functional>

// An MJPEG-over-HTTP camera's web side for audio tests: HTML pages, a WAV
// audio answer and multipart audio answers (typed or with a binary part
// header), on a FakeHttpServer. Every answer is finite and closes its
// connection, so a reader sees the sound end after the given samples; the
// live port adds endless, paced MJPEG video and sound.
// Test thread only; the code under test must run on another thread.
class FakeMjpegCamera
{
public:
    FakeMjpegCamera();
    bool listen() { return m_http.listen(); }
    FakeHttpServer &http() { return m_http; }
    // "http://[user:password@]127.0.0.1:<port><path>".
    QString url(const QString &path, const QString &user = QString(), const QString &password = QString()) const;

    void page(const QString &path, const QByteArray &html);
    // A WAV stream: PCM 16-bit mono at rate; dataSize is written in the
    // "data" chunk's size field as cameras do for endless streams.
    void wav(const QString &path, int rate, const QVector<qint16> &samples, quint32 dataSize);
    // Multipart audio, each part partSamples long, encoded as mu-law with
    // the given Content-Type.
    void multipartMulaw(const QString &path, const QByteArray &contentType, const QVector<qint16> &samples,
                        int partSamples);
    // Multipart parts without Content-Type: a 16-byte binary header holding
    // the payload length at offset 12, then little-endian 16-bit samples.
    void multipartBinary(const QString &path, const QVector<qint16> &samples, int partSamples);

    // A sine tone of amplitude at frequency, count samples at rate.
    static QVector<qint16> tone(int rate, int count, int frequency, int amplitude);
    static quint8 toMulaw(qint16 sample);

    // The camera as a live stream source: a second port whose live paths
    // stream in real time until the client hangs up, and which relays every
    // other request to http(), so pages and answers set up there are found
    // at the same address as the live video. Live answers need no login.
    bool listenLive();
    // The live port at a chosen loopback address and port (a camera at its
    // own host, on the port a probe looks at).
    bool listenLive(const QHostAddress &address, quint16 port);
    // "http://<live address>:<live port><path>".
    QString liveUrl(const QString &path) const;
    // MJPEG video, multipart/x-mixed-replace of JPEG pictures of size at fps.
    // False when no picture could be encoded.
    bool liveMjpeg(const QString &path, int fps, int width, int height);
    // An endless sine tone as 16-bit mono PCM at rate: a WAV stream whose
    // "data" size is the largest 32-bit value, or multipart mu-law parts of
    // partSamples with the given Content-Type.
    void liveWav(const QString &path, int rate, int frequency, int amplitude);
    void liveMulaw(const QString &path, const QByteArray &contentType, int rate, int frequency,
                   int amplitude, int partSamples);
    // Connections that a live path has accepted so far.
    int liveConnections(const QString &path) const { return m_liveConnections.value(path); }

private:
    // Bytes of a live answer that are due elapsedUs after it started; made
    // afresh for every connection.
    using LiveChunks = std::function<QByteArray(qint64 elapsedUs)>;
    struct LiveRoute {
        QByteArray contentType;
        std::function<LiveChunks()> start;
    };

    void onLiveConnection();
    void serveLive(QTcpSocket *client, const LiveRoute &route);
    void relay(QTcpSocket *client, const QByteArray &request);

    FakeHttpServer m_http;
    QTcpServer m_live;
    QHash<QString, LiveRoute> m_liveRoutes;
    QHash<QString, int> m_liveConnections;
};

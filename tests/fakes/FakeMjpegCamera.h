#pragma once

#include "fakes/FakeHttpServer.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// An MJPEG-over-HTTP camera's web side for audio tests: HTML pages, a WAV
// audio answer and multipart audio answers (typed or with a binary part
// header), on a FakeHttpServer. Every answer is finite and closes its
// connection, so a reader sees the sound end after the given samples.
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

private:
    FakeHttpServer m_http;
};

#include "fakes/FakeMjpegCamera.h"

#include <QtEndian>
#include <QUrl>

#include <cmath>

namespace {

constexpr int kBinaryHeader = 16;
constexpr int kBinaryLengthAt = 12;
constexpr int kMulawBias = 0x84;
constexpr int kMulawClip = 32635;

void putLe32(QByteArray *bytes, quint32 value)
{
    char b[4];
    qToLittleEndian(value, b);
    bytes->append(b, 4);
}

void putLe16(QByteArray *bytes, quint16 value)
{
    char b[2];
    qToLittleEndian(value, b);
    bytes->append(b, 2);
}

QByteArray multipart(const QVector<QByteArray> &parts, const QByteArray &contentType)
{
    QByteArray body;
    for (const QByteArray &part : parts) {
        body += "--audioboundary\r\n";
        if (!contentType.isEmpty())
            body += "Content-Type: " + contentType + "\r\n";
        body += "Content-Length: " + QByteArray::number(part.size()) + "\r\n\r\n";
        body += part + "\r\n";
    }
    return body;
}

} // namespace

FakeMjpegCamera::FakeMjpegCamera() = default;

QString FakeMjpegCamera::url(const QString &path, const QString &user, const QString &password) const
{
    QUrl url(m_http.url(path));
    if (!user.isEmpty()) {
        url.setUserName(user);
        url.setPassword(password);
    }
    return url.toString();
}

void FakeMjpegCamera::page(const QString &path, const QByteArray &html)
{
    m_http.route("", path, [html](const FakeHttpServer::Request &) {
        return FakeHttpServer::text(200, html, "text/html");
    });
}

void FakeMjpegCamera::wav(const QString &path, int rate, const QVector<qint16> &samples, quint32 dataSize)
{
    QByteArray body = "RIFF";
    putLe32(&body, 0xFFFFFFFFu);
    body += "WAVEfmt ";
    putLe32(&body, 16);
    putLe16(&body, 1);
    putLe16(&body, 1);
    putLe32(&body, quint32(rate));
    putLe32(&body, quint32(rate * 2));
    putLe16(&body, 2);
    putLe16(&body, 16);
    body += "data";
    putLe32(&body, dataSize);
    for (const qint16 s : samples)
        putLe16(&body, quint16(s));
    m_http.route("", path, [body](const FakeHttpServer::Request &) {
        return FakeHttpServer::text(200, body, "audio/wav");
    });
}

void FakeMjpegCamera::multipartMulaw(const QString &path, const QByteArray &contentType,
                                     const QVector<qint16> &samples, int partSamples)
{
    QVector<QByteArray> parts;
    for (int i = 0; i < samples.size(); i += partSamples) {
        QByteArray part;
        for (int j = i; j < std::min<int>(i + partSamples, samples.size()); ++j)
            part.append(char(toMulaw(samples[j])));
        parts << part;
    }
    const QByteArray body = multipart(parts, contentType);
    m_http.route("", path, [body](const FakeHttpServer::Request &) {
        return FakeHttpServer::text(200, body, "multipart/x-mixed-replace; boundary=audioboundary");
    });
}

void FakeMjpegCamera::multipartBinary(const QString &path, const QVector<qint16> &samples, int partSamples)
{
    QVector<QByteArray> parts;
    for (int i = 0; i < samples.size(); i += partSamples) {
        QByteArray payload;
        for (int j = i; j < std::min<int>(i + partSamples, samples.size()); ++j)
            putLe16(&payload, quint16(samples[j]));
        QByteArray part(kBinaryLengthAt, '\0');
        part[0] = 0x01; // a frame marker, not length-like
        putLe32(&part, quint32(payload.size()));
        Q_ASSERT(part.size() == kBinaryHeader);
        parts << part + payload;
    }
    const QByteArray body = multipart(parts, QByteArray());
    m_http.route("", path, [body](const FakeHttpServer::Request &) {
        return FakeHttpServer::text(200, body, "multipart/x-mixed-replace; boundary=audioboundary");
    });
}

QVector<qint16> FakeMjpegCamera::tone(int rate, int count, int frequency, int amplitude)
{
    QVector<qint16> samples(count);
    for (int i = 0; i < count; ++i)
        samples[i] = qint16(std::lround(amplitude * std::sin(2 * M_PI * frequency * i / double(rate))));
    return samples;
}

quint8 FakeMjpegCamera::toMulaw(qint16 sample)
{
    int value = sample;
    const int sign = value < 0 ? 0x80 : 0;
    if (value < 0)
        value = -value;
    value = std::min(value, kMulawClip) + kMulawBias;
    int exponent = 7;
    for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1)
        --exponent;
    const int mantissa = (value >> (exponent + 3)) & 0x0F;
    return quint8(~(sign | exponent << 4 | mantissa));
}

#include "fakes/FakeMjpegCamera.h"

#include <QBuffer>
#include <QHostAddress>
#include <QImage>
#include <QPainter>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <QUrl>

#include <cmath>
#include <memory>

namespace {

constexpr int kBinaryHeader = 16;
constexpr int kBinaryLengthAt = 12;
constexpr int kMulawBias = 0x84;
constexpr int kMulawClip = 32635;

constexpr qint64 kUsPerSecond = 1000000;
constexpr int kMaxRequestBytes = 64 * 1024;
constexpr int kJpegQuality = 80;
const QByteArray kHeaderEnd = QByteArrayLiteral("\r\n\r\n");
const QByteArray kFrameBoundary = QByteArrayLiteral("frame");

// The n-th sample of an endless sine tone, so that a stream cut into chunks
// stays continuous.
qint16 toneSample(qint64 n, int rate, int frequency, int amplitude)
{
    return qint16(std::lround(amplitude * std::sin(2 * M_PI * frequency * double(n) / rate)));
}

// The path of a request's target, without the query, decoded.
QString requestPath(const QByteArray &head)
{
    const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
    if (words.size() < 2)
        return QString();
    QByteArray target = words.at(1);
    const int query = target.indexOf('?');
    if (query >= 0)
        target.truncate(query);
    return QUrl::fromPercentEncoding(target);
}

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

bool FakeMjpegCamera::listenLive()
{
    return listenLive(QHostAddress::LocalHost, 0);
}

bool FakeMjpegCamera::listenLive(const QHostAddress &address, quint16 port)
{
    QObject::connect(&m_live, &QTcpServer::newConnection, &m_live, [this] { onLiveConnection(); });
    return m_live.listen(address, port);
}

QString FakeMjpegCamera::liveUrl(const QString &path) const
{
    return QStringLiteral("http://%1:%2%3")
        .arg(m_live.serverAddress().toString(), QString::number(m_live.serverPort()), path);
}

bool FakeMjpegCamera::liveMjpeg(const QString &path, int fps, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    {
        QPainter painter(&image);
        painter.fillRect(0, 0, width / 2, height / 2, Qt::yellow); // not flat: a real picture to decode
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPG", kJpegQuality) || jpeg.isEmpty())
        return false;
    const QByteArray part = "--" + kFrameBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                            QByteArray::number(jpeg.size()) + "\r\n\r\n" + jpeg + "\r\n";
    LiveRoute route;
    route.contentType = "multipart/x-mixed-replace; boundary=" + kFrameBoundary;
    route.start = [part, fps] {
        return LiveChunks([part, fps, sent = qint64(0)](qint64 elapsedUs) mutable {
            QByteArray out;
            for (const qint64 due = elapsedUs * fps / kUsPerSecond + 1; sent < due; ++sent)
                out += part;
            return out;
        });
    };
    m_liveRoutes.insert(path, route);
    return true;
}

void FakeMjpegCamera::liveWav(const QString &path, int rate, int frequency, int amplitude)
{
    QByteArray header = "RIFF";
    putLe32(&header, 0xFFFFFFFFu);
    header += "WAVEfmt ";
    putLe32(&header, 16);
    putLe16(&header, 1);
    putLe16(&header, 1);
    putLe32(&header, quint32(rate));
    putLe32(&header, quint32(rate * 2));
    putLe16(&header, 2);
    putLe16(&header, 16);
    header += "data";
    putLe32(&header, 0xFFFFFFFFu);
    LiveRoute route;
    route.contentType = "audio/wav";
    route.start = [header, rate, frequency, amplitude] {
        return LiveChunks([=, sent = qint64(-1)](qint64 elapsedUs) mutable {
            QByteArray out;
            if (sent < 0) {
                out = header;
                sent = 0;
            }
            for (const qint64 due = elapsedUs * rate / kUsPerSecond; sent < due; ++sent)
                putLe16(&out, quint16(toneSample(sent, rate, frequency, amplitude)));
            return out;
        });
    };
    m_liveRoutes.insert(path, route);
}

void FakeMjpegCamera::liveMulaw(const QString &path, const QByteArray &contentType, int rate,
                                int frequency, int amplitude, int partSamples)
{
    LiveRoute route;
    route.contentType = "multipart/x-mixed-replace; boundary=audioboundary";
    route.start = [=] {
        return LiveChunks([=, sent = qint64(0)](qint64 elapsedUs) mutable {
            QVector<QByteArray> parts;
            const qint64 due = elapsedUs * rate / kUsPerSecond / partSamples + 1;
            for (qint64 p = sent / partSamples; p < due; ++p) {
                QByteArray part;
                for (int i = 0; i < partSamples; ++i, ++sent)
                    part.append(char(toMulaw(toneSample(sent, rate, frequency, amplitude))));
                parts << part;
            }
            return multipart(parts, contentType);
        });
    };
    m_liveRoutes.insert(path, route);
}

void FakeMjpegCamera::onLiveConnection()
{
    while (QTcpSocket *client = m_live.nextPendingConnection()) {
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        auto head = std::make_shared<QByteArray>();
        auto reading = std::make_shared<QMetaObject::Connection>();
        *reading = QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, head, reading] {
            head->append(client->readAll());
            if (head->size() > kMaxRequestBytes) {
                client->abort();
                return;
            }
            if (!head->contains(kHeaderEnd))
                return;
            QObject::disconnect(*reading);
            const QString path = requestPath(*head);
            const auto route = m_liveRoutes.constFind(path);
            if (route == m_liveRoutes.constEnd()) {
                relay(client, *head);
                return;
            }
            ++m_liveConnections[path];
            serveLive(client, *route);
        });
    }
}

void FakeMjpegCamera::serveLive(QTcpSocket *client, const LiveRoute &route)
{
    FakeHttpServer::Streamed answer;
    answer.chunks = [chunks = route.start()](qint64 elapsedUs, bool *) mutable {
        return chunks(elapsedUs);
    };
    FakeHttpServer::pace(client,
                         "HTTP/1.1 200 OK\r\nContent-Type: " + route.contentType +
                             "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n",
                         std::move(answer));
}

// One request, passed through to the plain server and its answer back; the
// plain server closes after answering, and so does the relay.
void FakeMjpegCamera::relay(QTcpSocket *client, const QByteArray &request)
{
    auto *upstream = new QTcpSocket(client);
    QObject::connect(upstream, &QTcpSocket::connected, upstream, [upstream, request] { upstream->write(request); });
    QObject::connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
    QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
    QObject::connect(upstream, &QTcpSocket::disconnected, client, [client, upstream] {
        client->write(upstream->readAll());
        client->disconnectFromHost();
    });
    QObject::connect(upstream, &QAbstractSocket::errorOccurred, client, [client](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            client->abort();
    });
    upstream->connectToHost(QHostAddress::LocalHost, m_http.port());
}

#include "fakes/FakeXmeyeRecorder.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

constexpr int kHeaderSize = 20;
constexpr quint32 kMaxBody = 16 * 1024 * 1024;
constexpr qint64 kWriteAhead = 256 * 1024; // media kept queued in the socket
constexpr int kAudioBytes = 160;
constexpr int kWrongPassword = 203;
const char kTimeFmt[] = "yyyy-MM-dd HH:mm:ss";
const QByteArray kGarbage("\x12\x00\x00\x01\xFB\x34\x00\x00", 8);

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + QByteArray("\n\0", 2);
}

} // namespace

struct FakeXmeyeRecorder::Peer {
    QPointer<QTcpSocket> socket;
    int index = 0;
    QByteArray in;
    bool streaming = false;
    int mediaPos = 0;
    int cut = 0;
    QByteArray drip; // a reply still being sent byte by byte
};

FakeXmeyeRecorder::FakeXmeyeRecorder(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeXmeyeRecorder::accept);
}

FakeXmeyeRecorder::~FakeXmeyeRecorder()
{
    for (Peer *peer : qAsConst(m_peers)) {
        if (peer->socket)
            peer->socket->abort();
        delete peer;
    }
}

bool FakeXmeyeRecorder::listen(const QHostAddress &host, quint16 port)
{
    return m_server.listen(host, port);
}

QVector<FakeXmeyeRecorder::Message> FakeXmeyeRecorder::messages(quint16 id) const
{
    QVector<Message> found;
    for (const Message &message : m_messages) {
        if (message.id == id)
            found.append(message);
    }
    return found;
}

int FakeXmeyeRecorder::openConnections() const
{
    int open = 0;
    for (const Peer *peer : m_peers) {
        if (peer->socket && peer->socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    }
    return open;
}

QByteArray FakeXmeyeRecorder::packet(quint16 id, const QByteArray &body, quint32 session)
{
    QByteArray bytes(kHeaderSize, '\0');
    auto *header = reinterpret_cast<uchar *>(bytes.data());
    header[0] = 0xFF;
    header[1] = 0x01;
    qToLittleEndian<quint32>(session, header + 4);
    qToLittleEndian<quint16>(id, header + 14);
    qToLittleEndian<quint32>(quint32(body.size()), header + 16);
    return bytes + body;
}

void FakeXmeyeRecorder::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *peer = new Peer;
        peer->socket = socket;
        peer->index = m_connections++;
        m_peers.append(peer);
        connect(socket, &QTcpSocket::readyRead, this, [this, peer] { readFrom(peer); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, peer] { pump(peer); });
    }
}

void FakeXmeyeRecorder::readFrom(Peer *peer)
{
    if (!peer->socket)
        return;
    peer->in += peer->socket->readAll();
    while (peer->in.size() >= kHeaderSize) {
        const auto *header = reinterpret_cast<const uchar *>(peer->in.constData());
        const quint32 length = qFromLittleEndian<quint32>(header + 16);
        if (peer->in.size() < kHeaderSize + int(length))
            return;
        Message message;
        message.connection = peer->index;
        message.session = qFromLittleEndian<quint32>(header + 4);
        message.sequence = qFromLittleEndian<quint32>(header + 8);
        message.id = qFromLittleEndian<quint16>(header + 14);
        message.body = peer->in.mid(kHeaderSize, int(length));
        QByteArray text = message.body;
        while (text.endsWith('\0') || text.endsWith('\n'))
            text.chop(1);
        message.json = QJsonDocument::fromJson(text).object();
        peer->in.remove(0, kHeaderSize + int(length));
        m_messages.append(message);
        emit received(message);
        handle(peer, message);
    }
}

void FakeXmeyeRecorder::handle(Peer *peer, const Message &message)
{
    const QJsonObject &request = message.json;
    switch (message.id) {
    case 1000: {
        const bool match = request.value(QStringLiteral("UserName")).toString() == user &&
                           request.value(QStringLiteral("PassWord")).toString() == passwordHash;
        QJsonObject answer = loginFacts;
        answer.insert(QStringLiteral("Ret"), match ? loginRet : kWrongPassword);
        if (match) {
            answer.insert(QStringLiteral("SessionID"), sessionId);
            if (!aliveInterval.isUndefined())
                answer.insert(QStringLiteral("AliveInterval"), aliveInterval);
        }
        reply(peer, 1001, answer);
        break;
    }
    case 1020:
        reply(peer, 1021,
              {{QStringLiteral("Ret"), systemInfoRet}, {QStringLiteral("SystemInfo"), systemInfo}});
        break;
    case 1048:
        reply(peer, 1049,
              {{QStringLiteral("Ret"), titleRet}, {QStringLiteral("ChannelTitle"), titles}});
        break;
    case 1440:
        reply(peer, 1441,
              {{QStringLiteral("Ret"), fileQueryRet},
               {QStringLiteral("OPFileQuery"),
                fileList(request.value(QStringLiteral("OPFileQuery")).toObject())}});
        break;
    case 1424: {
        const QString mode = request.value(QStringLiteral("OPPlayBack"))
                                 .toObject()
                                 .value(QStringLiteral("Parameter"))
                                 .toObject()
                                 .value(QStringLiteral("PlayMode"))
                                 .toString();
        const int ret =
            mode == QLatin1String("ByTime") ? (acceptByTime ? 100 : 103) : claimByNameRet;
        reply(peer, 1425, {{QStringLiteral("Ret"), ret}});
        break;
    }
    case 1420:
        if (request.value(QStringLiteral("OPPlayBack"))
                .toObject()
                .value(QStringLiteral("Action")) == QLatin1String("Start"))
            startMedia(peer);
        break;
    default:
        break; // keep-alives and Stop are only logged
    }
}

void FakeXmeyeRecorder::reply(Peer *peer, quint16 id, QJsonObject object)
{
    if (replyDelayMs > 0) {
        QPointer<QTcpSocket> socket = peer->socket;
        QTimer::singleShot(replyDelayMs, this, [this, peer, socket, id, object] {
            if (socket)
                send(peer, id, object);
        });
        return;
    }
    send(peer, id, object);
}

void FakeXmeyeRecorder::send(Peer *peer, quint16 id, const QJsonObject &object)
{
    QTcpSocket *socket = peer->socket;
    if (!socket)
        return;
    QByteArray body = compact(object);
    if (padReplyTo > body.size())
        body.append(QByteArray(padReplyTo - body.size(), '\0'));
    const Fault now = faultOn == quint16(id - 1) ? fault : Fault::None;
    QByteArray bytes = packet(id, body);
    switch (now) {
    case Fault::None:
        break;
    case Fault::Silence:
        return;
    case Fault::PartialHeader:
        socket->write(bytes.left(7));
        return;
    case Fault::BadFirstByte:
        bytes[0] = '\x00';
        break;
    case Fault::Oversize:
        qToLittleEndian<quint32>(kMaxBody + 1, reinterpret_cast<uchar *>(bytes.data()) + 16);
        socket->write(bytes.left(kHeaderSize));
        return;
    case Fault::ForeignFirst:
        socket->write(packet(1426, QByteArray("\x00\x00\x01\xFD\x00\x00\x00\x00", 8)));
        socket->write(packet(1007, compact({{QStringLiteral("Ret"), 100}})));
        break;
    case Fault::Disconnect:
        socket->disconnectFromHost();
        return;
    case Fault::SlowDrip: {
        peer->drip = bytes;
        auto *timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, this, [peer, timer] {
            if (!peer->socket || peer->drip.isEmpty()) {
                timer->deleteLater();
                return;
            }
            peer->socket->write(peer->drip.left(1));
            peer->drip.remove(0, 1);
        });
        timer->start(dripMs);
        return;
    }
    }
    socket->write(bytes);
}

QJsonArray FakeXmeyeRecorder::fileList(const QJsonObject &query)
{
    const QString begin = query.value(QStringLiteral("BeginTime")).toString();
    const QString end = query.value(QStringLiteral("EndTime")).toString();
    QJsonArray list;
    if (endless) {
        const QDateTime base = QDateTime::fromString(begin, QLatin1String(kTimeFmt));
        for (int i = 0; i < pageSize; ++i) {
            const QDateTime start = base.addSecs(i);
            list.append(QJsonObject{
                {QStringLiteral("FileName"),
                 QStringLiteral("/endless/%1.h264").arg(m_endlessNext++)},
                {QStringLiteral("BeginTime"), start.toString(QLatin1String(kTimeFmt))},
                {QStringLiteral("EndTime"), start.addSecs(1).toString(QLatin1String(kTimeFmt))}});
        }
        return list;
    }
    for (const File &file : qAsConst(files)) {
        // The texts sort as times do.
        if (file.end > begin && file.begin <= end && list.size() < pageSize)
            list.append(QJsonObject{{QStringLiteral("FileName"), file.name},
                                    {QStringLiteral("BeginTime"), file.begin},
                                    {QStringLiteral("EndTime"), file.end}});
    }
    return list;
}

void FakeXmeyeRecorder::startMedia(Peer *peer)
{
    if (!peer->socket)
        return;
    peer->socket->write(packet(1421, compact({{QStringLiteral("Ret"), 100}})));
    peer->streaming = true;
    peer->mediaPos = 0;
    pump(peer);
}

void FakeXmeyeRecorder::pump(Peer *peer)
{
    QTcpSocket *socket = peer->socket;
    if (!socket || !peer->streaming)
        return;
    while (peer->mediaPos < media.size() && socket->bytesToWrite() < kWriteAhead) {
        const int size = qMin(cuts.at(peer->cut++ % cuts.size()), media.size() - peer->mediaPos);
        socket->write(packet(1426, media.mid(peer->mediaPos, size)));
        peer->mediaPos += size;
        m_mediaSent += size;
    }
    if (peer->mediaPos < media.size())
        return;
    peer->streaming = false;
    if (ending == Ending::EmptyMedia)
        socket->write(packet(1426, QByteArray()));
    else if (ending == Ending::FailedStart)
        socket->write(packet(1421, compact({{QStringLiteral("Ret"), failRet}})));
}

bool FakeXmeyeRecorder::wrapElementary(const QString &path, bool hevc, int fps, QByteArray *media,
                                       int *frames, QString *error)
{
    AVFormatContext *input = nullptr;
    const AVInputFormat *format = av_find_input_format(hevc ? "hevc" : "h264");
    if (avformat_open_input(&input, path.toUtf8().constData(), format, nullptr) < 0) {
        *error = QStringLiteral("cannot open %1").arg(path);
        return false;
    }
    AVPacket *packet = av_packet_alloc();
    media->clear();
    *frames = 0;
    while (av_read_frame(input, packet) >= 0) {
        const QByteArray payload(reinterpret_cast<const char *>(packet->data), packet->size);
        const bool key = packet->flags & AV_PKT_FLAG_KEY;
        QByteArray header(key ? 16 : 8, '\0');
        auto *h = reinterpret_cast<uchar *>(header.data());
        h[2] = 1;
        if (key) {
            h[3] = 0xFC;
            h[4] = hevc ? 3 : 2;
            h[5] = uchar(fps);
            qToLittleEndian<quint32>(quint32(payload.size()), h + 12);
        } else {
            h[3] = 0xFD;
            qToLittleEndian<quint32>(quint32(payload.size()), h + 4);
        }
        QByteArray audio(8, '\0');
        auto *a = reinterpret_cast<uchar *>(audio.data());
        a[2] = 1;
        a[3] = 0xFA;
        qToLittleEndian<quint16>(kAudioBytes, a + 6);
        *media += header + payload + audio + QByteArray(kAudioBytes, '\xD5') + kGarbage;
        ++*frames;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    if (*frames == 0)
        *error = QStringLiteral("no frames in %1").arg(path);
    return *frames > 0;
}

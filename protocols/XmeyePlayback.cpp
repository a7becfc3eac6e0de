// XMeye archive playback: the DVRIP session (claim, start, keep-alives, stop)
// and the media frames cut into a bounded byte queue.
#include "protocols/XmeyePlayback.h"

#include "protocols/Xmeye.h"
#include "protocols/XmeyeFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>

namespace {

constexpr quint16 kKeepAlive = 1006;
constexpr quint16 kPlay = 1420;
constexpr quint16 kPlayAnswer = 1421;
constexpr quint16 kClaim = 1424;
constexpr quint16 kFileQuery = 1440;
constexpr quint16 kMedia = 1426;
constexpr int kHeaderIdleMs = 500;
constexpr int kBodyLimitMs = 15000;
constexpr int kRoomSliceMs = 200;
constexpr int64_t kSilenceEndUs = 20000000; // 20 s without a message ends the stream
constexpr int64_t kUsPerSecond = 1000000;
constexpr int kH264 = 1;
constexpr int kHevc = 2;

QString tr(const char *text)
{
    return QCoreApplication::translate("Xmeye", text);
}

int64_t steadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString localText(const QString &seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds.toLongLong())
        .toLocalTime()
        .toString(QLatin1String(Xmeye::kTimeFmt));
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

namespace Xmeye {

Playback::Playback(Clock clock) : now(clock ? std::move(clock) : Clock(steadyMicroseconds)) {}

Playback::~Playback()
{
    quit.store(true);
    ring.quit();
    if (reader.joinable())
        reader.join();
    if (connection && !request.isEmpty()) {
        QJsonObject stopRequest = request;
        QJsonObject play = stopRequest.value(QStringLiteral("OPPlayBack")).toObject();
        play.insert(QStringLiteral("Action"), QStringLiteral("Stop"));
        stopRequest.insert(QStringLiteral("OPPlayBack"), play);
        connection->send(kPlay, compact(stopRequest));
    }
    connection.reset();
}

QString Playback::codec() const
{
    switch (codecId.load()) {
    case kH264:
        return QStringLiteral("h264");
    case kHevc:
        return QStringLiteral("hevc");
    default:
        return QString();
    }
}

int Playback::fps() const
{
    return frameRate.load();
}

QJsonObject Playback::playRequest(const QString &action, const QString &mode,
                                  const QString &fileName) const
{
    const QJsonObject parameter{{QStringLiteral("Channel"), channel - 1},
                                {QStringLiteral("PlayMode"), mode},
                                {QStringLiteral("FileName"), fileName},
                                {QStringLiteral("StreamType"), 0},
                                {QStringLiteral("Value"), 0},
                                {QStringLiteral("TransMode"), QStringLiteral("TCP")}};
    return {{QStringLiteral("Name"), QStringLiteral("OPPlayBack")},
            {QStringLiteral("SessionID"), connection->sid()},
            {QStringLiteral("OPPlayBack"), QJsonObject{{QStringLiteral("Action"), action},
                                                       {QStringLiteral("Parameter"), parameter},
                                                       {QStringLiteral("StartTime"), from},
                                                       {QStringLiteral("EndTime"), to}}}};
}

bool Playback::start(const QString &url, std::atomic<bool> *stopFlag, QString *error)
{
    stop = stopFlag;
    const QUrl parsed(url, QUrl::TolerantMode);
    const QUrlQuery query(parsed);
    channel = parsed.path().section(QLatin1Char('/'), -1).toInt();
    from = localText(query.queryItemValue(QStringLiteral("from")));
    to = localText(query.queryItemValue(QStringLiteral("to")));
    const QString host = parsed.host(QUrl::FullyDecoded);
    const int port = parsed.port(kPort);
    const QString user = parsed.userName(QUrl::FullyDecoded);
    const QString password = parsed.password(QUrl::FullyDecoded);

    connection = std::make_unique<Connection>();
    if (!connection->open(host, port, stop, error) ||
        !connection->login(user, password, stop, error))
        return false;

    QString mode = QStringLiteral("ByTime");
    QString fileName;
    if (!okRet(connection->command(kClaim, playRequest(QStringLiteral("Claim"), mode, fileName),
                                   stop, kCommandTimeoutMs))) {
        mode = QStringLiteral("ByName");
        if (!claimByName(host, port, user, password, &fileName, error))
            return false;
    }
    request = playRequest(QStringLiteral("Claim"), mode, fileName);
    if (!connection->send(kPlay, compact(playRequest(QStringLiteral("Start"), mode, fileName)))) {
        *error = tr("XMeye: обрыв связи");
        return false;
    }
    reader = std::thread([this] { loop(); });
    return true;
}

bool Playback::claimByName(const QString &host, int port, const QString &user,
                           const QString &password, QString *name, QString *error)
{
    QString fileName;
    {
        // The listing goes over a second connection, closed before start returns.
        Connection lister;
        QString ignored;
        if (lister.open(host, port, stop, &ignored) &&
            lister.login(user, password, stop, &ignored)) {
            const QJsonObject reply = lister.command(
                kFileQuery, fileQuery(lister.sid(), channel, from, to), stop, kCommandTimeoutMs);
            fileName = firstFileName(reply);
        }
    }
    if (fileName.isEmpty()) {
        *error = tr("XMeye: нет записи с этого момента");
        return false;
    }
    const QJsonObject claim =
        playRequest(QStringLiteral("Claim"), QStringLiteral("ByName"), fileName);
    const QJsonObject reply = connection->command(kClaim, claim, stop, kCommandTimeoutMs);
    if (!okRet(reply)) {
        *error = tr("XMeye: устройство отказало в воспроизведении (%1)")
                     .arg(reply.value(QStringLiteral("Ret")).toInt(0));
        return false;
    }
    *name = fileName;
    return true;
}

bool Playback::waitHeader(int timeoutMs, std::atomic<bool> *stopFlag)
{
    return ring.waitReady(timeoutMs, stopFlag);
}

int Playback::read(uint8_t *buffer, int size, std::atomic<bool> *stopFlag)
{
    return ring.read(buffer, size, stopFlag);
}

void Playback::feed(const char *data, int count)
{
    const FrameCutter::Output out = cutter.feed(data, count);
    if (!out.codec.isEmpty()) {
        frameRate.store(out.fps);
        codecId.store(out.codec == QLatin1String("hevc") ? kHevc : kH264);
    }
    if (!out.bytes.isEmpty() || !out.codec.isEmpty())
        ring.push(reinterpret_cast<const uint8_t *>(out.bytes.constData()), out.bytes.size(),
                  !out.codec.isEmpty());
}

Playback::Received Playback::receive(quint16 *id, QByteArray *body)
{
    char header[kHeaderSize];
    const int got = connection->recvExact(header, kHeaderSize, kHeaderIdleMs, &quit);
    if (got == 0)
        return Received::Idle;
    if (got < 0)
        return Received::Failure;
    const Header head = readHeader(header);
    if (!head.ok)
        return Received::Failure;
    *id = head.id;
    body->resize(int(head.length));
    if (connection->recvExact(body->data(), int(head.length), kBodyLimitMs, &quit) < 1)
        return Received::Failure;
    return Received::Message;
}

void Playback::keepAliveIfDue()
{
    const int64_t at = now();
    if (at - lastKeepAlive <= int64_t(connection->aliveInterval()) * kUsPerSecond)
        return;
    connection->send(kKeepAlive, compact({{QStringLiteral("Name"), QStringLiteral("KeepAlive")},
                                          {QStringLiteral("SessionID"), connection->sid()}}));
    lastKeepAlive = at;
}

bool Playback::waitForRoom()
{
    // Time spent here is the decoder's pace, not the device's silence: the
    // message that follows resets the silence clock.
    while (!ring.waitRoom(kRoomSliceMs, &quit)) {
        if (quit.load())
            return false;
        keepAliveIfDue();
    }
    return true;
}

void Playback::loop()
{
    lastKeepAlive = now();
    int64_t lastData = lastKeepAlive;
    while (!quit.load()) {
        quint16 id = 0;
        QByteArray body;
        const Received got = receive(&id, &body);
        keepAliveIfDue();
        if (got == Received::Failure)
            break;
        if (got == Received::Idle) {
            if (now() - lastData > kSilenceEndUs)
                break;
            continue;
        }
        if (id == kMedia) {
            if (body.isEmpty())
                break; // the end of the recording
            if (!waitForRoom())
                break;
            feed(body.constData(), body.size());
        } else if (body.startsWith('{')) {
            const QJsonObject answer = parseBody(body);
            if (id == kPlayAnswer && answer.contains(QStringLiteral("Ret")) && !okRet(answer))
                break;
        } else if (!body.isEmpty()) {
            if (!waitForRoom())
                break;
            feed(body.constData(), body.size());
        }
        lastData = now();
    }
    ring.markEnded();
}

} // namespace Xmeye

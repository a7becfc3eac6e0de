// The media endpoints of WebServer: video streams, sound and still frames,
// and the housekeeping that ends streams whose session or right is gone.

#include "archive/Archive.h"
#include "core/CameraInfo.h"
#include "core/Channel.h"
#include "core/DeviceStore.h"
#include "core/StreamUrl.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"
#include "web/AudioWs.h"
#include "web/FrameJpeg.h"
#include "web/MuxStream.h"
#include "web/TlsServer.h"
#include "web/WebReply.h"
#include "web/WebServer.h"
#include "web/WebSocket.h"

#include <QTcpSocket>
#include <QTime>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

constexpr qint64 kShortDayRestS = 600;
constexpr qint64 kHourS = 3600;
// StreamDecoder's state while its source plays.
constexpr int kPlayingState = 1;

QString item(const WebServer::Request &request, const char *name)
{
    return request.query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

} // namespace

QDateTime WebServer::archiveEnd(const QDateTime &from)
{
    const QDateTime end(from.toLocalTime().date(), QTime(23, 59, 59, 999));
    if (from.secsTo(end) < kShortDayRestS)
        return from.addSecs(kHourS);
    return end;
}

void WebServer::apiStream(QTcpSocket *socket, const Request &request, bool archive)
{
    const QString cam = cameraOf(request);
    CameraInfo camera;
    QString deviceId;
    int channel = 0;
    if (!store->channel(cam, &camera) || !parseChannelId(cam, &deviceId, &channel)) {
        WebReply::sendError(socket, 404, tr("Камера не найдена"));
        return;
    }
    const bool sub = item(request, "q") == QLatin1String("sub");
    QString url;
    if (archive) {
        const DeviceInfo *device = store->device(camera.deviceId);
        const QDateTime from = QDateTime::fromString(item(request, "from"), Qt::ISODateWithMs);
        const Archive::Source source =
            item(request, "src") == QLatin1String("server") ? Archive::Server : Archive::Device;
        if (!device || !from.isValid() || !Archive::supported(*device, source)) {
            WebReply::sendError(socket, 400, tr("Архив недоступен"));
            return;
        }
        url = Archive::playbackUrl(*device, channel, from, archiveEnd(from), source);
    } else {
        url = buildStreamUrl(camera, !sub);
    }
    if (url.isEmpty()) {
        WebReply::sendError(socket, 404, tr("Нет адреса потока"));
        return;
    }
    if (!roomForStream(socket, request))
        return;
    const bool ws = request.path.startsWith(QLatin1String("/api/ws/"));
    if (ws && !WebSocket::wsUpgrade(socket, request))
        return;
    // Not a viewer: the stream needs packets only, no pictures decoded.
    auto *stream = new MuxStream(
        socket, linkOf(socket),
        StreamManager::instance()->acquire(url, camera.tcp, sub, false, archive), ws, limits);
    QPointer<MuxStream> guard(stream);
    watchMedia(
        stream,
        [guard] {
            if (guard)
                guard->end();
        },
        request, archive ? DeviceStore::ArchiveRight : DeviceStore::LiveRight);
}

ClientLink WebServer::linkOf(QTcpSocket *socket) const
{
    return ClientLink(socket, tls ? tls->peers.value(socket->peerPort()).relay : nullptr);
}

void WebServer::apiAudio(QTcpSocket *socket, const Request &request)
{
    CameraInfo camera;
    if (!store->channel(cameraOf(request), &camera)) {
        WebReply::sendError(socket, 404, tr("Камера не найдена"));
        return;
    }
    const bool sub = item(request, "q") == QLatin1String("sub");
    const QString url = buildStreamUrl(camera, !sub);
    if (url.isEmpty()) {
        WebReply::sendError(socket, 404, tr("Нет адреса потока"));
        return;
    }
    if (!roomForStream(socket, request) || !WebSocket::wsUpgrade(socket, request))
        return;
    auto *sound =
        new AudioWs(socket, linkOf(socket),
                    StreamManager::instance()->acquire(url, camera.tcp, sub, false, false), limits);
    QPointer<AudioWs> guard(sound);
    watchMedia(
        sound,
        [guard] {
            if (guard)
                guard->end();
        },
        request, DeviceStore::LiveRight);
}

void WebServer::apiFrame(QTcpSocket *socket, const Request &request)
{
    const bool main = item(request, "q") == QLatin1String("main");
    const QString cam = cameraOf(request);
    CameraInfo camera;
    if (!store->channel(cam, &camera)) {
        WebReply::sendError(socket, 404, tr("Камера не найдена"));
        return;
    }
    FrameHold &hold = frameHolds[cam + (main ? QStringLiteral("|m") : QStringLiteral("|s"))];
    if (!hold.decoder)
        hold.decoder = StreamManager::instance()->acquire(buildStreamUrl(camera, main), camera.tcp,
                                                          !main, true, false);
    hold.lastUse = limits.now();
    // Only a source that plays gives its picture: the newest one outlives a
    // camera that has dropped or stopped, and a browser would take it for
    // the camera's view now.
    const StreamDecoder::FramePtr picture =
        hold.decoder->state == kPlayingState ? hold.decoder->latestCpu() : nullptr;
    const QByteArray jpeg = FrameJpeg::encode(picture.get());
    if (jpeg.isEmpty()) {
        WebReply::send(socket, 503, "text/plain", "no frame");
        return;
    }
    WebReply::send(socket, 200, "image/jpeg", jpeg);
}

bool WebServer::roomForStream(QTcpSocket *socket, const Request &request)
{
    const QString token = WebSessions::token(request);
    int open = 0;
    for (const MediaWatch &watch : qAsConst(mediaWatches)) {
        if (watch.stream && watch.token == token)
            ++open;
    }
    if (open < limits.maxStreamsPerSession)
        return true;
    WebReply::sendError(socket, 429, tr("Слишком много открытых потоков"));
    return false;
}

void WebServer::watchMedia(QObject *stream, std::function<void()> end, const Request &request,
                           int right)
{
    MediaWatch watch;
    watch.stream = stream;
    watch.end = std::move(end);
    watch.token = WebSessions::token(request);
    watch.user = logins.sessions.value(watch.token).user;
    watch.camera = cameraOf(request);
    watch.right = right;
    mediaWatches.append(watch);
}

void WebServer::mediaHousekeeping(qint64 now)
{
    for (auto it = frameHolds.begin(); it != frameHolds.end();) {
        if (now - it->lastUse > limits.frameHoldMs)
            it = frameHolds.erase(it);
        else
            ++it;
    }
    // Streams run for hours: a logout, an expired or ended session or a
    // withdrawn right must reach the ones already open.
    for (int i = 0; i < mediaWatches.size();) {
        const MediaWatch &watch = mediaWatches.at(i);
        if (!watch.stream) {
            mediaWatches.removeAt(i);
            continue;
        }
        if (!logins.valid(watch.token) || !allowed(watch.user, watch.camera, watch.right)) {
            const std::function<void()> end = watch.end;
            mediaWatches.removeAt(i);
            end();
            continue;
        }
        ++i;
    }
}

// The JSON API's calls as anyone on the network may send them, read from the
// bytes by the request reader: the camera a call names, and a PTZ call's
// command. A user allowed a camera by the way the request spells it gets
// that very channel and no other; a PTZ command holds whole numbers within a
// billion either way and a speed from 1 to 8, numbers written into a body
// read back as they were, and a body of any other shape leaves the defaults.

#include "fuzz/Fuzz.h"

#include "core/DeviceStore.h"
#include "web/RequestReader.h"
#include "web/WebServer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

const QString kOperator = QStringLiteral("оператор");

const DeviceStore &store()
{
    static DeviceStore *const registry = [] {
        auto *s = new DeviceStore;
        DeviceInfo d1;
        d1.id = QStringLiteral("d1");
        d1.host = QStringLiteral("127.0.0.31");
        d1.channels = 4;
        DeviceInfo d2 = d1;
        d2.id = QStringLiteral("d2");
        d2.host = QStringLiteral("127.0.0.32");
        d2.firstChannel = 0;
        s->devices = {d1, d2};
        DeviceStore::User user;
        user.name = kOperator;
        user.role = QStringLiteral("operator");
        user.allCams = false;
        user.cams = QStringList{QStringLiteral("d1/1"), QStringLiteral("d2/3")};
        user.allArch = false;
        user.arch = QStringList{QStringLiteral("d1/2")};
        s->users = {user};
        return s;
    }();
    return *registry;
}

void checkRights(const QString &camera)
{
    CameraInfo info;
    if (!store().channel(camera, &info))
        return;
    for (const DeviceStore::Right right : {DeviceStore::LiveRight, DeviceStore::ArchiveRight})
        if (store().canSee(kOperator, camera, right))
            FUZZ_ASSERT(info.id == camera,
                        QStringLiteral("[%1] allowed, channel %2 given").arg(camera, info.id));
}

bool bounded(int value)
{
    return std::abs(qint64(value)) <= 1000000000;
}

void checkPtz(const WebRequest &request)
{
    const WebServer::PtzCall call = WebServer::readPtz(request);
    FUZZ_ASSERT(call.camera == WebServer::cameraOf(request),
                QStringLiteral("the PTZ camera is not the one the router checks"));
    FUZZ_ASSERT(call.speed >= 1 && call.speed <= 8 && bounded(call.pan) && bounded(call.tilt) &&
                    bounded(call.zoom) && bounded(call.direction),
                QStringLiteral("pan %1 tilt %2 zoom %3 dir %4 speed %5")
                    .arg(call.pan)
                    .arg(call.tilt)
                    .arg(call.zoom)
                    .arg(call.direction)
                    .arg(call.speed));
    if (!QJsonDocument::fromJson(request.body).isObject())
        FUZZ_ASSERT(call.pan == 0 && call.tilt == 0 && call.zoom == 0 && call.direction == 0 &&
                        call.speed == 5 && call.token.isEmpty(),
                    QStringLiteral("a command from a body that is no object"));
}

// Numbers of the input written into a PTZ body.
void checkWritten(const QByteArray &bytes)
{
    WebRequest request;
    request.method = "POST";
    request.path = QStringLiteral("/api/ptz/move");
    qint64 n[4] = {0, 0, 0, 0};
    for (int i = 0; i < bytes.size() && i < 32; ++i)
        n[i / 8] = n[i / 8] << 8 | uchar(bytes[i]);
    const double pan = double(qint32(n[0])) * 3;
    const double speed = double(qint8(n[1]));
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("cam"), QStringLiteral("d1/1")},
                                             {QStringLiteral("pan"), pan},
                                             {QStringLiteral("tilt"), double(n[2]) / 4},
                                             {QStringLiteral("zoom"), double(n[3])},
                                             {QStringLiteral("speed"), speed}})
                       .toJson(QJsonDocument::Compact);
    const WebServer::PtzCall call = WebServer::readPtz(request);
    FUZZ_ASSERT(call.camera == QLatin1String("d1/1"), call.camera);
    FUZZ_ASSERT(call.pan == qint64(qBound(-1e9, pan, 1e9)),
                QStringLiteral("pan %1 read as %2").arg(pan).arg(call.pan));
    FUZZ_ASSERT(call.speed == qBound(1, int(speed), 8),
                QStringLiteral("speed %1 read as %2").arg(speed).arg(call.speed));
    const double tilt = double(n[2]) / 4;
    if (tilt != std::floor(tilt))
        FUZZ_ASSERT(call.tilt == 0, QStringLiteral("a tilt of %1 taken").arg(tilt));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    // Qt's JSON parser leaks on a repeated key: not ours to find.
    const Fuzz::LeakPause pause(Fuzz::jsonRepeatsKey(bytes) ||
                                Fuzz::jsonRepeatsKey(bytes.mid(qMax(0, bytes.indexOf("\r\n\r\n")))));

    WebLimits limits;
    RequestReader reader(limits);
    if (reader.feed(bytes) == RequestReader::Ready) {
        WebRequest request = reader.request;
        checkRights(WebServer::cameraOf(request));
        // The same request as each kind of call.
        for (const char *path : {"/api/ptz/move", "/api/ptz/info", "/api/live"}) {
            request.path = QLatin1String(path);
            checkPtz(request);
            checkRights(WebServer::cameraOf(request));
        }
    }
    // The bytes as the camera of a call, as a PTZ body, and as numbers.
    checkRights(QString::fromUtf8(bytes));
    WebRequest body;
    body.method = "POST";
    body.path = QStringLiteral("/api/ptz/focus");
    body.body = bytes;
    checkPtz(body);
    checkWritten(bytes);
    return 0;
}

// Reply bodies of the recording service ("/api/status", "/api/config",
// "/api/day") through the client's own handlers. The channels it marks as
// recording are channels the status lists, every camera of the configuration
// counts as recorded, the views of the status agree with each other, and day
// segments carry a known kind.

#include "fuzz/Fuzz.h"

#include "archive/RecServer.h"
#include "core/DeviceStore.h"

#include <QJsonDocument>
#include <QSet>

namespace {

// One client for the whole run: it asks the service manager once at
// construction, and its requests wait for an event loop that never runs.
RecServer &client()
{
    static DeviceStore store;
    static RecServer *server = new RecServer(&store);
    return *server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    // Qt's JSON parser leaks on a repeated key: not ours to find.
    const Fuzz::LeakPause pause(Fuzz::jsonRepeatsKey(Fuzz::bytes(data, size)));
    const QJsonObject reply = QJsonDocument::fromJson(Fuzz::bytes(data, size)).object();
    RecServer &server = client();

    // The configuration first, so that the status does not ask for it again.
    server.takeConfig(reply.isEmpty() ? QJsonObject{{QStringLiteral("cams"), QJsonArray()}}
                                      : reply);
    for (const QJsonValue &cam : server.config.value(QLatin1String("cams")).toArray()) {
        const QString id = cam.toObject().value(QLatin1String("id")).toString();
        FUZZ_ASSERT(server.records(id), QStringLiteral("camera %1 not recorded").arg(id));
    }
    server.tasks();

    server.takeStatus(reply);
    QSet<QString> listed;
    for (const auto &cam : server.active())
        listed.insert(cam.first);
    for (const QString &id : server.recording)
        FUZZ_ASSERT(listed.contains(id), QStringLiteral("recording %1, not in the status").arg(id));
    FUZZ_ASSERT(server.activeCount() == server.activeNames().size() &&
                    server.activeCount() <= server.active().size(),
                QStringLiteral("the status views disagree"));
    FUZZ_ASSERT(server.recording.size() <= server.activeCount(),
                QStringLiteral("more recording channels than recording cameras"));
    server.pausedNames();
    server.problems();

    for (const RecordSegment &segment : RecServer::daySegments(reply))
        FUZZ_ASSERT(segment.kind == RecordSegment::Continuous ||
                        segment.kind == RecordSegment::Motion ||
                        segment.kind == RecordSegment::Alarm,
                    QString::number(segment.kind));
    return 0;
}

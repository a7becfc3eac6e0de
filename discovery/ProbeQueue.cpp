#include "discovery/ProbeQueue.h"

#include "core/DeviceStore.h"
#include "core/WorkerThreads.h"
#include "discovery/DeviceProbe.h"
#include "discovery/ProbeApply.h"

#include <QPointer>

bool ProbeQueue::Target::operator==(const Target &other) const
{
    return host == other.host && httpPort == other.httpPort && user == other.user &&
           password == other.password && vendor == other.vendor;
}

ProbeQueue::Target ProbeQueue::targetOf(const DeviceInfo &device)
{
    return Target{device.host, device.httpPort, device.user, device.password, device.vendor};
}

QString ProbeQueue::failureText(const ProbeResult &r)
{
    return r.error.isEmpty() ? tr("устройство не определено") : r.error;
}

QString ProbeQueue::changedText()
{
    return tr("адрес, порт, логин или производитель изменены во время опроса — результат не "
              "применён");
}

ProbeQueue::ProbeQueue(DeviceStore *store, QObject *parent) : QObject(parent), store(store) {}

ProbeQueue::~ProbeQueue() = default;

void ProbeQueue::enqueue(const QVector<QString> &ids)
{
    for (const QString &id : ids) {
        if (!waiting.contains(id))
            waiting.append(id);
    }
    pump();
}

void ProbeQueue::pump()
{
    while (running < kMaxRunning && !waiting.isEmpty()) {
        const QString id = waiting.takeFirst();
        const DeviceInfo *found = store->device(id);
        if (!found)
            continue;
        const DeviceInfo device = *found;
        ++running;
        if (StreamRecheck::applies(device)) {
            checkStreams(id, device);
            continue;
        }
        const Target target = targetOf(device);
        auto *probe = new DeviceProbe(this);
        connect(probe, &DeviceProbe::finished, this,
                [this, probe, id, target](const ProbeResult &r) {
                    probeFinished(probe, id, target, r);
                });
        probe->trustSelfSigned = device.trustSelfSigned;
        probe->servicePort = device.port;
        probe->start(device.host, device.httpPort, device.user, device.password, device.vendor);
    }
    emit progress(running + waiting.size());
}

void ProbeQueue::probeFinished(DeviceProbe *probe, const QString &id, const Target &target,
                               const ProbeResult &r)
{
    probe->deleteLater();
    const DeviceInfo *found = store->device(id);
    if (found) {
        const bool current = targetOf(*found) == target;
        if (r.ok && current) {
            DeviceInfo device = *found;
            applyProbe(device, r);
            store->updateDevice(device);
            emit probed(id, true, QString());
        } else {
            emit probed(id, false, current ? failureText(r) : changedText());
        }
    }
    ended();
}

void ProbeQueue::ended()
{
    --running;
    emit progress(running + waiting.size());
    pump();
}

void ProbeQueue::checkStreams(const QString &id, const DeviceInfo &device)
{
    const StreamRecheck::Streams streams = StreamRecheck::streamsOf(device);
    const QPointer<ProbeQueue> self(this);
    WorkerThreads::start([self, id, streams] {
        const StreamRecheck::Outcome outcome = StreamRecheck::run(streams);
        WorkerThreads::handBack(self, [id, streams, outcome](ProbeQueue *queue) {
            queue->streamsChecked(id, streams, outcome);
        });
    });
}

void ProbeQueue::streamsChecked(const QString &id, const StreamRecheck::Streams &streams,
                                const StreamRecheck::Outcome &outcome)
{
    const DeviceInfo *found = store->device(id);
    if (found) {
        // Other addresses or another transport: the outcome is another stream's.
        if (!(StreamRecheck::streamsOf(*found) == streams)) {
            emit probed(id, false, changedText());
        } else if (!outcome.ok) {
            emit probed(id, false, outcome.text);
        } else {
            if (found->tcp != outcome.tcp) {
                DeviceInfo device = *found;
                device.tcp = outcome.tcp;
                store->updateDevice(device);
            }
            emit probed(id, true, outcome.text);
        }
    }
    ended();
}

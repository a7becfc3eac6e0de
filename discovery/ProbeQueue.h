#pragma once

#include "discovery/StreamRecheck.h"

#include <QObject>
#include <QString>
#include <QVector>

class DeviceProbe;
class DeviceStore;
struct ProbeResult;

// Identifies registry devices in the background, at most six at a time, and
// writes each successful result into its device (applyProbe, then
// DeviceStore::updateDevice). A result is dropped when the device was
// removed, or when its host, HTTP port, credentials or vendor changed while it
// was probed: it then describes another device. Failures change nothing in
// the device, but every probe's end is told (probed), so that whoever asked
// can say why a check failed.
//
// A device with nothing to identify (its stream addresses typed by hand) has
// its streams measured instead (StreamRecheck, on a worker thread): the
// transport that played is written into it, and the check fails only when
// its streams give no video.
//
// GUI thread only. The registry is not owned and must outlive the queue; the
// running probes are the queue's children and go with it.
class ProbeQueue : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxRunning = 6;

    ProbeQueue(DeviceStore *store, QObject *parent = nullptr);
    ~ProbeQueue() override;

    // Queues the ids not already waiting (one being probed is queued again)
    // and starts what may start.
    void enqueue(const QVector<QString> &ids);

signals:
    // A probe of a device still in the registry ended: ok when its result
    // was written into the device, else text says why not (a failed
    // identification's text, one line per step). A stream check tells what
    // it found when it succeeded too ("Потоки проверены · транспорт TCP").
    // Emitted before the progress that counts the end.
    void probed(const QString &id, bool ok, const QString &text);
    // Probes running plus ids waiting; after every start round and result.
    void progress(int left);

private:
    // What a probe was started with; a result for anything else is dropped.
    struct Target {
        QString host;
        int httpPort = 0;
        QString user;
        QString password;
        QString vendor;
        bool operator==(const Target &other) const;
    };

    static Target targetOf(const DeviceInfo &device);
    static QString failureText(const ProbeResult &r);
    static QString changedText();
    void pump();
    void probeFinished(DeviceProbe *probe, const QString &id, const Target &target,
                       const ProbeResult &r);
    void checkStreams(const QString &id, const DeviceInfo &device);
    void streamsChecked(const QString &id, const StreamRecheck::Streams &streams,
                        const StreamRecheck::Outcome &outcome);
    void ended();

    DeviceStore *store;
    int running = 0;
    QVector<QString> waiting;
};

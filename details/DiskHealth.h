#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class DetailsCollector;
class DeviceStore;
struct DeviceDetails;
struct DeviceInfo;

// The one process-wide holder of recorder disk problems, per device and once
// for the volumes of the recording service, and the monitor that finds them:
// in the background, one device at a time, it asks the Hikvision and Dahua
// devices of the registry for their disks with a disk-only DetailsCollector,
// and it judges the volumes the recording service reports. The tree and the
// grids read the problems to draw disk badges; changed comes only when a
// stored problem really changes.
//
// GUI thread only. The registry is not owned and must outlive the object.
class DiskHealth : public QObject {
    Q_OBJECT

public:
    struct Problem {
        int level = 0; // 0 none, 1 attention, 2 or more fault
        QString text;  // the problem lines joined by "\n"

        // "Диск: внимание" (level 1 or less) or "Диск неисправен", then "\n"
        // and the text when there is one.
        QString tooltip() const;
    };

    // The monitor's rhythm. Tests shorten it; the program keeps the defaults.
    struct Timings {
        int firstPassMs = 20000; // first pass after construction
        int passMs = 1800000;    // a pass over the devices every 30 minutes
        int nextDeviceMs = 500;  // pause after each answer
        int recheckMs = 3000;    // re-check after an edit, when idle
    };

    // Registers the object as the process-wide instance and starts the timers.
    explicit DiskHealth(DeviceStore *store, QObject *parent = nullptr);
    DiskHealth(DeviceStore *store, QObject *parent, const Timings &timings);
    ~DiskHealth() override;

    // The registered object; null before the main window made it and after
    // it is gone. Every caller checks.
    static DiskHealth *instance();

    // The problem of the channel's device (the part before the first "/"),
    // raised and extended by the service's volume problem when the recording
    // service records this channel.
    Problem forCamera(const QString &cameraId) const;
    // The stored problem of the device, without the service's problem.
    Problem forDevice(const QString &deviceId) const;

    // A pass: queues the watched devices that are neither refused nor queued
    // and starts the first query when idle.
    void startRound();
    // Takes queued ids until one is fit for a query and starts it; does
    // nothing while a query runs.
    void checkNext();
    // Recomputes the problem of the recording service's volumes.
    void updateServer();

signals:
    void changed();

private:
    void judge(DetailsCollector *collector, const DeviceInfo &device, const DeviceDetails &details);
    void setProblem(const QString &deviceId, const Problem &problem);
    void deviceEdited(const QString &deviceId);
    void prune();

    DeviceStore *store;
    QHash<QString, Problem> problems; // device id -> level 1 or 2 only
    Problem serverProblem;

    // The monitor's working state.
    QStringList queue;                  // device ids waiting, each at most once
    QSet<QString> refused;              // answered 401 or 403; asked again after an edit
    QPointer<DetailsCollector> current; // the query now running; null while idle
    QTimer passTimer;
    Timings timings;
};

#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class DeviceStore;

// The one process-wide holder of recorder disk problems: per device, and once
// for the volumes of the recording service. The tree and the grids read it to
// draw disk badges. The checks that find problems are still to come: for now
// no device and no volume has a problem, so `changed` is never emitted.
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

    // Registers the object as the process-wide instance.
    DiskHealth(DeviceStore *store, QObject *parent = nullptr);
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

    // Test seam until the monitor's checks exist: stores the device's problem
    // as they will (level 0 removes it) and emits changed on a difference.
    void setDeviceProblemForTest(const QString &deviceId, const Problem &problem);

signals:
    void changed();

private:
    DeviceStore *store;
    QHash<QString, Problem> problems; // device id -> level 1 or 2 only
    Problem serverProblem;
};

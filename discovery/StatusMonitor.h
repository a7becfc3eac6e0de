#pragma once

#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

class DeviceStore;
struct DeviceInfo;

// Decides every 30 s for each device of the registry whether it is reachable:
// one TCP handshake to the port that carries the device's video counts as
// online. Outcomes go to DeviceStore::setOnline. Speaks no protocol and keeps
// no connection open.
//
// GUI thread only: the sockets are asynchronous and report through signals.
// The registry is not owned and must outlive the monitor. Destroying the
// monitor drops the sockets of a running check without recording them.
class StatusMonitor : public QObject {
    Q_OBJECT

public:
    // The rhythm of the checks. Tests shorten it; the program keeps the defaults.
    struct Timings {
        int intervalMs = 30000;       // between checks, counted from construction
        int firstCheckMs = 500;       // the first check after construction
        int connectTimeoutMs = 3000;  // a handshake not done by then is offline
    };

    StatusMonitor(DeviceStore *store, QObject *parent = nullptr);
    StatusMonitor(DeviceStore *store, QObject *parent, const Timings &timings);

    // One check of every device; dropped while the previous one still runs.
    void checkNow();

    // True from the start of a check until its last endpoint has an outcome.
    bool isBusy() const { return busy; }

    // How many handshakes run at once: a quarter of the open-file limit (the
    // network scanner and the decoders need the rest), within 8 to 256.
    static int maxConcurrentChecks();

    // The port whose handshake decides the device's state: the HTTP port of
    // MJPEG-over-HTTP vendors (80 when below 1), the port of a custom
    // device's main address (or its scheme's default), else the RTSP port.
    static int portOf(const DeviceInfo &device);

private:
    void startNextEndpoint();
    void finishEndpoint(const QStringList &deviceIds, bool online);

    DeviceStore *store;
    Timings timings;
    QTimer timer;
    bool busy = false;
    int openEndpoints = 0; // of the running check
    // The running check's endpoints ("host:port" and its devices); those from
    // nextEndpoint on wait for a free place.
    QVector<QPair<QString, QStringList>> endpointQueue;
    int nextEndpoint = 0;
};

#pragma once

#include "discovery/StatusChecker.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVector>

class DeviceStore;
struct DeviceInfo;

// Decides every 30 s for each device of the registry whether it is reachable:
// one TCP handshake to the port that carries the device's video counts as
// online. Outcomes go to DeviceStore::setOnline. Speaks no protocol and keeps
// no connection open.
//
// Lives on the GUI thread; the handshakes run on a worker thread of its own
// (a round of thousands of sockets would otherwise cost the GUI thread about
// a second), whose outcomes come back in batches and are recorded here. The
// registry is not owned and must outlive the monitor. Destroying the monitor
// drops the sockets of a running check without recording them.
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
    ~StatusMonitor() override;

    // One check of every device; dropped while the previous one still runs.
    void checkNow();

    // True from the start of a check until its last endpoint has an outcome.
    bool isBusy() const { return busy; }

    // How many handshakes run at once: a quarter of the open-file limit (the
    // network scanner and the decoders need the rest), within 8 to 256.
    static int maxConcurrentChecks();

    // The port whose handshake decides the device's state: the HTTP port of
    // MJPEG-over-HTTP vendors (80 when below 1), the port of a custom
    // device's main address or of an ONVIF device's first main stream
    // address (or the scheme's default), else the RTSP port.
    static int portOf(const DeviceInfo &device);

    // The worker's sockets: open now, the most open at once and the attempts
    // begun since construction (tests check the limit and the sharing here).
    int openConnections() const { return checker->openConnections(); }
    int peakConnections() const { return checker->peakConnections(); }
    int connectionsMade() const { return checker->connectionsMade(); }

private:
    void record(const QVector<StatusChecker::Outcome> &batch);

    DeviceStore *store;
    Timings timings;
    QTimer timer;
    bool busy = false;
    int openEndpoints = 0; // of the running check
    // The devices behind each endpoint of the running check, by its index.
    QVector<QStringList> endpointDevices;
    QThread worker;
    StatusChecker *checker = nullptr; // lives on the worker, deleted when it ends
};

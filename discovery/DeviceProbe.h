#pragma once

#include "discovery/ProbeResult.h"
#include "protocols/OnvifClient.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

namespace DeviceHttp {
struct Answer;
}

// Identifies one device from its address, HTTP port and credentials: which
// protocol it answers (Dahua CGI, Hikvision ISAPI, EverFocus Live.cgi, ONVIF,
// XMeye) and, from that, its vendor profile, identity, type, channels and
// stream addresses; as a last resort it guesses an RTSP or MJPEG address that
// plays. In automatic mode (vendor empty or "auto") a TCP port scan decides
// which steps to try; for a named vendor a fixed chain of steps runs. After a
// step rejects the password the automatic run stops, so that the device does
// not lock the account.
//
// One run per probe: set the public fields, connect the signals, call start.
// GUI thread only; progress and the one finished come from the event loop.
// The stream guesses and the XMeye, TRASSIR and ЕЦХД steps work on detached
// threads (WorkerThreads) holding copies and a weak pointer: the guesses stop
// at their next try once the probe is gone, the vendor steps end by their own
// time-outs, and an outcome for a deleted probe is dropped. Deleting the
// probe cancels everything else it started, as all of it is owned by it.
class DeviceProbe : public QObject {
    Q_OBJECT

public:
    explicit DeviceProbe(QObject *parent = nullptr);
    ~DeviceProbe() override;

    // The deadline of each HTTP request of the Dahua and Hikvision steps.
    static constexpr int kRequestTimeoutMs = 6000;

    // Set before start: passed to the TRASSIR step; the device's service port.
    bool trustSelfSigned = false;
    int servicePort = 0;
    // Tests shorten them to see a device that does not answer in time.
    int requestTimeoutMs = kRequestTimeoutMs;
    int onvifTimeoutMs = OnvifClient::kTimeoutMs;

    // Starts a run and returns at once. vendor empty or "auto": automatic
    // identification; any other value is a vendor profile key.
    void start(const QString &host, int httpPort, const QString &user, const QString &password,
               const QString &vendor);

    // The ports the scan tries, in order, without repeats.
    static QVector<int> candidatePorts(int httpPort, int servicePort);
    // The step names of an automatic run for the ports found open: "everfocus",
    // "dahua", "hik", "onvif:<port>", "xmeye", "rtsp", "mjpeg".
    static QStringList plan(const QSet<int> &openPorts, int httpPort, int servicePort);

signals:
    void progress(const QString &text);
    void finished(const ProbeResult &r);

private:
    using Step = void (DeviceProbe::*)();

    // Run, scan and plan.
    void scanPorts();
    void nextStep();
    void startStep(const QString &name);
    void done();
    // A step's failure: its text joins the error list, then the next planned
    // step (automatic mode) or the fixed fallback (a named vendor).
    void failStep(const QString &text, Step fallback);
    void endWithErrors();
    void completePorts();
    bool isOpen(int port) const { return openPorts.contains(port); }

    // HTTP GET of "http://host:httpPort<path>" for the Dahua and Hikvision
    // steps: requestTimeoutMs, credentials once on a challenge.
    void get(const QString &path, std::function<void(const DeviceHttp::Answer &answer)> done);
    // Why a step's first request found no such service: the deadline that
    // passed, why the connection failed, or the status the device answered.
    QString unavailableCause(const DeviceHttp::Answer &answer) const;

    // Steps talking to the device from this thread.
    void tryDahua();
    void dahuaSerial();
    void dahuaClass();
    void dahuaFirmware();
    void dahuaTitles();
    void dahuaCollect();
    void dahuaFinish();
    void tryHikvision();
    void hikChannels();
    void hikProxyChannels();
    void tryEverfocus();
    void everfocusRealm(int port);
    void tryOnvif();

    // Steps whose vendor adapters run on worker threads.
    void tryXmeye();
    void tryTrassir();
    void tryEchd();

    // The stream guesses.
    void tryRtspGuess();
    void tryHttpMjpeg();

    QString host;
    QString user;
    QString password;
    QString vendor;
    int httpPort = 80;
    bool automatic = false;
    bool running = false;
    int onvifPort = 0; // of the current "onvif:" step; 0: the HTTP port
    QStringList steps; // the plan still to run
    QSet<int> openPorts;
    int pendingChecks = 0; // port checks not yet reported
    QStringList errors;
    ProbeResult result;
    QString dahuaTypeKey; // model in upper case, a blank, the device class
    QString hikKind;      // the device information's deviceType, upper case
    // Set when the probe goes: its guesses stop at their next try.
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
};

#pragma once

#include "core/DeviceInfo.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

class OnvifClient;

// Pan, tilt, zoom, focus and presets of one channel of one device, over the
// Dahua CGI, Hikvision ISAPI or ONVIF. `probe` learns which back-end works;
// the process-wide cache `known` keeps the outcome per channel, so that
// menus can word their entries without asking the device.
//
// Commands are one HTTP or SOAP request each and run strictly one after
// another through a small queue in which one waiting movement or focus is
// replaced by a newer one (the latest wish wins). Probe requests bypass the
// queue. Results come back through the signals; a client that is destroyed
// cuts its requests off and reports nothing more, its waiting commands
// included: an owner that lets a client go hands it to PtzDrain, so that a
// final stop still reaches the camera.
//
// GUI thread only, including the cache.
class PtzClient : public QObject {
    Q_OBJECT

public:
    enum Kind { KindNone = 0, KindDahua = 1, KindHikvision = 2, KindOnvif = 3 };

    struct Preset {
        QString token; // Dahua and Hikvision: the number in decimal; ONVIF: the device's token
        QString name;  // may be empty
    };

    // Guesses the back-end from the vendor key and sends nothing.
    PtzClient(const DeviceInfo &device, int channel, QObject *parent = nullptr);
    ~PtzClient() override;

    // -1 when no probe of the channel has ended in this process (or every one
    // ended without a word from the device or on refused credentials), else 0
    // (the device answered without PTZ) or 1 (PTZ) from the last conclusive
    // probe by any client. Never blocks.
    static int known(const QString &cameraId);

    // Finds the back-end: Dahua or Hikvision by the guess, falling back to
    // ONVIF. Ends in exactly one ready.
    void probe();

    // "Dahua CGI", "Hikvision ISAPI", "ONVIF", or empty for KindNone.
    QString kindName() const;

    // No command runs or waits and no probe is under way.
    bool idle() const { return !busy && queue.isEmpty() && probing == 0; }

    // Directions: pan -1 left, +1 right; tilt +1 up, -1 down; zoom +1 in,
    // -1 out; each reduced to its sign, all 0 stops. Speed 1..8 (clamped).
    // Dropped until a probe has succeeded.
    void move(int pan, int tilt, int zoom, int speed);
    // Dahua only: -1 near, +1 far, 0 stop; does not wait for the probe.
    void focus(int direction, int speed);
    // Reads the preset list again; ends in presetsChanged (an empty list
    // when the device could not be read).
    void refreshPresets();
    void gotoPreset(const QString &token);
    // Stores the current position under token (empty for ONVIF: the device
    // chooses), named when name is not empty, then reads the list again.
    void savePreset(const QString &token, const QString &name);

    // The three preset-list formats.
    static QVector<Preset> dahuaPresets(const QByteArray &body);
    static QVector<Preset> hikvisionPresets(const QByteArray &xml);
    static QVector<Preset> onvifPresets(const QByteArray &xml);

    int kind = KindNone;
    QVector<Preset> presets;

signals:
    void ready(bool supported, const QString &message);
    void failed(const QString &message);
    void presetsChanged();
    // The client has just become idle.
    void settled();

protected:
    // Ends a probe and emits ready. A conclusive outcome (the device said
    // whether it has PTZ) is recorded for the channel in the cache, of which
    // this is the only writer; refused credentials and no answer at all
    // leave the cache as it was, so that they do not lock PTZ out.
    void done(bool ok, const QString &message, bool conclusive = true);

private:
    static constexpr int kSoapTimeoutMs = 8000;

    using HttpDone = std::function<void(int status, const QByteArray &body)>;
    using Command = std::function<void()>;

    // One request to the device's HTTP port; status -1 without an HTTP
    // answer. Never calls back after the client is gone.
    void http(const QByteArray &method, const QString &path, const QByteArray &body,
              HttpDone callback);
    void enqueue(Command command, bool replaceable);
    void next();
    void cmdFinished(int status, const QString &what);
    // One SOAP request to the PTZ service; failure is reported as
    // "<label>: <error>". Hands over to the next command either way.
    void ptzCall(const QString &body, const QString &label);

    void probeDahua();
    void probeHik();
    void probeOnvif();
    void onvifCapabilities();
    void onvifProfiles();
    // A failed capabilities or profiles call: rights, no answer, or
    // unsupportedText.
    void onvifProbeFailed(int status, const QString &error, const QString &unsupportedText);

    void dahuaMove(const QString &code, int speed);
    void dahuaStart(const QString &code, int speed);
    void hikvisionMove(int pan, int tilt, int zoom, int speed);
    void onvifMove(int pan, int tilt, int zoom, int speed);
    void dahuaFocus(int direction, const QString &code, int speed);
    void presetsRead(const QVector<Preset> &list);

    DeviceInfo device;
    int channel = 0;
    QString cameraId;
    QVector<Command> queue;
    int moveSlot = -1;
    bool busy = false;
    QString activeCode; // Dahua: what the device was last told to start and not yet to stop
    bool authWarned = false;
    OnvifClient *onvif = nullptr;
    QString ptzUrl;
    QString mediaUrl;
    QString profileToken;
    bool probeDone = false;
    int probing = 0; // probes started and not yet ended
};

// The token of the first PTZ profile of a GetProfiles answer for the wanted
// video source (by index in order of first appearance), or of the first PTZ
// profile at all when the device has at most one source; empty when none
// qualifies.
QString ptzProfile(const QByteArray &xml, int sourceIndex);

#pragma once

#include "core/DeviceInfo.h"

#include <QObject>
#include <QString>
#include <QVector>

// Pan, tilt, zoom, focus and presets of one channel of one device, over the
// Dahua CGI, Hikvision ISAPI or ONVIF. The process-wide cache `known` tells
// whether a channel was found to have PTZ, so that menus can word their
// entries without asking the device.
//
// So far the client holds its device, its back-end guess and the cache; the
// probes and the commands are still to come, so `known` answers -1 for every
// channel. GUI thread only, including the cache.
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

    // -1 when no probe of the channel has ended in this process, else 0 (no
    // PTZ) or 1 (PTZ) from the last probe by any client. Never blocks.
    static int known(const QString &cameraId);

    // "Dahua CGI", "Hikvision ISAPI", "ONVIF", or empty for KindNone.
    QString kindName() const;

    int kind = KindNone;
    QVector<Preset> presets;

signals:
    void ready(bool supported, const QString &message);
    void failed(const QString &message);
    void presetsChanged();

protected:
    // Ends a probe: records the outcome for the channel in the cache (the only
    // writer), drops the back-end on failure and emits ready.
    void done(bool ok, const QString &message);

    DeviceInfo device;
    int channel = 0;
    QString cameraId;
    bool probeDone = false;
};

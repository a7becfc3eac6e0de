#pragma once

#include <QString>

// One channel as viewers, the web server and the recording-service client see
// it. Built on demand by makeChannel, never stored.
struct CameraInfo {
    QString id;       // channel id: device id + "/" + channel number
    QString deviceId;
    int channel = 1;
    QString name;
    QString mainUrl;
    QString subUrl;   // empty when the device has none or it equals mainUrl
    bool tcp = true;
};

#pragma once

#include "core/StreamUris.h"

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVector>

// The outcome of one device probe (DeviceProbe): what identified the device
// and what it reported. A plain value, copied freely; everything empty, zero
// or false until a step fills it.
struct ProbeResult {
    bool ok = false;
    QString error; // empty on success; else the failed steps' texts, one per line
    // "dahua", "hikvision", "everfocus", "onvif", "xiongmai", "trassir_server",
    // "echd", "custom", or a vendor profile key whose stream template played.
    QString vendorKey;
    QString manufacturer;
    QString model;
    QString serial;
    QString firmware;
    QString deviceType;              // "IPC", "NVR" or "DVR" once set
    int channels = 0;                // 0 until the device reports it
    QMap<int, QString> channelNames; // by channel number counted from 1
    QVector<StreamUris> streams;     // ONVIF: one pair per video source
    QString protocol;                // what identified the device, for display
    int httpPort = 0;                // ports learned during the run; 0 when not learned
    int rtspPort = 0;
    int servicePort = 0;
    QString mainUrl; // vendor "custom": the stream address templates found
    QString subUrl;
};

Q_DECLARE_METATYPE(ProbeResult)

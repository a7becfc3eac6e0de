#pragma once

#include "core/StreamUris.h"

#include <QMap>
#include <QString>
#include <QVector>

// One device: an IP camera, a network, digital or hybrid video recorder, or a
// video server. A plain value owned by the registry and copied freely.
struct DeviceInfo {
    QString id;     // object id; the registry gives one on adding when empty
    QString name;   // display name; the registry uses host when empty on adding
    QString vendor = QStringLiteral("dahua"); // key of a VendorProfile
    QString type = QStringLiteral("IPC");     // "IPC", "NVR" or "DVR"
    QString host;
    int port = 37777;  // the vendor protocol port
    int rtspPort = 554;
    int httpPort = 80;
    QString user = QStringLiteral("admin");
    QString password;  // plain text, in memory only
    int channels = 1;
    int firstChannel = 1; // channels are firstChannel .. firstChannel + channels - 1
    QString model;
    QString serial;
    QString firmware;
    QString group; // object id of the holding group; empty is the top level
    bool tcp = true; // RTSP over TCP (false: UDP)
    bool trustSelfSigned = false;
    QString customMain; // address templates of vendor "custom"
    QString customSub;
    QVector<StreamUris> onvifUris;   // entry i belongs to channel firstChannel + i
    QMap<int, QString> channelNames;   // reported by the device, by channel number
    QMap<int, QString> channelAliases; // given by the user, by channel number
};

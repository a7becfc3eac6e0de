#pragma once

#include <QMetaType>
#include <QString>

// One LAN discovery hit: a device that announced itself over Dahua
// discovery, Hikvision SADP or ONVIF WS-Discovery. A plain value.
struct FoundDevice {
    QString ip;     // the device's IPv4 address, dotted
    QString vendor; // vendor profile key: "dahua", "hikvision" or "onvif"
    QString model;  // as announced; may be empty
    QString mac;    // upper case with ":"; may be empty
    QString serial;
    QString note;     // a remark for the operator; may be empty
    int httpPort = 0; // the web port as announced; 0 when none
    QString source;   // "Dahua", "SADP" or "ONVIF"
    // Where the answer came from. It differs from ip only when a Dahua or
    // SADP answer announced another valid address: the operator then decides
    // whether that address gets the credentials.
    QString sender;
};

Q_DECLARE_METATYPE(FoundDevice)

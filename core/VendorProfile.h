#pragma once

#include <QString>
#include <QVector>

// One maker or product family: default ports, the RTSP path templates of its
// main and sub stream, and a description for the user. The table is built in;
// devices refer to a row by key, and other subsystems branch on the keys, so
// the keys are fixed identifiers stored in the registry and tree files.
struct VendorProfile {
    QString key;      // lower-case ASCII letters and underscores
    QString title;    // shown verbatim in vendor lists
    QString brands;   // other brands on the same firmware; may be empty
    int port = 0;     // default service port
    int rtspPort = 0; // default RTSP port
    QString mainPath; // path template of the main stream; empty when built otherwise
    QString subPath;  // empty when the device has no second stream
    QString note;     // hint for the user; may be empty
    bool mjpegHttp = false; // MJPEG over HTTP on the HTTP port instead of RTSP

    // The 37 built-in rows in their fixed order, built on first use.
    static const QVector<VendorProfile> &all();
    // The row with exactly this key, else row 0 ("dahua"). Never fails.
    static const VendorProfile &byKey(const QString &key);
    // The vendor whose proprietary service listens on this port, or empty.
    static QString guessByPort(int port);
};

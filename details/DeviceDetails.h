#pragma once

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// What one details collection learned about a device: plain values, copied
// freely. The collector fills them; the properties window and the disk
// health monitor read them. Reentrant.

// The format of one video stream as the device reports it.
struct StreamFormat {
    QString codec; // as shown, e.g. "H.264"
    int width = 0; // 0: not reported
    int height = 0;
    double fps = 0.0;    // 0: not reported
    int kbps = 0;        // 0: not reported
    QString rateControl; // e.g. "CBR", "VBR"
    QString audio;       // empty: no sound or none reported

    // One line, parts joined with " · "; empty for a format with nothing
    // but (at most) an audio codec.
    QString text() const;
};
Q_DECLARE_METATYPE(StreamFormat)

// One channel as the device reports it.
struct ChannelDetail {
    int number = 0;   // in the program's numbering
    QString name;     // on the device
    QString address;  // a remote camera's address[:port] or host, or a local input text
    QString protocol; // how a recorder reaches the camera
    QString model;    // of the remote camera
    int online = -1;  // -1 not reported, 0 no connection or signal, 1 online
    QString state;    // shown as it stands
    StreamFormat main;
    StreamFormat sub;
};

// One storage slot or disk.
struct DiskDetail {
    QString name;
    QString type;
    QString status;      // display text of the state
    QString detail;      // e.g. a SMART summary
    qint64 totalMB = -1; // -1: not reported
    qint64 freeMB = -1;
    bool fault = false;
    bool installed = true; // false only for an empty slot ("Не установлен", no fault)
};

using DetailRows = QVector<QPair<QString, QString>>; // label, value; in order added

// What one device's answers may make, however long they are: more than any
// real device reports, few enough for the properties window to show at once.
// Channels keep the registry's own bound, kMaxChannels (core/ChannelRange.h).
constexpr int kMaxDisks = 128;       // disk slots and network storages of one device
constexpr int kMaxSectionRows = 512; // rows of one section (info, status, network, time)
constexpr int kMaxListed = 64;       // interfaces, protocols, services, NTP servers of one list

// The outcome of one collection.
struct DeviceDetails {
    bool ok = false;
    QString error;  // set only when ok is false
    QString source; // "Hikvision ISAPI", "Dahua HTTP API" or "ONVIF"
    DetailRows info;
    DetailRows status;
    DetailRows network;
    DetailRows time;
    QVector<ChannelDetail> channels; // ascending number, each once
    bool disksQueried = false;
    int disksStatus = 0; // HTTP status of the storage query; 0 without an answer
    QVector<DiskDetail> disks;
    QStringList faults;
    QStringList warnings;
    QStringList notes;
};

// A size in megabytes as display text ("512 МБ", "1,5 ГБ", "1,82 ТБ"); empty
// below 0.
QString formatSizeMB(qint64 mb);

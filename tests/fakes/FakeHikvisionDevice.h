#pragma once

#include "fakes/FakeHttpServer.h"

#include <QDateTime>
#include <QHostAddress>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// A Hikvision camera or recorder's ISAPI as the device probe asks it
// (System/deviceInfo, Streaming/channels, ContentMgmt/InputProxy/channels),
// behind Digest authentication, answering XML built from the public fields.
// Test thread only, like FakeHttpServer.
class FakeHikvisionDevice {
public:
    static constexpr const char *kUser = "admin";
    static constexpr const char *kPassword = "hk-Pass1";

    FakeHikvisionDevice();
    bool listen(const QHostAddress &address, quint16 port = 0)
    {
        return m_http.listen(address, port);
    }
    FakeHttpServer &http() { return m_http; }
    quint16 port() const { return m_http.port(); }

    QString model = QStringLiteral("DS-2CD2143G0-I");
    QString serial = QStringLiteral("DS-2CD2143G0-I20200101AAWRD12345678");
    QString firmware = QStringLiteral("V5.6.3");
    QString deviceType = QStringLiteral("IPCamera");
    // Streaming channels: id (101 = channel 1 main) and name (empty: none).
    QVector<QPair<int, QString>> streams = {{101, QStringLiteral("Camera 01")},
                                            {102, QStringLiteral("Camera 01")}};
    // Recorder input channels: id and name.
    QVector<QPair<int, QString>> proxies;
    int proxiesStatus = 200;

    // ---- Recording search (System/time, ContentMgmt/search) ----
    // One recording of a track, in the device's local time.
    struct Recording {
        int track = 101;
        QDateTime start;
        QDateTime end;
        QString type = QStringLiteral("timing"); // the recordType metadata word
    };
    QVector<Recording> recordings;
    // The device's clock (local) and how it reports itself: "localTime" is
    // now followed by localTimeSuffix ("+03:00", "Z" or nothing), and
    // "timeZone" is the POSIX zone text.
    QDateTime now;
    QString localTimeSuffix = QStringLiteral("+03:00");
    QString timeZone = QStringLiteral("CST-3:00:00");
    int utcOffset = 10800; // east of UTC, seconds
    // Recordings searched and reported in UTC (true) or local time.
    bool reportsUtc = false;
    // The host and port its playbackURIs name (another loopback host).
    QString playbackHost = QStringLiteral("127.0.0.77:554");
    int timeStatus = 200;
    int searchStatus = 200;        // FakeHttpServer::kHang: never answered
    bool moreWithoutItems = false; // "MORE" with no item, for ever

    // Device details: the GET of path (e.g. "/ISAPI/System/status") is
    // answered with this body and status, replacing a built-in answer.
    void answer(const QString &path, const QByteArray &body, int status = 200);

    // ---- PTZ: PTZCtrl (capabilities, continuous, presets, goto) ----
    struct PtzPreset {
        int id = 0;
        QString name;
        bool enabled = true;
    };
    // The capabilities body of every channel.
    QByteArray ptzCaps = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PTZChanelCap version=\"2.0\">"
                         "<ContinuousPanTiltSpace><XRange><Min>-100</Min><Max>100</Max></XRange>"
                         "</ContinuousPanTiltSpace></PTZChanelCap>";
    // The stored presets; a save adds or renames one.
    QVector<PtzPreset> ptzPresets;
    // The answers to continuous moves other than stops wait this long (a slow
    // camera).
    int ptzMoveDelayMs = 0;
    // "pan tilt zoom" of every continuous move that passed authentication,
    // oldest first ("0 0 0" is a stop).
    QStringList continuousLog() const;

    // ---- Disks: ContentMgmt/Storage and each hard disk's SMART test ----
    // One hard disk slot as the recorder lists it.
    struct Disk {
        QString id = QStringLiteral("1");
        QString status = QStringLiteral("ok"); // the status word
        qint64 capacity = 1907729;             // MB; below 0: element left out
        qint64 freeSpace = 953864;             // MB; below 0: element left out
        QString type = QStringLiteral("SATA");
        // The SMART test's verdict; empty: the SMART path answers 404.
        QString smartVerdict = QStringLiteral("Pass");
        int temperature = 36;
        int powerOnDays = 120;
    };
    QVector<Disk> disks;
    // The storage answer's status: 404 (a camera without storage) until
    // setDisks; FakeHttpServer::kHang never answers.
    int storageStatus = 404;
    // Makes the device a recorder with these slots (storage answers 200).
    void setDisks(const QVector<Disk> &list)
    {
        disks = list;
        storageStatus = 200;
    }

private:
    FakeHttpServer::Response storage() const;
    FakeHttpServer::Response smart(const FakeHttpServer::Request &request) const;
    FakeHttpServer::Response search(const FakeHttpServer::Request &request) const;
    QString searchItem(const Recording &recording) const;
    QDateTime reported(const QDateTime &local) const;
    FakeHttpServer::Response ptz(const FakeHttpServer::Request &request);

    FakeHttpServer m_http;
};

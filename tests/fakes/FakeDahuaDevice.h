#pragma once

#include "fakes/FakeHttpServer.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// A Dahua camera or recorder's HTTP CGI as the device probe asks it
// (magicBox.cgi, configManager.cgi ChannelTitle, devVideoInput.cgi), behind
// Digest authentication. Answers are key=value lines from the public fields;
// a field's status other than 200 answers that status instead.
// Test thread only, like FakeHttpServer.
class FakeDahuaDevice {
public:
    static constexpr const char *kUser = "admin";
    static constexpr const char *kPassword = "dh-Pass1";

    FakeDahuaDevice();
    bool listen(const QHostAddress &address, quint16 port = 0)
    {
        return m_http.listen(address, port);
    }
    FakeHttpServer &http() { return m_http; }
    quint16 port() const { return m_http.port(); }

    QByteArray deviceType = "type=IPC-HFW2431S\r\n"; // the whole getDeviceType body
    QString serial = QStringLiteral("7J0ABC1234");
    QString deviceClass = QStringLiteral("IPC");
    QString version = QStringLiteral("2.800.0000000.25.R,build:2021-06-04");
    QByteArray titles = "table.ChannelTitle[0].Name=Вход\r\n"; // the getConfig body
    int titlesStatus = 200;
    QString collect = QStringLiteral("1"); // getCollect's result

    // ---- Recording search (mediaFileFind.cgi) ----
    // One recorded file: its times (local) and its Flags[k] and Events[k] values.
    struct RecordFile {
        QDateTime start;
        QDateTime end;
        QStringList flags;
        QStringList events;
    };
    QVector<RecordFile> recordFiles; // every file of the searched channel, in order
    QString searchObject = QStringLiteral("308212816");
    QByteArray findFileBody = "OK\r\n";
    bool writeFound = true;      // false: pages carry no "found=" line
    bool emptyFullPages = false; // "found=100" without any item, for ever
    // An action ("factory.create", "findFile", "findNextFile", …) answered
    // with this status instead; FakeHttpServer::kHang: never answered.
    QHash<QString, int> actionStatus;
    // The findNextFile page (1-based) that is answered with this status.
    int failingPage = 0;
    int failingPageStatus = 500;
    // The actions received with the right credentials, in order.
    QStringList searchActions() const;

    // Device details: a GET of "/cgi-bin/<cgi>" whose action is key (or,
    // for action=getConfig, whose name is key) is answered with this body
    // and status, replacing a built-in answer. Other requests to a CGI that
    // has no built-in answers get 404.
    void answer(const QString &cgi, const QString &key, const QByteArray &body, int status = 200);

    // ---- PTZ: ptz.cgi (caps, start, stop, presets) ----
    // The getCurrentProtocolCaps body.
    QByteArray ptzCaps = "caps.Pan=true\r\ncaps.Tile=true\r\ncaps.Zoom=true\r\n";
    // Stored presets, number to name; SetPreset and setPreset change them.
    QMap<int, QString> ptzPresets;
    // The answers to movement and focus starts wait this long (a slow camera).
    int ptzStartDelayMs = 0;

    // "action code arg2" of every ptz.cgi request that passed
    // authentication, oldest first ("action" alone without a code).
    QStringList ptzLog();

    // ---- Disks: storageDevice.cgi getDeviceAllInfo and factory.getCollect ----
    // One disk slot as getDeviceAllInfo lists it, with one partition whose
    // sizes go out in the firmware's decimal form ("…968.000000").
    struct Disk {
        QString name = QStringLiteral("/dev/sda");
        QString state = QStringLiteral("Success"); // "NoDisk" for an empty slot
        qint64 totalBytes = 2000398934016;         // 0: no partition listed
        qint64 usedBytes = 500107862016;
        bool error = false; // the partition's IsError
    };
    QVector<Disk> disks;
    // getDeviceAllInfo's status: 404 (a camera without storage) until
    // setDisks; FakeHttpServer::kHang never answers.
    int storageStatus = 404;
    // factory.getCollect's list[n] values in order; empty: it answers 404.
    QStringList collectDisks;
    // Makes the device a recorder with these slots (storage answers 200).
    void setDisks(const QVector<Disk> &list)
    {
        disks = list;
        storageStatus = 200;
    }

private:
    FakeHttpServer::Response storageDevice(const FakeHttpServer::Request &request) const;
    FakeHttpServer::Response mediaFileFind(const FakeHttpServer::Request &request);
    QByteArray nextPage(int count);
    bool answered(const FakeHttpServer::Request &request, FakeHttpServer::Response *out) const;
    FakeHttpServer::Response ptz(const FakeHttpServer::Request &request);

    FakeHttpServer m_http;
    int m_cursor = 0; // files handed out so far
    int m_pages = 0;
    QHash<QString, FakeHttpServer::Response> m_answers; // "<path> <key>"
};

#pragma once

#include "protocols/Echd.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>
#include <QVector>

#include <atomic>

// The inner layer of the ЕЦХД adapter, shared by its source file and its
// tests: the server of one operation, the API's GET with its texts, the
// camera list and its process-wide cache, and the pure rules the adapter
// applies to the server's answers.
namespace Echd::Api {

constexpr int kDefaultPort = 80;

struct Server {
    QString host;
    QString user;
    QString password;
    int port = kDefaultPort;
};

Server serverOf(const DeviceInfo &device);

// GET of the API path with the device's credentials (10 s at most). A null
// document on failure, with a text in *error and, for HTTP faults, the
// status (404, 401, 403; -1 for anything else) in *status when given.
QJsonDocument getJson(const Server &server, const QString &pathAndQuery, QString *error,
                      const std::atomic<bool> *cancel, int *status);

// The cameras of a /getcameras reply: a bare array, or the array in
// "cameras", or else in "Cameras"; cameras without an id are dropped.
QVector<Camera> parseCameras(const QJsonDocument &document);

// The id of the camera that stands for the channel: by the server's own
// numbers when every camera has one of at least 1 and none repeats, else by
// position. Empty when there is none.
QString idForChannel(const QVector<Camera> &cameras, int channel);

// The camera id of a channel, from the cache while it is at most 299,999 ms
// old (unless refresh), else from a fresh list.
QString cameraId(const Server &server, int channel, QString *error, const std::atomic<bool> *cancel,
                 bool refresh);

// A range moment in seconds since the epoch: the JSON number's magnitude
// tells seconds, milliseconds or microseconds.
qint64 rangeSeconds(const QJsonValue &value);

// The ranges of a /getarchiveranges reply that touch the local day, cut to
// it, ascending by start and then end; a range that does not end after it
// starts is dropped.
QVector<QPair<QDateTime, QDateTime>> clipToDay(const QJsonDocument &ranges, const QDate &day);

// What an "echd://" address asks for, read back from it. Not valid unless
// the path has exactly two parts ("/live/<n>", "/archive/<n>"). The archive
// interval (UTC) is an hour when "to" is missing or not after "from", never
// later than two seconds before nowUtc(), and at least a minute.
struct Request {
    Server server;
    bool valid = false;
    bool archive = false;
    int channel = 0;
    bool sub = false; // the second stream
    QDateTime from;
    QDateTime to;

    // The API path that asks for the camera's address.
    QString path(const QString &id) const;
};
Request readPseudo(const QString &url);

// The address text of a getliveurl or getarchiveurl reply ("rtspurl", else
// "url") when it is an absolute rtsp, rtsps, http or https address with a
// host; anything else (a bare path would open as a local file) is none.
QString streamAddress(const QJsonDocument &reply);
// The address with the server's user and password added when it names the
// API's own host and has no user of its own: the reply may name any host,
// and no other host receives them.
QString withCredentials(const QString &address, const Server &server);
// The second stream of a server that serves it at "/live/<camera>/1"; other
// paths stay as they are.
QString withSubPath(const QString &address);

// The current time (UTC); a test seam replaces the clock (ms since the
// epoch), nullptr restores the system clock.
QDateTime nowUtc();
void setClockForTest(qint64 (*now)());

} // namespace Echd::Api

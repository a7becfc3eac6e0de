#pragma once

#include "core/DeviceInfo.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <atomic>

// The inner layer of the TRASSIR adapter, shared by its source files and
// its tests: the server description of one operation, HTTPS GET through
// FFmpeg, the tolerant JSON reader and error texts, and the process-wide
// login cache that reuses a session id ("sid") and spaces logins 5.5 s
// apart. Everything blocks on the caller's thread and polls the optional
// cancel flag; every error-text pointer must be non-null.
//
// No sid, token or password ever goes into an error text or a log line.
namespace Trassir::Sdk {

constexpr int kDefaultSdkPort = 8080;
constexpr int kDefaultVideoPort = 555;

// One server as an operation sees it; built per operation, never stored.
struct Server {
    QString base; // "https://host:sdkPort", no trailing slash
    QString host; // for video addresses
    int videoPort = kDefaultVideoPort;
    QString user;
    QString password;
    bool trust = false; // skip the certificate check
};

// What the login cache keeps per server, user and password.
struct Session {
    QString sid;        // empty: never logged in
    QStringList guids;  // channel guids in the server's order
    QStringList names;  // parallel to guids
    qint64 usedAt = 0;  // clock (µs) when the sid was last handed out
    qint64 loginAt = 0; // clock (µs) of the last login attempt's start, or its reply; 0 none
};

Server serverOf(const DeviceInfo &device);

// The cache key: base, user and a digest of the password, so that a record
// with a wrong password never rides on another record's sid. Memory only.
QString key(const Server &server);

// GET with the 8 s limit and the body cap; a null array with FFmpeg's text
// in *error when the request could not be made.
QByteArray httpGet(const Server &server, const QString &url, QString *error,
                   const std::atomic<bool> *cancel);

// JSON with block comments removed; unparsable text gives a null document.
QJsonDocument parseJson(const QByteArray &bytes);
// "success" read as an integer is 1 (1, 1.0, "1" and true all count).
bool okResult(const QJsonObject &object);
QString sdkError(const QJsonObject &object, const QString &fallback);
QString connectError(const Server &server, const QString &detail);

// A sid for the server: the cached one while it was used within the last
// 14 minutes (unless fresh), else a new login, spaced from the previous
// attempt on the key. A set cancel flag during the wait returns false with
// *error untouched. *reused (may be null) tells whether the cache answered.
bool session(const Server &server, Session *out, QString *error, const std::atomic<bool> *cancel,
             bool fresh, bool *reused = nullptr);

// An SDK request with the sid appended; when the server names the sid as
// the fault, exactly one new login and one repeat. An empty object on
// failure.
QJsonObject call(const Server &server, const QString &pathAndQuery, QString *error,
                 const std::atomic<bool> *cancel);

// The guid of the 1-based channel; empty with a text on failure.
QString guidOf(const Server &server, int channel, QString *error, const std::atomic<bool> *cancel);

// Sleeps the given number of 50 ms slices, checking the cancel flag before
// each; false when it was set.
bool pause(int slices, const std::atomic<bool> *cancel);

// Test seams: the monotonic clock in µs and the sleep of one slice (ms);
// nullptr restores the real ones. Network time-outs keep FFmpeg's own clock.
// The cached sessions are dropped with the old clock.
void setClockForTest(qint64 (*now)(), void (*sleep)(int ms));

} // namespace Trassir::Sdk

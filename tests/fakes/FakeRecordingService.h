#pragma once

#include "fakes/FakeHttpServer.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

// The recording service's local HTTP JSON API as the viewer uses it, in
// process on 127.0.0.1: login (409 with "setup" while no password is set,
// 401 for a wrong one, 429 while logins are limited), setup, status, config,
// cams, tasks, volumes, password, control, day and play, all but login and
// setup behind "Authorization: Bearer <token>".
//
// The scene is set through the setters; what the client sent is read from
// http().requests(). Scripted status codes, delays and silence come from the
// underlying FakeHttpServer (http().script, setDelay, setMode). Test thread
// only, like FakeHttpServer.
class FakeRecordingService : public QObject {
    Q_OBJECT

public:
    explicit FakeRecordingService(QObject *parent = nullptr);

    // Listens at a free loopback port (or the given one).
    bool start(quint16 port = 0);
    quint16 port() const { return m_http.port(); }
    FakeHttpServer &http() { return m_http; }
    // The JSON bodies the client sent to path, oldest first, and their number.
    QVector<QJsonObject> bodies(const QString &path);
    int requestCount(const QString &path);

    // Empty: a new service that still needs its first-run setup.
    void setPassword(const QString &password) { m_password = password; }
    QString password() const { return m_password; }
    // What a 409 to a login says under "setup" (true by default).
    void setSetupFlag(bool setup) { m_setupFlag = setup; }
    // Logins are refused with 429 while this is on.
    void setLoginLimited(bool limited) { m_loginLimited = limited; }
    // Whether a password change hands out a new token (it does by default).
    void setTokenOnPasswordChange(bool give) { m_tokenOnPasswordChange = give; }
    // Every token handed out so far is refused from now on.
    void revokeTokens() { m_tokens.clear(); }
    // The newest token handed out (it may have been revoked since).
    QByteArray lastToken() const { return m_lastToken; }
    // false: read each request and close the connection without an answer.
    void setAnswering(bool answering);

    // The configuration: camera descriptions, tasks and volumes.
    void setCams(const QJsonArray &cams) { m_cams = cams; }
    QJsonArray cams() const { return m_cams; }
    void setTasks(const QJsonArray &tasks) { m_tasks = tasks; }
    QJsonArray tasks() const { return m_tasks; }
    void setVolumes(const QJsonArray &volumes) { m_volumes = volumes; }
    QJsonArray volumes() const { return m_volumes; }

    // The status: each known camera is "recording" unless given another
    // state here or stopped by a control command ("paused").
    void setCamState(const QString &camId, const QString &state) { m_camStates[camId] = state; }
    void setProblems(const QStringList &problems) { m_problems = problems; }
    QSet<QString> paused() const { return m_paused; }
    QJsonObject statusObject() const;
    QJsonObject configObject() const;

    // The volumes part of the status, for the settings page. By default each
    // configured volume is reported in the configuration's order with the
    // smart, smartText, state and error it was given (state "ok" when it has
    // none), and an
    // empty pool as one row for the default folder. Set rows stand apart
    // from the configuration (another order, other states, sizes, SMART)
    // until cleared with an empty array.
    void setStatusVolumes(const QJsonArray &rows) { m_statusVolumes = rows; }
    void setDefaultRecords(const QString &folder) { m_defaultRecords = folder; }
    void setBytesPerDay(double bytes) { m_bytesPerDay = bytes; }
    void setDaysCapacity(double days) { m_daysCapacity = days; }

    // The reply to "/api/day" for a camera and day; other days have nothing.
    void setDay(const QString &camId, const QDate &date, const QJsonObject &reply);
    // The media "/api/play" serves (a Matroska file); false when unreadable.
    bool setPlayFile(const QString &path);

    // ---- Playback per camera ----
    // The media "/api/play" serves for one camera; other cameras get the file
    // of setPlayFile(path). False when unreadable.
    bool setPlayFile(const QString &camId, const QString &path);
    // The "from" of every "/api/play" request, oldest first.
    QStringList playFroms();

private:
    FakeHttpServer::Response login(const FakeHttpServer::Request &request);
    FakeHttpServer::Response setup(const FakeHttpServer::Request &request);
    FakeHttpServer::Response putCams(const FakeHttpServer::Request &request);
    FakeHttpServer::Response putTasks(const FakeHttpServer::Request &request);
    FakeHttpServer::Response changePassword(const FakeHttpServer::Request &request);
    FakeHttpServer::Response control(const FakeHttpServer::Request &request);
    FakeHttpServer::Response day(const FakeHttpServer::Request &request);
    FakeHttpServer::Response play(const FakeHttpServer::Request &request);

    // Routes a request that needs the bearer token.
    void guarded(const QByteArray &method, const QString &path, FakeHttpServer::Handler handler);
    bool bearerOk(const FakeHttpServer::Request &request) const;
    QByteArray newToken();
    void upsertCam(const QJsonObject &cam);
    QJsonArray statusVolumes() const;

    FakeHttpServer m_http;
    QString m_password;
    bool m_setupFlag = true;
    bool m_loginLimited = false;
    bool m_tokenOnPasswordChange = true;
    QSet<QByteArray> m_tokens;
    QByteArray m_lastToken;
    int m_tokenCount = 0;
    QJsonArray m_cams;
    QJsonArray m_tasks;
    QJsonArray m_volumes;
    QHash<QString, QString> m_camStates;
    QSet<QString> m_paused;
    QStringList m_problems;
    // Volumes in the status (see setStatusVolumes).
    QJsonArray m_statusVolumes;
    QString m_defaultRecords = QStringLiteral("/nonexistent/records");
    double m_bytesPerDay = 0;
    double m_daysCapacity = 0;
    QHash<QString, QJsonObject> m_days;
    QByteArray m_playData;
    QHash<QString, QByteArray> m_playByCam;
};

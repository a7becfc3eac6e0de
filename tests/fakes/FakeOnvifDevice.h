#pragma once

#include "fakes/FakeHttpServer.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QVector>

// An ONVIF device on a FakeHttpServer: the device service and the media
// service with the five operations of a device query (GetSystemDateAndTime,
// GetDeviceInformation, GetCapabilities, GetProfiles, GetStreamUri).
// WS-Security is checked as a device does: with credentials set, every
// operation but GetSystemDateAndTime needs the user's password digest and a
// Created within kClockSkewSeconds of the device's clock, which may run
// ahead of or behind the PC's. A refused login is a SOAP Sender fault with
// HTTP 400. Every answer of an operation can be replaced by a script
// (status, body, delay) to play a broken or slow device.
//
// Test thread only, like FakeHttpServer.
class FakeOnvifDevice {
public:
    static constexpr qint64 kClockSkewSeconds = 5;
    static constexpr const char *kDevicePath = "/onvif/device_service";
    static constexpr const char *kMediaPath = "/onvif/media_service";
    // The media service's path when it is reported at a foreign host.
    static constexpr const char *kOtherMediaPath = "/onvif/Media";

    struct Profile {
        QString token;
        QString sourceToken; // empty: no SourceToken element
        int width = 0;       // 0: no Width element
        int height = 0;
        QString uri;      // reported as it stands; empty: no Uri element
        bool ptz = false; // has a PTZConfiguration
    };

    // How GetCapabilities reports the media service.
    enum class MediaAddress {
        Own,         // at this device's address
        NoMedia,     // no Media element
        NoXAddr,     // Media without XAddr
        ForeignHost, // kOtherMediaPath at an unresolvable host and port 8080
        Broken,      // kOtherMediaPath at a host no address can hold
    };

    // A replaced answer: status and body after delayMs. Status 0 keeps the
    // real answer, only delayed; a default Script restores the device.
    struct Script {
        int status = 0;
        QByteArray body;
        int delayMs = 0;
    };

    FakeOnvifDevice();
    bool listen(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost),
                quint16 port = 0);
    FakeHttpServer &http() { return m_http; }
    QString host() const { return m_http.host(); }
    quint16 port() const { return m_http.port(); }

    // An empty user: no WS-Security needed.
    void setCredentials(const QString &user, const QString &password);
    void setIdentity(const QString &manufacturer, const QString &model, const QString &firmware,
                     const QString &serial);
    void setProfiles(const QVector<Profile> &profiles) { m_profiles = profiles; }
    // Device clock minus PC clock.
    void setClockOffset(qint64 seconds) { m_clockOffset = seconds; }
    void setMediaAddress(MediaAddress address) { m_mediaAddress = address; }
    // Replaces every later answer to the operation; a default Script clears.
    void script(const QString &operation, const Script &script);

    // The operations received, in order (the first element of each body).
    QStringList operations() const;
    // The requests of one operation.
    QVector<FakeHttpServer::Request> requests(const QString &operation) const;
    // Requests whose WS-Security was refused.
    int refusedLogins() const { return m_refused; }

    // ---- Recording search (Profile G) ----
    static constexpr const char *kSearchPath = "/onvif/search_service";
    // How GetServices reports the search service.
    enum class SearchAddress {
        None,        // GetServices is not supported at all (a fault)
        NoSearch,    // services listed, no search service among them
        Own,         // kSearchPath at this device's address
        NoXAddr,     // the search service listed without an address
        ForeignHost, // kSearchPath at an unresolvable host and port 8080
    };
    struct Recording {
        QString token;
        QString earliest; // as the device writes it; empty: not reported
        QString latest;
    };
    struct Event {
        QString time;
        QString value; // IsDataPresent's Value as written ("true", "TRUE", "false")
        QString topic = QStringLiteral("tns1:RecordingHistory/Track/State");
    };
    void setSearchAddress(SearchAddress address) { m_searchAddress = address; }
    void setRecordings(const QVector<Recording> &recordings) { m_recordings = recordings; }
    void setEvents(const QVector<Event> &events) { m_events = events; }
    // Results never reach the state "Completed".
    void setNeverCompleted(bool never) { m_neverCompleted = never; }
    // The search tokens FindRecordings and FindEvents hand out.
    static constexpr const char *kRecordingSearch = "RecSearch&1";
    static constexpr const char *kEventSearch = "EvtSearch<2>";

    // ---- PTZ service: ContinuousMove, Stop, GetPresets, GotoPreset, SetPreset ----
    static constexpr const char *kPtzPath = "/onvif/ptz_service";
    // The loopback host at which GetCapabilities reports the services once
    // the PTZ service is on (nothing listens there: a client that does not
    // move them back to the device finds no answer, and stays on loopback).
    static constexpr const char *kElsewhereHost = "127.0.0.2";
    struct PtzPreset {
        QString token;
        QString name; // empty: no Name element
    };
    // GetCapabilities then reports a PTZ service, and its own media service,
    // both at kElsewhereHost and another port.
    void setPtzService(bool on) { m_ptzService = on; }
    void setPtzPresets(const QVector<PtzPreset> &presets) { m_ptzPresets = presets; }
    QVector<PtzPreset> ptzPresets() const { return m_ptzPresets; }

    // Canned SOAP faults of devices.
    static QByteArray senderFault(const QString &reason);
    static QByteArray receiverFault(const QString &reason);

    static QString operationOf(const QByteArray &envelope);

    // Device details: the media2 service's paths, at this device and as a
    // foreign host reports it.
    static constexpr const char *kMedia2Path = "/onvif/media2_service";
    static constexpr const char *kOtherMedia2Path = "/onvif/Media2";
    // The operation is answered 200 with this body element (e.g. a whole
    // "<tds:GetHostnameResponse>…") inside the device's envelope, after
    // the login check, in place of a built-in answer.
    void setAnswer(const QString &operation, const QString &responseElement);

private:
    FakeHttpServer::Response answer(const FakeHttpServer::Request &request);
    bool authorized(const QByteArray &envelope) const;
    QByteArray realAnswer(const QString &operation, const QByteArray &envelope) const;
    QByteArray capabilities() const;
    QByteArray profiles() const;
    QByteArray streamUri(const QByteArray &envelope) const;
    // Empty for an operation that is not one of the PTZ service's.
    QByteArray ptzAnswer(const QString &operation, const QByteArray &envelope);
    QString elsewhere(const char *path) const;
    QByteArray searchAnswer(const QString &operation, const QByteArray &envelope) const;
    QByteArray services() const;

    FakeHttpServer m_http;
    bool m_ptzService = false;
    QVector<PtzPreset> m_ptzPresets;
    QString m_user;
    QString m_password;
    QString m_manufacturer = QStringLiteral("Fake");
    QString m_model = QStringLiteral("FC-1");
    QString m_firmware = QStringLiteral("1.0");
    QString m_serial = QStringLiteral("SN-1");
    QVector<Profile> m_profiles;
    qint64 m_clockOffset = 0;
    MediaAddress m_mediaAddress = MediaAddress::Own;
    QHash<QString, Script> m_scripts;
    int m_refused = 0;
    SearchAddress m_searchAddress = SearchAddress::None;
    QVector<Recording> m_recordings;
    QVector<Event> m_events;
    bool m_neverCompleted = false;
    mutable bool m_recordingsSent = false; // since the last FindRecordings
    mutable bool m_eventsSent = false;     // since the last FindEvents
    QHash<QString, QString> m_answers; // operation -> response element
};

#pragma once

#include "core/StreamUris.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// The outcome of an ONVIF device query.
struct OnvifResult {
    bool ok = false;
    QString error; // empty on success
    // From GetDeviceInformation; kept when a later step fails.
    QString manufacturer;
    QString model;
    QString firmware;
    QString serial;
    QVector<StreamUris> streams; // one pair per video source, in order of first appearance
};

// The system's one ONVIF client: SOAP 1.2 requests as HTTP POSTs, signed with
// the WS-Security UsernameToken password digest dated by the device's own
// clock, with optional WS-Addressing headers. HTTP challenges are never
// answered (ONVIF authenticates in the envelope), and answers longer than
// 8 MiB are cut off and count as none.
//
// Users (the device probe, PTZ, device details, archive search) each make a
// client of their own as a Qt child for their task. GUI thread only; every
// callback runs once from the event loop and never after the client is gone.
class OnvifClient : public QObject {
    Q_OBJECT

public:
    // One media profile as GetProfiles and GetStreamUri describe it.
    struct Profile {
        QString token;
        QString sourceToken; // the first SourceToken inside the profile
        int width = 0;       // of the profile's video encoder; 0 when not found
        int height = 0;
        QString uri; // after fixHost; empty when the device gave none usable
    };

    // ok; the answer body (also on most failures); an error text, empty on
    // success: "неверный логин/пароль" (for a 401 with or without a body),
    // "HTTP %1", the fault text, "нет ответа" when the deadline passed, or
    // the network text.
    using CallDone = std::function<void(bool ok, const QByteArray &answer, const QString &error)>;

    // The deadline of each request of query and syncClock.
    static constexpr int kTimeoutMs = 8000;

    explicit OnvifClient(QObject *parent = nullptr);
    ~OnvifClient() override;

    // Tests shorten it to see a device that does not answer in time.
    int timeoutMs = kTimeoutMs;

    // Stores the device and credentials; the device service becomes
    // "http://host:port/onvif/device_service". Sends nothing.
    void setTarget(const QString &host, int port, const QString &user, const QString &password);

    // One SOAP request. body is the operation element, put into the envelope
    // unchanged. With auth and a user the request carries WS-Security; a
    // non-empty action adds WS-Addressing Action and To (url when to is empty).
    void call(const QString &url, const QString &body, bool auth, CallDone callback,
              const QString &action, const QString &to, int timeoutMs);

    // As call, with the answer's HTTP status first: 0 when no HTTP answer came
    // (refused, time-out, too long), which tells "no answer" apart from an
    // error page without a body.
    using StatusDone =
        std::function<void(int status, bool ok, const QByteArray &answer, const QString &error)>;
    void callWithStatus(const QString &url, const QString &body, bool auth, StatusDone callback,
                        const QString &action, const QString &to, int timeoutMs);
    // The device service address setTarget formed.
    QString deviceService() const { return deviceUrl; }

    // Learns the device's clock offset from GetSystemDateAndTime, then calls
    // callback with the answer (empty on failure; the offset then stays).
    void syncClock(std::function<void(const QByteArray &answer)> callback);

    // A service address the device reports, moved to the target's host and
    // port. An address without a host comes back unchanged.
    QString fixedUrl(const QString &url) const;
    // A stream address the device reports, moved to the target's host (its
    // port stays), so that the credentials added to it go only to the device.
    QString fixHost(const QString &url) const;

    // Asks the device for its identity and one main/sub stream pair per
    // video source; reports once through finished. Returns at once.
    void query(const QString &host, int port, const QString &user, const QString &password);

    // Base64 of SHA-1 over nonce, created and password (UTF-8): the
    // UsernameToken password digest.
    static QString passwordDigest(const QByteArray &nonce, const QString &created,
                                  const QString &password);

    // The time in a GetSystemDateAndTime answer, from the elements inside
    // UTCDateTime only; invalid when they are missing or do not form a date
    // and time.
    static QDateTime utcDateTime(const QByteArray &answer);

    // The address of the media service in a GetCapabilities answer: the
    // first XAddr inside the Media element, never another service's; empty
    // when there is none.
    static QString mediaAddress(const QByteArray &answer);
    // The profiles of a GetProfiles answer that have a token and an encoder
    // width. A depth counter finds each profile's own end, so that elements
    // nested inside it cannot end it early; an element read as a whole text
    // does not count.
    static QVector<Profile> parseProfiles(const QByteArray &answer);
    // One main/sub pair per video source (the profile's token when it names
    // none), in order of first appearance, of the profiles with an address:
    // the largest picture is the main stream, the next largest with another
    // address the sub stream.
    static QVector<StreamUris> streamPairs(const QVector<Profile> &profiles);

signals:
    void finished(const OnvifResult &r);

private:
    QString envelope(const QString &body, bool auth, const QString &action,
                     const QString &to) const;
    QString securityHeader() const;
    QNetworkReply *send(const QString &url, const QString &envelopeText, int timeoutMs);
    // The device's UTC time inside UTCDateTime sets clockOffset when valid.
    void readClock(const QByteArray &answer);

    // The query's chain: one request in flight, each continuation sending
    // the next; any failure ends it through fail.
    void post(const QString &url, const QString &body, bool auth,
              std::function<void(const QByteArray &answer)> next);
    void fail(const QString &message);
    void step1Clock();
    void step2Identity();
    void step3Media();
    void step3Profiles();
    void step4Uris(int index);
    void finish();
    // A stream address the device reported, after fixHost; empty unless it
    // is an absolute rtsp, rtsps, http or https address with a host.
    QString acceptedStreamUrl(const QString &reported) const;

    QNetworkAccessManager *manager;
    QString host;
    QString user;
    QString password;
    int port = 80;
    qint64 clockOffset = 0; // device UTC minus PC UTC, seconds
    QString deviceUrl;
    QString mediaUrl;
    QVector<Profile> profiles;
    OnvifResult result;
    bool done = false;
    // Replies of an earlier query that is no longer the current one are
    // dropped.
    int queryGeneration = 0;

    friend class tst_OnvifClient;
    friend class OnvifClientFuzz;
};

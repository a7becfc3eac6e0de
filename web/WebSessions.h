#pragma once

#include "web/WebLimits.h"

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>

class DeviceStore;
struct WebRequest;

// Web logins and sessions of the program's own users, and the per-address
// count of wrong passwords with its lock-out. Tokens live only in memory;
// both tables survive a stop and start of the server.
//
// GUI thread only. The registry is read at every call, never copied.
class WebSessions {
public:
    struct Session {
        QString user; // as stored in the registry
        QString role; // copied again at every use
        qint64 expires = 0;
        QString hash; // the password hash the login was checked against
    };

    struct Login {
        int status = 0; // 200, 401, 429 or 503
        QString error;  // the text of a refusal
        QString token;  // of a new session
        Session session;
    };

    static const QByteArray kCookie; // "orv_session"

    WebSessions(DeviceStore *store, const WebLimits &limits) : store(store), limits(limits) {}

    // A login from peer with the request's JSON body.
    Login login(const QString &peer, const QByteArray &body);
    // The session of the request's first session cookie, checked against the
    // registry and renewed; null when there is none. Valid until the table
    // changes.
    Session *session(const WebRequest &request);
    // Ends the session of every session cookie the request carries.
    void logout(const WebRequest &request);
    // Drops sessions whose time has run out.
    void expire();

    // The token session() reads from the request; empty without one.
    static QString token(const WebRequest &request);
    // Whether the token's session still stands (not expired, its user there
    // with the password of the login), without renewing it.
    bool valid(const QString &token) const;

    // 64 lower-case hexadecimal characters from the system's secure generator.
    static QString newToken();

    QHash<QString, Session> sessions;
    // By peer address: failures in a row and the end of a running lock (ms).
    QHash<QString, QPair<int, qint64>> loginFailures;

private:
    static QStringList cookieTokens(const WebRequest &request);
    QPair<int, qint64> &failureRecord(const QString &peer, qint64 now);

    DeviceStore *store;
    const WebLimits &limits;
};

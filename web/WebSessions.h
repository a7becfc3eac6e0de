#pragma once

#include "web/PasswordChecks.h"
#include "web/WebLimits.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

class DeviceStore;
struct WebRequest;

// Web logins and sessions of the program's own users, and the per-address
// count of wrong passwords with its lock-out. Tokens live only in memory;
// both tables survive a stop and start of the server.
//
// GUI thread only; passwords are checked on PasswordChecks' threads. The
// registry is read at every call, never copied.
class WebSessions {
public:
    struct Session {
        QString user; // as stored in the registry
        QString role; // copied again at every use
        qint64 expires = 0;
        QString hash; // the password hash the login was checked against
    };

    struct Login {
        int status = 0; // 200, 401, 429 or 503 (no users, or too many logins at once)
        QString error;  // the text of a refusal
        QString token;  // of a new session
        Session session;
    };

    static const QByteArray kCookie; // "orv_session"

    WebSessions(DeviceStore *store, const WebLimits &limits)
        : checks(limits), store(store), limits(limits)
    {
    }

    // By peer address.
    struct FailureRecord {
        int count = 0;           // wrong passwords in a row
        qint64 lockedUntil = 0;  // the end of a running lock (ms since the epoch)
        quint64 lastFailure = 0; // the order of the last failure among all
    };

    // A login from peer with the request's JSON body; done gets the outcome
    // on the GUI thread, at once when it is refused without a check. The
    // attempts of one address are judged one after the other; one whose
    // requester is gone before its turn is dropped without an answer, and
    // one whose requester goes during its check gets none either: a wrong
    // password still counts, a right one makes no session.
    void login(const QString &peer, const QByteArray &body, QObject *requester,
               std::function<void(const Login &)> done);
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

    // The name (trimmed) and the password of a login's JSON body; each empty
    // when the body is no JSON object or holds no text under its key.
    static void readLogin(const QByteArray &body, QString *name, QString *password);
    // What follows "orv_session=" in each piece of the request's Cookie
    // header that begins with it, in order.
    static QStringList cookieTokens(const WebRequest &request);

    QHash<QString, Session> sessions;
    QHash<QString, FailureRecord> loginFailures;
    PasswordChecks checks;

private:
    // At the attempt's turn: the refusal without a check, or the records of
    // the name and the password to check.
    bool startLogin(const QString &peer, const QByteArray &body, Login *refusal,
                    QVector<DeviceStore::User> *candidates, QString *password);
    // The outcome of a check; a match makes a session only while the
    // client waits for it.
    Login finishLogin(const QString &peer, const DeviceStore::User *match, bool clientWaits);
    FailureRecord &failureRecord(const QString &peer, qint64 now);

    DeviceStore *store;
    const WebLimits &limits;
    quint64 failures = 0; // every failure so far, for FailureRecord::lastFailure
};

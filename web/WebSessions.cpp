#include "web/WebSessions.h"

#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "core/StreamLog.h"
#include "web/WebRequest.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>

const QByteArray WebSessions::kCookie = "orv_session";

namespace {

constexpr int kTokenBytes = 32;
constexpr qint64 kMinuteMs = 60000;

QString tr(const char *text)
{
    return QCoreApplication::translate("WebServer", text);
}

} // namespace

QString WebSessions::newToken()
{
    QByteArray bytes(kTokenBytes, Qt::Uninitialized);
    for (char &b : bytes)
        b = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toHex());
}

void WebSessions::login(const QString &peer, const QByteArray &body, QObject *requester,
                        std::function<void(const Login &)> done)
{
    PasswordChecks::Job job;
    job.key = peer;
    job.requester = requester;
    job.start = [this, peer, body, done](QVector<DeviceStore::User> *candidates,
                                         QString *password) {
        Login refusal;
        if (startLogin(peer, body, &refusal, candidates, password))
            return true;
        done(refusal);
        return false;
    };
    // A client that left gets no answer: its wrong password still counts,
    // its right one makes no session.
    const QPointer<QObject> client(requester);
    job.finish = [this, peer, done, client](const DeviceStore::User *match) {
        const Login outcome = finishLogin(peer, match, !client.isNull());
        if (client)
            done(outcome);
    };
    if (!checks.submit(job)) {
        Login busy;
        busy.status = 503;
        busy.error = tr("Слишком много входов одновременно, повторите через несколько секунд");
        done(busy);
    }
}

bool WebSessions::startLogin(const QString &peer, const QByteArray &body, Login *refusal,
                             QVector<DeviceStore::User> *candidates, QString *password)
{
    if (store->users.isEmpty()) {
        refusal->status = 503;
        refusal->error =
            tr("В программе нет пользователей: добавьте их в Настройки → «Пользователи и доступ»");
        return false;
    }
    const qint64 now = limits.now();
    const FailureRecord &record = failureRecord(peer, now);
    if (now < record.lockedUntil) {
        refusal->status = 429;
        refusal->error = tr("Слишком много неверных попыток. Повторите через %1 мин.")
                             .arg((record.lockedUntil - now) / kMinuteMs + 1);
        return false;
    }
    QString name;
    readLogin(body, &name, password);
    // An empty name never logs in: the registry's rights treat an empty user
    // as the desktop before login, who sees everything.
    if (!name.isEmpty()) {
        for (const DeviceStore::User &u : store->users) {
            if (u.name.compare(name, Qt::CaseInsensitive) == 0)
                candidates->append(u);
        }
    }
    return true;
}

WebSessions::Login WebSessions::finishLogin(const QString &peer, const DeviceStore::User *match,
                                            bool clientWaits)
{
    Login result;
    const qint64 now = limits.now();
    // The user may have gone or got another password during the check.
    const DeviceStore::User *found = nullptr;
    if (match) {
        for (const DeviceStore::User &u : store->users) {
            if (u.name == match->name && u.salt == match->salt && u.hash == match->hash) {
                found = &u;
                break;
            }
        }
    }
    if (!found) {
        FailureRecord &record = failureRecord(peer, now);
        record.lastFailure = ++failures;
        if (record.count + 1 >= limits.failuresBeforeLock) {
            record.count = 0;
            record.lockedUntil = now + limits.lockMs;
            StreamLog::write(
                QStringLiteral(
                    "Веб-интерфейс: %1 — неверный пароль %2 раз, вход заблокирован на 5 мин")
                    .arg(peer)
                    .arg(limits.failuresBeforeLock));
        } else {
            ++record.count;
        }
        result.status = 401;
        result.error = tr("Неверное имя пользователя или пароль");
        return result;
    }
    if (!clientWaits)
        return result;

    loginFailures.remove(peer);
    result.status = 200;
    result.token = newToken();
    result.session = Session{found->name, found->role, now + limits.sessionLifetimeMs, found->hash};
    sessions.insert(result.token, result.session);
    StreamLog::write(QStringLiteral("Веб-интерфейс: вход %1 с %2").arg(found->name, peer));
    return result;
}

WebSessions::FailureRecord &WebSessions::failureRecord(const QString &peer, qint64 now)
{
    auto it = loginFailures.find(peer);
    if (it != loginFailures.end())
        return it.value();
    if (loginFailures.size() >= limits.maxFailureRecords) {
        // One record gives way: without a running lock, the one with the
        // fewest failures, the least recently failed among those, so that a
        // flood of new addresses cannot wipe the count of one that is close
        // to its lock; only when every record is locked, the lock that ends
        // soonest.
        auto drop = loginFailures.end();
        for (auto r = loginFailures.begin(); r != loginFailures.end(); ++r) {
            if (r->lockedUntil > now)
                continue;
            if (drop == loginFailures.end() || r->count < drop->count ||
                (r->count == drop->count && r->lastFailure < drop->lastFailure))
                drop = r;
        }
        if (drop == loginFailures.end()) {
            drop = loginFailures.begin();
            for (auto r = loginFailures.begin(); r != loginFailures.end(); ++r) {
                if (r->lockedUntil < drop->lockedUntil)
                    drop = r;
            }
        }
        loginFailures.erase(drop);
    }
    return loginFailures.insert(peer, FailureRecord()).value();
}

void WebSessions::readLogin(const QByteArray &body, QString *name, QString *password)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    *name = object.value(QStringLiteral("user")).toString().trimmed();
    *password = object.value(QStringLiteral("password")).toString();
}

QStringList WebSessions::cookieTokens(const WebRequest &request)
{
    const QByteArray prefix = kCookie + '=';
    QStringList tokens;
    for (const QByteArray &piece : request.headers.value("cookie").split(';')) {
        const QByteArray trimmed = piece.trimmed();
        if (trimmed.startsWith(prefix))
            tokens.append(QString::fromLatin1(trimmed.mid(prefix.size())));
    }
    return tokens;
}

WebSessions::Session *WebSessions::session(const WebRequest &request)
{
    const QStringList tokens = cookieTokens(request);
    if (tokens.isEmpty())
        return nullptr;
    auto it = sessions.find(tokens.first());
    if (it == sessions.end())
        return nullptr;
    const qint64 now = limits.now();
    if (it->expires < now || it->user.isEmpty()) {
        sessions.erase(it);
        return nullptr;
    }
    const DeviceStore::User *match = nullptr;
    for (const DeviceStore::User &u : store->users) {
        if (u.name == it->user)
            match = &u;
    }
    // A deleted or renamed user, or a password changed since the login (a
    // reset must shut out a stolen cookie), ends the session.
    if (!match || match->hash != it->hash) {
        sessions.erase(it);
        return nullptr;
    }
    it->role = match->role;
    it->expires = now + limits.sessionLifetimeMs;
    return &it.value();
}

QString WebSessions::token(const WebRequest &request)
{
    const QStringList tokens = cookieTokens(request);
    return tokens.isEmpty() ? QString() : tokens.first();
}

bool WebSessions::valid(const QString &token) const
{
    const auto it = sessions.constFind(token);
    if (it == sessions.constEnd() || it->expires < limits.now() || it->user.isEmpty())
        return false;
    const DeviceStore::User *match = nullptr;
    for (const DeviceStore::User &u : store->users) {
        if (u.name == it->user)
            match = &u;
    }
    return match && match->hash == it->hash;
}

void WebSessions::logout(const WebRequest &request)
{
    for (const QString &token : cookieTokens(request))
        sessions.remove(token);
}

void WebSessions::expire()
{
    const qint64 now = limits.now();
    for (auto it = sessions.begin(); it != sessions.end();) {
        if (it->expires < now)
            it = sessions.erase(it);
        else
            ++it;
    }
}

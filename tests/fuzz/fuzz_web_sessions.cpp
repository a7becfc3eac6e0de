// What a browser sends with its login, its session cookie and the upgrade of
// a media stream, as the request reader takes it from the bytes: the login
// body's name and password, the session tokens of the Cookie header, and the
// origin check of the upgrade. A name comes trimmed and a password exactly as
// the body holds it, and both survive being written back into a body; a
// token is the value of one cookie of the session's name; an upgrade is
// accepted only for an origin on the very host and port the browser asked.

#include "fuzz/Fuzz.h"

#include "web/RequestReader.h"
#include "web/WebSessions.h"
#include "web/WebSocket.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

QByteArray loginBody(const QString &name, const QString &password)
{
    return QJsonDocument(
               QJsonObject{{QStringLiteral("user"), name}, {QStringLiteral("password"), password}})
        .toJson(QJsonDocument::Compact);
}

void checkLogin(const QByteArray &body)
{
    QString name;
    QString password;
    WebSessions::readLogin(body, &name, &password);
    FUZZ_ASSERT(name == name.trimmed(), QStringLiteral("name [%1]").arg(name));
    if (!QJsonDocument::fromJson(body).isObject())
        FUZZ_ASSERT(name.isEmpty() && password.isEmpty(), QStringLiteral("a login from no object"));
    QString again;
    QString passwordAgain;
    WebSessions::readLogin(loginBody(name, password), &again, &passwordAgain);
    FUZZ_ASSERT(again == name && passwordAgain == password,
                QStringLiteral("[%1] written back reads [%2]").arg(name, again));
}

// The origin names the host and port of the Host header.
bool sameSite(const QByteArray &origin, const QByteArray &host)
{
    const QUrl from(QString::fromLatin1(origin));
    const QUrl asked(QStringLiteral("http://") + QString::fromLatin1(host));
    return !from.host().isEmpty() && from.host() == asked.host() && from.port() == asked.port();
}

void checkOrigin(const QByteArray &origin, const QByteArray &host)
{
    if (WebSocket::originMatches(origin, host))
        FUZZ_ASSERT(origin.isEmpty() || sameSite(origin, host),
                    QStringLiteral("origin [%1] let in for host [%2]")
                        .arg(QString::fromLatin1(origin), QString::fromLatin1(host)));
}

void checkRequest(const WebRequest &request)
{
    const QByteArray header = request.headers.value("cookie");
    const QStringList tokens = WebSessions::cookieTokens(request);
    int pieces = 0;
    for (const QByteArray &piece : header.split(';'))
        pieces += piece.trimmed().startsWith(WebSessions::kCookie + '=') ? 1 : 0;
    FUZZ_ASSERT(tokens.size() == pieces,
                QStringLiteral("%1 tokens of %2 cookies").arg(tokens.size()).arg(pieces));
    for (const QString &token : tokens)
        FUZZ_ASSERT(!token.contains(QLatin1Char(';')) &&
                        header.contains(WebSessions::kCookie + '=' + token.toLatin1()),
                    QStringLiteral("token [%1]").arg(token));
    FUZZ_ASSERT(WebSessions::token(request) == tokens.value(0),
                QStringLiteral("the session is not the first cookie's"));

    const int status = WebSocket::upgradeStatus(request);
    FUZZ_ASSERT(status == 101 || status == 400 || status == 403, QString::number(status));
    if (status == 101) {
        const QByteArray origin = request.headers.value("origin");
        FUZZ_ASSERT(request.headers.value("upgrade").toLower() == "websocket" &&
                        !request.headers.value("sec-websocket-key").isEmpty() &&
                        (origin.isEmpty() || sameSite(origin, request.headers.value("host"))),
                    QStringLiteral("an upgrade let in from [%1]").arg(QString::fromLatin1(origin)));
    }
    checkOrigin(request.headers.value("origin"), request.headers.value("host"));
    checkLogin(request.body);
}

// Tokens written into a Cookie header among other cookies read back in
// order.
void checkCookies(const QList<QByteArray> &values)
{
    QStringList written;
    QByteArray header = "theme=dark";
    for (const QByteArray &value : values) {
        const QByteArray token = value.trimmed();
        if (token.contains(';') || token.contains('\r') || token.contains('\n'))
            continue;
        header += "; " + WebSessions::kCookie + '=' + token + ";other=" + token;
        written.append(QString::fromLatin1(token));
    }
    WebRequest request;
    request.headers.insert("cookie", header);
    FUZZ_ASSERT(WebSessions::cookieTokens(request) == written, QString::fromLatin1(header));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    // Qt's JSON parser leaks on a repeated key: not ours to find.
    const Fuzz::LeakPause pause(
        Fuzz::jsonRepeatsKey(bytes) ||
        Fuzz::jsonRepeatsKey(bytes.mid(qMax(0, bytes.indexOf("\r\n\r\n")))));

    WebLimits limits;
    RequestReader reader(limits);
    if (reader.feed(bytes) == RequestReader::Ready)
        checkRequest(reader.request);

    // The bytes as a body, as an origin and a host, and as cookie values.
    checkLogin(bytes);
    const QList<QByteArray> lines = bytes.split('\n');
    checkOrigin(lines.value(0), lines.value(1));
    checkOrigin(QByteArray("http://") + lines.value(1), lines.value(1));
    checkCookies(lines);
    return 0;
}

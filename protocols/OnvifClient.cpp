#include "protocols/OnvifClient.h"

#include "core/UrlHost.h"
#include "protocols/DeviceHttp.h"
#include "protocols/XmlText.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator64>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

const QString kSoapNs = QStringLiteral("http://www.w3.org/2003/05/soap-envelope");
const QString kAddressingNs = QStringLiteral("http://www.w3.org/2005/08/addressing");
const QString kSecextNs = QStringLiteral(
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd");
const QString kUtilityNs = QStringLiteral(
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd");
const QString kDigestType = QStringLiteral("http://docs.oasis-open.org/wss/2004/01/"
                                           "oasis-200401-wss-username-token-profile-1.0#"
                                           "PasswordDigest");
const QString kBase64Type = QStringLiteral("http://docs.oasis-open.org/wss/2004/01/"
                                           "oasis-200401-wss-soap-message-security-1.0#"
                                           "Base64Binary");
const QString kDeviceNs = QStringLiteral("http://www.onvif.org/ver10/device/wsdl");
const QString kContentType = QStringLiteral("application/soap+xml; charset=utf-8");
const QString kCreatedFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");
const QByteArray kFaultMark = QByteArrayLiteral("Fault>");

constexpr int kNonceBytes = 16;
constexpr int kTopByteShift = 24;
constexpr int kMsPerSecond = 1000;
constexpr int kFirstHttpError = 400;
constexpr int kUnauthorized = 401;

// Escapes &, <, > and ".
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

QByteArray newNonce()
{
    QByteArray nonce(kNonceBytes, '\0');
    // A 32-bit draw per byte, of which the top byte is used.
    QRandomGenerator *random = QRandomGenerator64::global();
    for (char &byte : nonce)
        byte = char(random->generate() >> kTopByteShift);
    return nonce;
}

// SOAP 1.2 reason text, else the reason element, else SOAP 1.1's faultstring.
QString faultText(const QByteArray &xml)
{
    for (const char *name : {"Text", "Reason", "faultstring"}) {
        const QString text = firstText(xml, QLatin1String(name));
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

// What a finished reply brought: its status (0 without one), body, and
// whether it ended in a network error (with its text) or at its deadline.
struct ReplyOutcome {
    int status = 0;
    QByteArray body;
    bool networkError = false;
    bool timedOut = false;
    QString errorText;

    // Without a body, an error status is no answer either; a refused login
    // is one all the same: many devices send their 401 bare.
    bool noAnswer() const { return networkError && body.isEmpty() && status != kUnauthorized; }
};

ReplyOutcome outcomeOf(QNetworkReply *reply)
{
    const DeviceHttp::Answer answer = DeviceHttp::answerOf(reply);
    ReplyOutcome outcome;
    outcome.status = answer.status;
    outcome.body = answer.body;
    outcome.networkError = answer.status == 0 || reply->error() != QNetworkReply::NoError;
    outcome.timedOut = answer.timedOut;
    outcome.errorText = answer.error;
    return outcome;
}

} // namespace

OnvifClient::OnvifClient(QObject *parent)
    : QObject(parent), manager(new QNetworkAccessManager(this))
{
}

// The replies die with the manager, a child, after the client's connections
// are gone: no handler runs once the client is destroyed.
OnvifClient::~OnvifClient() = default;

void OnvifClient::setTarget(const QString &host, int port, const QString &user,
                            const QString &password)
{
    this->host = host;
    this->port = port;
    this->user = user;
    this->password = password;
    deviceUrl = QStringLiteral("http://%1:%2/onvif/device_service").arg(host).arg(port);
}

QString OnvifClient::passwordDigest(const QByteArray &nonce, const QString &created,
                                    const QString &password)
{
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    sha1.addData(nonce);
    sha1.addData(created.toUtf8());
    sha1.addData(password.toUtf8());
    return QString::fromLatin1(sha1.result().toBase64());
}

QString OnvifClient::securityHeader() const
{
    const QByteArray nonce = newNonce();
    const QString created =
        QDateTime::currentDateTimeUtc().addSecs(clockOffset).toString(kCreatedFormat);
    return QStringLiteral("<Security s:mustUnderstand=\"1\" xmlns=\"%1\"><UsernameToken>"
                          "<Username>%2</Username>"
                          "<Password Type=\"%3\">%4</Password>"
                          "<Nonce EncodingType=\"%5\">%6</Nonce>"
                          "<Created xmlns=\"%7\">%8</Created>"
                          "</UsernameToken></Security>")
        .arg(kSecextNs, escaped(user), kDigestType, passwordDigest(nonce, created, password),
             kBase64Type, QString::fromLatin1(nonce.toBase64()), kUtilityNs, created);
}

QString OnvifClient::envelope(const QString &body, bool auth, const QString &action,
                              const QString &to) const
{
    const QString addressing =
        action.isEmpty() ? QString()
                         : QStringLiteral("<wsa:Action>%1</wsa:Action><wsa:To>%2</wsa:To>")
                               .arg(escaped(action), escaped(to));
    QString header;
    if (auth && !user.isEmpty())
        header = QStringLiteral("<s:Header>%1%2</s:Header>").arg(securityHeader(), addressing);
    else if (!addressing.isEmpty())
        header = QStringLiteral("<s:Header>%1</s:Header>").arg(addressing);
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                          "<s:Envelope xmlns:s=\"%1\" xmlns:wsa=\"%2\">%3<s:Body>%4</s:Body>"
                          "</s:Envelope>")
        .arg(kSoapNs, kAddressingNs, header, body);
}

QNetworkReply *OnvifClient::send(const QString &url, const QString &envelopeText, int timeoutMs)
{
    QUrl target(url, QUrl::TolerantMode);
    // Credentials in a reported address would answer HTTP challenges.
    target.setUserInfo(QString());
    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::ContentTypeHeader, kContentType);
    QNetworkReply *reply = manager->post(request, envelopeText.toUtf8());
    DeviceHttp::guard(reply, timeoutMs);
    return reply;
}

void OnvifClient::call(const QString &url, const QString &body, bool auth, CallDone callback,
                       const QString &action, const QString &to, int timeoutMs)
{
    callWithStatus(
        url, body, auth,
        [callback](int, bool ok, const QByteArray &answer, const QString &error) {
            callback(ok, answer, error);
        },
        action, to, timeoutMs);
}

void OnvifClient::callWithStatus(const QString &url, const QString &body, bool auth,
                                 StatusDone callback, const QString &action, const QString &to,
                                 int timeoutMs)
{
    const QString envelopeText = envelope(body, auth, action, to.isEmpty() ? url : to);
    QNetworkReply *reply = send(url, envelopeText, timeoutMs);
    connect(reply, &QNetworkReply::finished, this, [reply, callback] {
        reply->deleteLater();
        const ReplyOutcome outcome = outcomeOf(reply);
        if (outcome.noAnswer()) {
            // A device that let the deadline pass did not answer; Qt's text
            // for the abort ("operation cancelled") would say otherwise.
            callback(outcome.status, false, QByteArray(),
                     outcome.timedOut ? tr("нет ответа") : outcome.errorText);
            return;
        }
        if (outcome.status >= kFirstHttpError || outcome.body.contains(kFaultMark)) {
            QString error;
            if (outcome.status == kUnauthorized)
                error = tr("неверный логин/пароль");
            else
                error = faultText(outcome.body);
            if (error.isEmpty())
                error = tr("HTTP %1").arg(outcome.status);
            callback(outcome.status, false, outcome.body, error);
            return;
        }
        callback(outcome.status, true, outcome.body, QString());
    });
}

QDateTime OnvifClient::utcDateTime(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    bool inside = false;
    int year = 0, month = 0, day = 0, hour = -1, minute = -1, second = -1;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("UTCDateTime"))
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringRef name = reader.name();
        if (name == QLatin1String("UTCDateTime")) {
            inside = true;
            continue;
        }
        if (!inside)
            continue;
        int *field = name == QLatin1String("Year")     ? &year
                     : name == QLatin1String("Month")  ? &month
                     : name == QLatin1String("Day")    ? &day
                     : name == QLatin1String("Hour")   ? &hour
                     : name == QLatin1String("Minute") ? &minute
                     : name == QLatin1String("Second") ? &second
                                                       : nullptr;
        if (field)
            *field = reader.readElementText().trimmed().toInt();
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!inside || !date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

void OnvifClient::readClock(const QByteArray &answer)
{
    const QDateTime device = utcDateTime(answer);
    if (device.isValid())
        clockOffset = QDateTime::currentDateTimeUtc().secsTo(device);
}

void OnvifClient::syncClock(std::function<void(const QByteArray &)> callback)
{
    const QString body = QStringLiteral("<GetSystemDateAndTime xmlns=\"%1\"/>").arg(kDeviceNs);
    call(
        deviceUrl, body, false,
        [this, callback](bool ok, const QByteArray &answer, const QString &) {
            if (!ok) {
                callback(QByteArray());
                return;
            }
            readClock(answer);
            callback(answer);
        },
        QString(), QString(), timeoutMs);
}

QString OnvifClient::fixHost(const QString &url) const
{
    QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return url;
    UrlHost::set(parsed, host);
    return parsed.toString(QUrl::FullyEncoded);
}

QString OnvifClient::fixedUrl(const QString &url) const
{
    QUrl parsed(fixHost(url), QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return url;
    parsed.setPort(port);
    return parsed.toString(QUrl::FullyEncoded);
}

void OnvifClient::post(const QString &url, const QString &body, bool auth,
                       std::function<void(const QByteArray &)> next)
{
    const int generation = queryGeneration;
    QNetworkReply *reply = send(url, envelope(body, auth, QString(), QString()), timeoutMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation, next] {
        reply->deleteLater();
        if (done || generation != queryGeneration)
            return;
        const ReplyOutcome outcome = outcomeOf(reply);
        if (outcome.noAnswer()) {
            if (outcome.timedOut)
                fail(tr("Нет ответа ONVIF за %1 с")
                         .arg((timeoutMs + kMsPerSecond - 1) / kMsPerSecond));
            else if (outcome.errorText.isEmpty())
                fail(tr("Нет ответа ONVIF"));
            else
                fail(tr("Нет ответа ONVIF (%1)").arg(outcome.errorText));
            return;
        }
        if (outcome.status < kFirstHttpError && !outcome.body.contains(kFaultMark)) {
            next(outcome.body);
            return;
        }
        const QString fault = faultText(outcome.body);
        const bool refused = outcome.status == kUnauthorized ||
                             fault.contains(QLatin1String("auth"), Qt::CaseInsensitive) ||
                             fault.contains(QLatin1String("Sender"), Qt::CaseInsensitive);
        if (!refused)
            fail(tr("ONVIF: ошибка %1 %2").arg(outcome.status).arg(fault).trimmed());
        else if (fault.isEmpty()) // many devices refuse with a bare 401
            fail(tr("ONVIF: неверный логин/пароль или пользователь ONVIF не создан"));
        else
            fail(tr("ONVIF: неверный логин/пароль или пользователь ONVIF не создан (%1)")
                     .arg(fault));
    });
}

void OnvifClient::fail(const QString &message)
{
    if (done)
        return;
    done = true;
    result.ok = false;
    result.error = message;
    emit finished(result);
}

#include "discovery/HttpFingerprint.h"

#include "discovery/LanDiscovery.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

namespace {

enum Step { kDahuaStep, kHikvisionStep, kHomeStep, kMjpegStep, kMissingPageStep };

const char *const kPaths[] = {
    "/cgi-bin/magicBox.cgi?action=getDeviceType",
    "/ISAPI/System/deviceInfo",
    "/",
    "/cgi/mjpg/mjpg.cgi",
    "/zorare-no-such-page.cgi",
};
constexpr int kLastStep = kMissingPageStep;

constexpr int kRequestMs = 2500;
constexpr qint64 kMaxBody = 65536;
constexpr int kMaxRedirects = 3;

constexpr int kOk = 200;
constexpr int kUnauthorized = 401;
constexpr int kNotFound = 404;

constexpr char kCodeProperty[] = "code";
constexpr char kMultipartProperty[] = "multipart";
constexpr char kBodyProperty[] = "body";
constexpr char kDoneProperty[] = "fingerprintDone";

const QByteArray kDahuaTypePrefix = "type=";

struct Needle {
    const char *text;
    const char *key;
};

const Needle kKeys[] = {
    {"dahua", "dahua"},
    {"hikvision", "hikvision"},
    {"app-webs", "hikvision"},
    {"doc/page/login.asp", "hikvision"},
    {"hiwatch", "hikvision"},
    {"uniview", "uniview"},
    {"milesight", "milesight"},
    {"reolink", "reolink"},
    {"trassir", "trassir"},
    {"axis communications", "axis"},
    {"vivotek", "vivotek"},
    {"bosch", "bosch"},
    {"grandstream", "grandstream"},
    {"beward", "beward"},
    {"tp-link", "tplink"},
    {"polyvision", "polyvision"},
    {"activecam", "activecam"},
    {"netsurveillance", "xiongmai"},
    {"xmeye", "xiongmai"},
    {"satvision", "satvision"},
    {"foscam", "foscam"},
    {"trendnet", "trendnet"},
    {"tv-ip", "trendnet"},
};

// Reads what has arrived, up to the body limit; at the limit the transfer is
// cut, keeping its status, so that an endless answer ends the request.
void collect(QNetworkReply *reply)
{
    QByteArray body = reply->property(kBodyProperty).toByteArray();
    body += reply->read(kMaxBody - body.size());
    reply->setProperty(kBodyProperty, body);
    if (body.size() >= kMaxBody) {
        reply->setProperty(kCodeProperty,
                           reply->attribute(QNetworkRequest::HttpStatusCodeAttribute));
        reply->abort();
    }
}

HttpFingerprint::Answer answerOf(QNetworkReply *reply)
{
    HttpFingerprint::Answer a;
    a.multipart = reply->property(kMultipartProperty).toBool();
    const QVariant stored = reply->property(kCodeProperty);
    a.status = stored.isValid()
                   ? stored.toInt()
                   : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!a.multipart && !stored.isValid() &&
        reply->error() == QNetworkReply::OperationCanceledError)
        a.status = 0; // our own time-out
    a.body = reply->property(kBodyProperty).toByteArray();
    if (a.body.size() < kMaxBody && reply->isOpen())
        a.body += reply->read(kMaxBody - a.body.size());
    a.authenticate = QString::fromLatin1(reply->rawHeader("WWW-Authenticate"));
    a.server = QString::fromLatin1(reply->rawHeader("Server"));
    a.finalUrl = reply->url().toString();
    return a;
}

} // namespace

HttpFingerprint::HttpFingerprint(QObject *parent) : QObject(parent) {}

QString HttpFingerprint::vendorByText(const QString &lowerText)
{
    for (const Needle &needle : kKeys)
        if (lowerText.contains(QLatin1String(needle.text)))
            return QLatin1String(needle.key);
    return QString();
}

void HttpFingerprint::check(const QString &host, int port)
{
    step(host, port, kDahuaStep);
}

void HttpFingerprint::step(const QString &host, int port, int number)
{
    if (number > kLastStep) {
        emit identified(host, QString(), QString());
        return;
    }
    const QUrl url(
        QStringLiteral("http://%1:%2%3").arg(host).arg(port).arg(QLatin1String(kPaths[number])));
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setTransferTimeout(kRequestMs);

    auto *manager = new QNetworkAccessManager(this);
    QNetworkReply *reply = manager->get(request);
    reply->setReadBufferSize(kMaxBody);
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(kRequestMs);

    connect(reply, &QNetworkReply::metaDataChanged, this, [reply] {
        const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
        if (!type.toLower().startsWith(QLatin1String("multipart/")))
            return;
        // A never-ending MJPEG stream: its headers are all we need.
        reply->setProperty(kCodeProperty,
                           reply->attribute(QNetworkRequest::HttpStatusCodeAttribute));
        reply->setProperty(kMultipartProperty, true);
        reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, this, [reply] {
        if (!reply->property(kMultipartProperty).toBool())
            collect(reply);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, manager, host, port, number] {
        if (reply->property(kDoneProperty).toBool())
            return;
        reply->setProperty(kDoneProperty, true);
        evaluate(reply, host, port, number);
        reply->deleteLater();
        manager->deleteLater();
    });
}

void HttpFingerprint::evaluate(QNetworkReply *reply, const QString &host, int port, int number)
{
    const Verdict verdict = read(number, answerOf(reply));
    if (verdict.askNext)
        step(host, port, number + 1);
    else
        emit identified(host, verdict.vendor, verdict.model);
}

HttpFingerprint::Verdict HttpFingerprint::read(int number, const Answer &a)
{
    Verdict v;
    QString &vendor = v.vendor;
    QString &model = v.model;
    bool endEmpty = false;
    const bool dahuaBody = a.body.startsWith(kDahuaTypePrefix);
    switch (number) {
    case kDahuaStep:
        if (a.status == kUnauthorized) {
            if (a.authenticate.contains(QLatin1String("Login to")) || dahuaBody)
                vendor = QStringLiteral("dahua");
        } else if (dahuaBody) {
            vendor = QStringLiteral("dahua");
        }
        // "type=" and the model, on the answer's first line.
        if (!vendor.isEmpty() && dahuaBody) {
            static const QRegularExpression lineEnd(QStringLiteral("[\\r\\n]"));
            model = QString::fromUtf8(a.body.mid(kDahuaTypePrefix.size()))
                        .section(lineEnd, 0, 0)
                        .trimmed();
        }
        break;
    case kHikvisionStep:
        if (a.status == kOk && a.body.contains("<DeviceInfo")) {
            vendor = QStringLiteral("hikvision");
            // One line of the table, whatever breaks the element's text holds.
            model = xmlText(a.body, QStringLiteral("model")).simplified();
        } else if (a.status == kUnauthorized) {
            for (const char *mark : {"DS-", "Hik", "IP Camera", "DVR", "NVR"})
                if (a.authenticate.contains(QLatin1String(mark)))
                    vendor = QStringLiteral("hikvision");
        }
        break;
    case kHomeStep:
        if (a.status >= 1) {
            const QString text = (a.server + QLatin1Char(' ') + a.authenticate + QLatin1Char(' ') +
                                  QString::fromUtf8(a.body))
                                     .toLower() +
                                 QLatin1Char(' ') + a.finalUrl.toLower();
            vendor = vendorByText(text);
            if (vendor == QLatin1String("trendnet")) {
                static const QRegularExpression name(QStringLiteral("TV-IP\\w+"));
                model = name.match(a.authenticate + QLatin1Char(' ') + QString::fromUtf8(a.body))
                            .captured(0);
            }
        }
        break;
    case kMjpegStep:
        if (a.status == kOk && a.multipart)
            vendor = QStringLiteral("trendnet");
        else if (a.status != kUnauthorized)
            endEmpty = true;
        break;
    default: // the page that cannot exist
        if (a.status == kNotFound)
            vendor = QStringLiteral("trendnet");
        else
            endEmpty = true;
        break;
    }
    v.askNext = vendor.isEmpty() && !endEmpty && !(number == kDahuaStep && a.status == 0);
    return v;
}

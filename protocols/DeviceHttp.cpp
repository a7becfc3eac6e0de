#include "protocols/DeviceHttp.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace {

const char kAuthTried[] = "authTried";
const char kTooLarge[] = "tooLarge";

} // namespace

namespace DeviceHttp {

QByteArray Answer::header(const QByteArray &name) const
{
    for (const QNetworkReply::RawHeaderPair &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return QByteArray();
}

void get(QObject *owner, const QUrl &url, const QString &user, const QString &password,
         int timeoutMs, Callback done)
{
    send(owner, QByteArrayLiteral("GET"), url, QByteArray(), QByteArray(), user, password,
         timeoutMs, std::move(done));
}

void send(QObject *owner, const QByteArray &method, const QUrl &url, const QByteArray &body,
          const QByteArray &contentType, const QString &user, const QString &password,
          int timeoutMs, Callback done)
{
    QUrl target = url;
    target.setUserInfo(QString());
    QNetworkRequest request(target);
    request.setTransferTimeout(timeoutMs);
    const bool plainGet = method == "GET";
    if (!plainGet && !contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);

    auto *manager = new QNetworkAccessManager(owner);
    if (!user.isEmpty() || !password.isEmpty()) {
        QObject::connect(manager, &QNetworkAccessManager::authenticationRequired, manager,
                         [user, password](QNetworkReply *reply, QAuthenticator *auth) {
                             // A second challenge means the credentials were
                             // refused: no retry, the request ends with 401.
                             if (reply->property(kAuthTried).toBool())
                                 return;
                             reply->setProperty(kAuthTried, true);
                             auth->setUser(user);
                             auth->setPassword(password);
                         });
    }
    QNetworkReply *reply =
        plainGet ? manager->get(request) : manager->sendCustomRequest(request, method, body);
    limitAnswer(reply);
    QObject::connect(reply, &QNetworkReply::finished, owner, [reply, manager, done] {
        Answer answer;
        if (!tooLarge(reply)) {
            answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->isOpen()) // a reply that timed out is closed
                answer.body = reply->readAll();
            answer.headers = reply->rawHeaderPairs();
        }
        if (reply->error() != QNetworkReply::NoError)
            answer.error = reply->errorString();
        reply->deleteLater();
        manager->deleteLater();
        done(answer);
    });
}

QString statusText(int status)
{
    return status == 0 ? QCoreApplication::translate("DeviceHttp", "нет ответа")
                       : QString::number(status);
}

void limitAnswer(QNetworkReply *reply)
{
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received) {
        if (received <= kMaxAnswerBytes || reply->property(kTooLarge).toBool())
            return;
        reply->setProperty(kTooLarge, true);
        reply->abort();
    });
}

bool tooLarge(const QNetworkReply *reply)
{
    return reply->property(kTooLarge).toBool();
}

} // namespace DeviceHttp

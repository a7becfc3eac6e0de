#include "protocols/DeviceHttp.h"

#include <QAuthenticator>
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
    send(owner, url, user, password, timeoutMs, QByteArray(), QString(), std::move(done));
}

void send(QObject *owner, const QUrl &url, const QString &user, const QString &password,
          int timeoutMs, const QByteArray &body, const QString &contentType, Callback done)
{
    QUrl target = url;
    target.setUserInfo(QString());
    QNetworkRequest request(target);
    request.setTransferTimeout(timeoutMs);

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
    QNetworkReply *reply = nullptr;
    if (body.isNull()) {
        reply = manager->get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        reply = manager->post(request, body);
    }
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

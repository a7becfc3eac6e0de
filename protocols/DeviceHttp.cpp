#include "protocols/DeviceHttp.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

namespace {

const char kAuthTried[] = "authTried";
const char kTooLarge[] = "tooLarge";
const char kTimedOut[] = "timedOut";

QString tr(const char *text)
{
    return QCoreApplication::translate("DeviceHttp", text);
}

// Qt reports an HTTP error status as a network error too; these codes are
// such statuses, an answer all the same. Every other error means the answer
// itself failed: refused, broken off, or no HTTP at all.
bool isStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied &&
            error <= QNetworkReply::UnknownContentError) ||
           error == QNetworkReply::ProtocolInvalidOperationError ||
           (error >= QNetworkReply::InternalServerError &&
            error <= QNetworkReply::UnknownServerError);
}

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
    guard(reply, timeoutMs);
    QObject::connect(reply, &QNetworkReply::finished, owner, [reply, manager, done] {
        const Answer answer = answerOf(reply);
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

void guard(QNetworkReply *reply, int timeoutMs)
{
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received) {
        if (received <= kMaxAnswerBytes || reply->property(kTooLarge).toBool())
            return;
        reply->setProperty(kTooLarge, true);
        reply->abort();
    });
    // Qt's own transfer time-out starts again with every byte; this one
    // counts from sending, whatever arrives.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply] {
        if (reply->isFinished())
            return;
        reply->setProperty(kTimedOut, true);
        reply->abort();
    });
    deadline->start(timeoutMs);
}

Answer answerOf(QNetworkReply *reply)
{
    Answer answer;
    if (reply->property(kTimedOut).toBool()) {
        answer.timedOut = true;
        answer.error = tr("тайм-аут");
        return answer;
    }
    if (reply->property(kTooLarge).toBool()) {
        answer.error = tr("ответ устройства больше 8 МиБ");
        return answer;
    }
    const QNetworkReply::NetworkError error = reply->error();
    if (error != QNetworkReply::NoError && !isStatusError(error)) {
        // What came before the break is not the answer, only its beginning.
        answer.error = reply->errorString();
        return answer;
    }
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.headers = reply->rawHeaderPairs();
    if (error != QNetworkReply::NoError)
        answer.error = reply->errorString();
    return answer;
}

} // namespace DeviceHttp

#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// HTTP requests to a device, shared by identification, PTZ and device
// details: each request gets a network manager of its own, so that no
// credentials are remembered between requests; the credentials are given
// once, only when the device challenges, and never ride in the address; and
// an answer longer than kMaxAnswerBytes is cut off and counted as none, so
// that an endless answer cannot hold memory or a caller for ever.
//
// GUI thread (any thread with an event loop); the answer comes back through
// the event loop.
namespace DeviceHttp {

constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;

struct Answer {
    int status = 0; // the HTTP status; 0 without an HTTP answer (refused, time-out, too long)
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    QString error; // the reply's error text; empty when it had none

    QByteArray header(const QByteArray &name) const;
};

using Callback = std::function<void(const Answer &answer)>;

// GETs url (its user information is dropped) with a transfer time-out of
// timeoutMs. A challenge is answered with user and password once per
// request; with both empty it is not answered. done runs once, from the
// event loop, and never after owner is gone; the manager and the reply are
// owned by owner until then.
void get(QObject *owner, const QUrl &url, const QString &user, const QString &password,
         int timeoutMs, Callback done);

// As get, for any method: "GET" goes as a plain GET, any other method as a
// custom request carrying body, with the Content-Type contentType when that
// is not empty.
void send(QObject *owner, const QByteArray &method, const QUrl &url, const QByteArray &body,
          const QByteArray &contentType, const QString &user, const QString &password,
          int timeoutMs, Callback done);

// The status for a message: its number, or "нет ответа" for 0 (no HTTP
// answer at all).
QString statusText(int status);

// Aborts the reply once it has received more than kMaxAnswerBytes; it then
// finishes with an error and tooLarge tells why.
void limitAnswer(QNetworkReply *reply);
bool tooLarge(const QNetworkReply *reply);

} // namespace DeviceHttp

#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// HTTP requests to a device, shared by identification, PTZ, device details,
// archive search and the ONVIF client: each request gets a network manager
// of its own, so that no credentials are remembered between requests; the
// credentials are given once, only when the device challenges, and never
// ride in the address; every request has a deadline for the whole of it,
// from sending to the last byte, so that a device trickling its answer a
// byte at a time cannot hold a caller; an answer longer than kMaxAnswerBytes
// is cut off; and an answer that breaks off, runs past its deadline or grows
// too long counts as none.
//
// GUI thread (any thread with an event loop); the answer comes back through
// the event loop.
namespace DeviceHttp {

constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;

struct Answer {
    // The HTTP status of a whole answer; 0 without one: refused, broken off
    // before its end, past its deadline or too long.
    int status = 0;
    QByteArray body; // empty when status is 0
    QList<QNetworkReply::RawHeaderPair> headers;
    // Why no answer came, or the reply's text of an HTTP error status; empty
    // for a good answer.
    QString error;
    bool timedOut = false; // the deadline ended the request

    QByteArray header(const QByteArray &name) const;
};

using Callback = std::function<void(const Answer &answer)>;

// GETs url (its user information is dropped); timeoutMs is the deadline of
// the whole request. A challenge is answered with user and password once per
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

// For a client with a manager of its own (the ONVIF client): guard arms the
// deadline of timeoutMs and the size cap on a reply just sent; answerOf
// judges the finished reply the way get does.
void guard(QNetworkReply *reply, int timeoutMs);
Answer answerOf(QNetworkReply *reply);

} // namespace DeviceHttp

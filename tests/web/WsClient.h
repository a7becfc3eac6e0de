#pragma once

// A browser's WebSocket for the media tests, read by Qt's own client as an
// independent frame parser: what arrived, in order, and whether the server
// closed.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QStringList>
#include <QUrl>
#include <QWebSocket>

struct WsClient {
    QWebSocket socket;
    QStringList order; // "text:<message>" or "binary"
    QStringList texts;
    QByteArray binary; // every binary message, joined
    int binaries = 0;
    bool closed = false;

    WsClient()
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &t) {
            texts.append(t);
            order.append(QStringLiteral("text:") + t);
        });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                         [this](const QByteArray &b) {
                             binary += b;
                             ++binaries;
                             if (order.isEmpty() || order.last() != QLatin1String("binary"))
                                 order.append(QStringLiteral("binary"));
                         });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
    }

    void open(quint16 port, const QByteArray &target, const QByteArray &cookie)
    {
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port) +
                                     QString::fromLatin1(target)));
        request.setRawHeader("Cookie", cookie);
        socket.open(request);
    }

    QString error() const
    {
        for (const QString &t : texts) {
            const QString e = QJsonDocument::fromJson(t.toUtf8()).object().value(QStringLiteral("error")).toString();
            if (!e.isEmpty())
                return e;
        }
        return QString();
    }
};

#pragma once

// Shared pieces of the PTZ client tests: device records pointing at the
// fakes, and what a fake received in a comparable form.

#include "core/DeviceInfo.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeOnvifDevice.h"

#include <QStringList>

namespace PtzFixture {

const QString kXmlHead = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");

inline DeviceInfo device(const QString &id, const QString &vendor, quint16 port,
                         const QString &user, const QString &password)
{
    DeviceInfo d;
    d.id = id;
    d.vendor = vendor;
    d.host = QStringLiteral("127.0.0.1");
    d.httpPort = port;
    d.user = user;
    d.password = password;
    d.firstChannel = 1;
    d.channels = 4;
    return d;
}

inline QString dahuaQuery(const QString &query)
{
    return QStringLiteral("GET /cgi-bin/ptz.cgi?") + query;
}

// "METHOD target[ body]" of every request that passed authentication, the
// XML declaration of a body left out.
inline QStringList sent(const FakeHttpServer &http, const QString &path = QString())
{
    QStringList lines;
    for (const FakeHttpServer::Request &r : http.requests(path)) {
        if (!r.authorized)
            continue;
        QString line = QString::fromLatin1(r.method + ' ' + r.target);
        QString body = QString::fromUtf8(r.body);
        if (body.startsWith(kXmlHead))
            body = body.mid(kXmlHead.size());
        if (!body.isEmpty())
            line += QLatin1Char(' ') + body;
        lines.append(line);
    }
    return lines;
}

// The operation element of every SOAP request the fake received, as sent.
inline QStringList soapBodies(FakeOnvifDevice &onvif)
{
    const QString open = QStringLiteral("<s:Body>");
    const QString close = QStringLiteral("</s:Body>");
    QStringList bodies;
    for (const FakeHttpServer::Request &r : onvif.http().requests()) {
        const QString envelope = QString::fromUtf8(r.body);
        const int start = envelope.indexOf(open) + open.size();
        const int end = envelope.lastIndexOf(close);
        if (start >= open.size() && end >= start)
            bodies.append(envelope.mid(start, end - start));
    }
    return bodies;
}

} // namespace PtzFixture

#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrlQuery>

// One parsed request, passed by const reference to every handler.
struct WebRequest {
    QByteArray method; // the first word of the request line as sent
    QString path;      // percent-decoded
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names lower-cased; the last of a repeated name wins
    QByteArray body;
    QString peer; // the client's address; the real one behind the HTTPS front end
};

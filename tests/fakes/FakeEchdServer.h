#pragma once

#include "fakes/FakeHttpServer.h"

#include <QJsonValue>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

// An ЕЦХД city video server for tests: the four API requests (/getcameras,
// /getliveurl, /getarchiveurl, /getarchiveranges) on 127.0.0.1, behind Basic
// or Digest authentication when asked, with the camera list in each of the
// three shapes the API uses and ranges in seconds, milliseconds or
// microseconds. Unknown camera ids, and archive requests for a camera
// without an archive address, answer 404; scripted statuses, HTML pages and
// hangs go through http().
//
// In-process, driven by the test thread's event loop: the adapter under
// test runs on another thread. Settings are public fields, read at each
// request.
class FakeEchdServer : public QObject {
    Q_OBJECT

public:
    struct Camera {
        QJsonValue id;      // a string or a number, as the server sends it
        QJsonValue channel; // the server's channel number; undefined: left out
        QString name;
        QString live;              // /getliveurl's address
        QString archive;           // /getarchiveurl's address; empty: 404
        bool idAsCameraId = false; // sent as "cameraid" instead of "id"
    };
    enum class Shape { Array, Cameras, CapitalCameras };
    enum class Unit { Seconds, Milliseconds, Microseconds };

    explicit FakeEchdServer(QObject *parent = nullptr);

    bool listen(FakeHttpServer::Auth auth = FakeHttpServer::Auth::None,
                const QString &user = QString(), const QString &password = QString());
    quint16 port() const { return m_http.port(); }
    FakeHttpServer &http() { return m_http; }

    QVector<Camera> cameras;
    Shape shape = Shape::Cameras;
    QString addressKey = QStringLiteral("rtspurl"); // or "url"
    QVector<QPair<qint64, qint64>> ranges;          // seconds since the epoch
    Unit unit = Unit::Seconds;

private:
    const Camera *find(const FakeHttpServer::Request &request) const;
    FakeHttpServer::Response address(const QString &text) const;

    FakeHttpServer m_http;
};

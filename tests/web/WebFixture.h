#pragma once

// A web server on a free loopback port over an in-process registry, with a
// clock the test moves.

#include "common/ConfigDir.h"
#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "web/RawHttp.h"
#include "web/RawHttps.h"
#include "web/WebServer.h"

#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace WebFixture {

// The settings of a fresh computer in the test's own folder, HTTPS off.
inline void setUpSuite()
{
    startAs(QStringLiteral("Vistora"));
    useConfigDir(QString::fromLocal8Bit(qgetenv("VISTORA_CONFIG_DIR")));
    QSettings().setValue(QStringLiteral("web/https"), false);
}

// The four ways a browser's stream comes, as a test's rows with the columns
// "https" and "ws": HTTP, HTTPS, WebSocket and WebSocket over HTTPS.
inline void addTransportRows()
{
    QTest::addColumn<bool>("https");
    QTest::addColumn<bool>("ws");
    QTest::newRow("HTTP") << false << false;
    QTest::newRow("HTTPS") << true << false;
    QTest::newRow("WebSocket") << false << true;
    QTest::newRow("WebSocket over HTTPS") << true << true;
}

struct Stand {
    DeviceStore store;
    std::unique_ptr<WebServer> server;
    qint64 clock = 1700000000000;

    Stand() { reset(); }

    void reset(const WebLimits &limits = WebLimits())
    {
        server = std::make_unique<WebServer>(&store);
        server->limits = limits;
        server->limits.now = [this] { return clock; };
    }

    quint16 port() const { return listenerPort; }

    // A port the system just gave out; taken again by another program in
    // between only rarely, so a few tries settle it.
    bool start()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::Any, 0))
                return false;
            listenerPort = probe.serverPort();
            probe.close();
            QString error;
            if (server->start(listenerPort, &error))
                return true;
        }
        return false;
    }

    // Adds a user with the given live and archive channels (empty lists: all).
    void addUser(const QString &name, const QString &role, const QString &password,
                 const QStringList &live = {}, const QStringList &archive = {})
    {
        DeviceStore::User u = Auth::makeUser(name, role, password);
        u.allCams = live.isEmpty();
        u.cams = live;
        u.allArch = archive.isEmpty();
        u.arch = archive;
        store.users.append(u);
    }

    // A camera whose stream never comes: its streams wait for video as
    // long as the test's clock stands still.
    QByteArray deadCamera()
    {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        const quint16 deadPort = closed.serverPort();
        closed.close();
        DeviceInfo d;
        d.name = QStringLiteral("Камера");
        d.vendor = QStringLiteral("custom");
        d.host = QStringLiteral("127.0.0.1");
        d.customMain = QStringLiteral("rtsp://127.0.0.1:%1/none").arg(deadPort);
        d.channels = 1;
        return (store.addDevice(d) + QStringLiteral("/1")).toLatin1();
    }

    // The server's end of a client's connection; null before it is there.
    QTcpSocket *serverSide(const QTcpSocket &client) const
    {
        for (QTcpSocket *socket : server->findChildren<QTcpSocket *>()) {
            if (socket->peerPort() == client.localPort())
                return socket;
        }
        return nullptr;
    }

    // The session cookie of a login, over HTTPS while the server runs it;
    // empty when the login fails.
    QByteArray login(const QString &user, const QString &password)
    {
        const QJsonObject credentials{{QStringLiteral("user"), user},
                                      {QStringLiteral("password"), password}};
        const bool https = server->cookieFlags().contains("Secure");
        const RawHttp::Reply r = https ? RawHttps::post(listenerPort, "/api/login", credentials)
                                       : RawHttp::post(listenerPort, "/api/login", credentials);
        return r.status == 200 ? RawHttp::sessionCookie(r) : QByteArray();
    }

    // A channel of a device that streams from url; its channel id.
    QString addCamera(const QString &url, const QString &name = QStringLiteral("Камера"))
    {
        DeviceInfo d;
        d.name = name;
        d.vendor = QStringLiteral("custom");
        d.host = QStringLiteral("127.0.0.1");
        d.customMain = url;
        d.channels = 1;
        return store.addDevice(d) + QStringLiteral("/1");
    }

    quint16 listenerPort = 0;
};

// A running stand under limits (over HTTPS when asked) with one operator
// logged in: *cookie is the session's, empty when the start or the login
// failed.
inline std::unique_ptr<Stand> loggedInStand(const WebLimits &limits, bool https,
                                            const QString &user, const QString &password,
                                            QByteArray *cookie)
{
    QSettings().setValue(QStringLiteral("web/https"), https);
    auto stand = std::make_unique<Stand>();
    stand->reset(limits);
    stand->addUser(user, QStringLiteral("operator"), password);
    *cookie = stand->start() ? stand->login(user, password) : QByteArray();
    return stand;
}

} // namespace WebFixture

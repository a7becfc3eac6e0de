#pragma once

#include "fakes/RtspTestServer.h"
#include "web/WebFixture.h"

#include <QSettings>

#include <memory>

// A web server with one user logged in, whose cameras are mounts of the RTSP
// test peer: what the suites of browsers' streams stand on. Started once per
// suite (startSuite), a server per test (startStand), let go after each
// (endStand).
struct PeerStand {
    static constexpr int kPeerSeconds = 900;

    const QString user = QStringLiteral("anna");
    const QString password = QStringLiteral("pw");
    RtspTestServer rtsp{kPeerSeconds};
    std::unique_ptr<WebFixture::Stand> stand;
    QByteArray cookie;

    // The settings of a fresh computer (WebFixture::setUpSuite) and the peer
    // running: empty, else why not, for the suite to skip.
    QString startSuite()
    {
        WebFixture::setUpSuite();
        QString why;
        return rtsp.start(&why) ? QString() : QStringLiteral("RTSP test peer: ") + why;
    }

    // False when the user could not log in.
    bool startStand(const WebLimits &limits, bool https)
    {
        stand = WebFixture::loggedInStand(limits, https, user, password, &cookie);
        return !cookie.isEmpty();
    }

    void endStand()
    {
        stand.reset();
        QSettings().setValue(QStringLiteral("web/https"), false);
    }
};

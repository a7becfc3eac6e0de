#pragma once

// A client behind a slow link with a queue in front of it, as a browser on
// a mobile or congested line: curl in a second network namespace, joined to
// the test's by a veth pair whose near end sends at a fixed rate through a
// token bucket that queues up to a given delay's worth of bytes (tc tbf).
// Only what the server sends to the client is slowed; the test's own
// loopback (cameras, the HTTPS front end's relay) runs at full speed.
// Only inside a private namespace (PrivateNetwork::active()).

#include "fakes/PrivateNetwork.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>

class SlowLink {
public:
    // rate and queue as tc writes them: "800kbit", "3000ms".
    bool start(const QString &rate, const QString &queue, QString *why)
    {
        const QStringList idle{QStringLiteral("-c"), QStringLiteral("read go; echo ready; exec sleep 900")};
        if (!far.start(QStringLiteral("sh"), idle, {QStringLiteral("10.77.0.2/24")}, why))
            return false;
        return PrivateNetwork::runTc({"qdisc", "add", "dev", PrivateNetwork::FarSide::kNearInterface,
                                      "root", "tbf", "rate", rate, "burst", "32kb", "latency",
                                      queue},
                                     why);
    }

    // The server's address as the client reaches it.
    static QHostAddress serverAddress()
    {
        return QHostAddress(PrivateNetwork::FarSide::nearAddress());
    }

    // curl with the arguments (where the answer goes among them) on the far
    // side; what it took and its speed come back on its standard output,
    // how the transfer ended on its exit code and standard error.
    void fetch(QProcess *curl, const QStringList &arguments)
    {
        curl->setProcessChannelMode(QProcess::SeparateChannels);
        curl->start(QStringLiteral("nsenter"),
                    far.nsenterArguments() +
                        QStringList{QStringLiteral("curl"), QStringLiteral("-sS"),
                                    QStringLiteral("-w"),
                                    QStringLiteral("%{size_download} %{speed_download}")} +
                        arguments);
    }

private:
    PrivateNetwork::FarSide far;
};

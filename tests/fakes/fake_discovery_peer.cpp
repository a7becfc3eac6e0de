// The far side of the LAN discovery tests (PrivateNetwork::FarSide): answers
// Dahua, SADP and WS-Discovery requests by the script in a JSON file
// (FakeDiscoveryResponder::scriptToJson) and logs each request on standard
// output as "got <protocol> <address> <port> <base64 bytes>".
//
//     fake_discovery_peer <interface> <script.json>
//
// It waits for one line on standard input (its network is set up by then)
// and prints "ready" when it serves. It dies with its parent.

#include "fakes/FakeDiscoveryResponder.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>

#include <cstdio>
#include <signal.h>
#include <sys/prctl.h>

int main(int argc, char *argv[])
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 3) {
        std::fprintf(stderr, "usage: fake_discovery_peer <interface> <script.json>\n");
        return 2;
    }
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 2;

    QCoreApplication app(argc, argv);
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    FakeDiscoveryResponder responder;
    responder.loadScript(QJsonDocument::fromJson(file.readAll()).object());
    QString why;
    if (!responder.listen(QString::fromLocal8Bit(argv[1]), &why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    QObject::connect(
        &responder, &FakeDiscoveryResponder::received, &app,
        [](int protocol, const QHostAddress &sender, quint16 port, const QByteArray &data) {
            std::printf("got %d %s %u %s\n", protocol, qPrintable(sender.toString()),
                        unsigned(port), data.toBase64().constData());
            std::fflush(stdout);
        });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

// The far side of the LAN discovery tests (PrivateNetwork::FarSide): answers
// Dahua, SADP and WS-Discovery requests by the script in a JSON file
// (FakeDiscoveryResponder::scriptToJson) and logs each request on standard
// output as "got <protocol> <address> <port> <destination> <base64 bytes>"
// (destination "-" when the system does not say where it was sent).
//
//     fake_discovery_peer <interface> <script.json>
//
// It waits for one line on standard input (its network is set up by then)
// and prints "ready" when it serves. It dies with its parent.
//
// The script's optional "devices" list also serves device fakes there, for
// the probe that follows an add: {"kind": "dahua" | "onvif", "address":
// "10.77.0.2", "port": 80, "user": …, "password": …, "model": …}.

#include "fakes/FakeDahuaDevice.h"
#include "fakes/FakeDiscoveryResponder.h"
#include "fakes/FakeOnvifDevice.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <memory>
#include <signal.h>
#include <sys/prctl.h>
#include <vector>

namespace {

// ---- Device fakes behind the answers ----
struct Devices {
    std::vector<std::unique_ptr<FakeDahuaDevice>> dahua;
    std::vector<std::unique_ptr<FakeOnvifDevice>> onvif;
};

bool serveDevices(const QJsonArray &list, Devices *devices, QString *why)
{
    for (const QJsonValue &value : list) {
        const QJsonObject o = value.toObject();
        const QHostAddress address(o.value(QLatin1String("address")).toString());
        const auto port = quint16(o.value(QLatin1String("port")).toInt());
        const QString model = o.value(QLatin1String("model")).toString();
        bool listening = false;
        if (o.value(QLatin1String("kind")).toString() == QLatin1String("dahua")) {
            auto device = std::make_unique<FakeDahuaDevice>();
            if (!model.isEmpty())
                device->deviceType = "type=" + model.toUtf8() + "\r\n";
            listening = device->listen(address, port);
            devices->dahua.push_back(std::move(device));
        } else {
            auto device = std::make_unique<FakeOnvifDevice>();
            device->setCredentials(o.value(QLatin1String("user")).toString(),
                                   o.value(QLatin1String("password")).toString());
            device->setIdentity(o.value(QLatin1String("manufacturer")).toString(), model,
                                QStringLiteral("1.0"), QStringLiteral("SN-1"));
            device->setProfiles({{QStringLiteral("P1"), QStringLiteral("V1"), 1920, 1080,
                                  QStringLiteral("rtsp://%1/ch1").arg(address.toString())}});
            listening = device->listen(address, port);
            devices->onvif.push_back(std::move(device));
        }
        if (!listening) {
            *why = QStringLiteral("cannot listen at %1:%2").arg(address.toString()).arg(port);
            return false;
        }
    }
    return true;
}

} // namespace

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
    const QJsonObject script = QJsonDocument::fromJson(file.readAll()).object();
    FakeDiscoveryResponder responder;
    responder.loadScript(script);
    QString why;
    if (!responder.listen(QString::fromLocal8Bit(argv[1]), &why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    Devices devices;
    if (!serveDevices(script.value(QLatin1String("devices")).toArray(), &devices, &why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    QObject::connect(
        &responder, &FakeDiscoveryResponder::received, &app,
        [](int protocol, const QHostAddress &sender, quint16 port, const QHostAddress &destination,
           const QByteArray &data) {
            const QString to = destination.isNull() ? QStringLiteral("-") : destination.toString();
            std::printf("got %d %s %u %s %s\n", protocol, qPrintable(sender.toString()),
                        unsigned(port), qPrintable(to), data.toBase64().constData());
            std::fflush(stdout);
        });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

// A fake ONVIF camera for trying device identification by hand: the fake
// ONVIF device on an address and port of one's choice, its two profiles
// (1920x1080 and 640x360 of one source) pointing at the RTSP test peer on
// the same address. Runs until interrupted or for an hour.
//
//     fake_onvif_camera [--address 127.0.0.1] [--port 8080] [--user admin]
//                       [--password secret]
//
// Port 80 and other low ports need a private network namespace:
// `unshare -rn` with the loopback brought up.

#include "fakes/FakeOnvifDevice.h"
#include "fakes/RtspTestServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

constexpr int kLifetimeSeconds = 3600;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("Loopback address."),
                                     QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("ONVIF (HTTP) port."),
                                  QStringLiteral("port"), QStringLiteral("8080"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("ONVIF user."),
                                  QStringLiteral("user"), QStringLiteral("admin"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("ONVIF password."),
                                      QStringLiteral("password"), QStringLiteral("secret"));
    parser.addOptions({address, port, user, password});
    parser.process(app);

    RtspTestServer rtsp(kLifetimeSeconds);
    rtsp.setAddress(parser.value(address));
    QString why;
    if (!rtsp.start(&why)) {
        std::fprintf(stderr, "RTSP test peer: %s\n", qPrintable(why));
        return 1;
    }
    FakeOnvifDevice onvif;
    if (!onvif.listen(QHostAddress(parser.value(address)), quint16(parser.value(port).toUInt()))) {
        std::fprintf(stderr, "cannot listen on %s:%s\n", qPrintable(parser.value(address)),
                     qPrintable(parser.value(port)));
        return 1;
    }
    onvif.setCredentials(parser.value(user), parser.value(password));
    onvif.setIdentity(QStringLiteral("Fake Vision"), QStringLiteral("FV-2040"),
                      QStringLiteral("1.0.7"), QStringLiteral("FV2040-0001"));
    const QString base = QStringLiteral("rtsp://camera.invalid:%1").arg(rtsp.port());
    onvif.setProfiles(
        {{QStringLiteral("main"), QStringLiteral("V1"), 1920, 1080, base + QStringLiteral("/h264")},
         {QStringLiteral("sub"), QStringLiteral("V1"), 640, 360,
          base + QStringLiteral("/h264aac")}});
    std::printf("ONVIF http://%s:%u/onvif/device_service  RTSP %s\n", qPrintable(onvif.host()),
                unsigned(onvif.port()), qPrintable(rtsp.url(QStringLiteral("/h264"))));
    std::fflush(stdout);
    return app.exec();
}

// The far side of the browser tests: the real web server on 127.0.0.1 over a
// registry of users, groups, devices and views, with the recording service's
// fake (one recorded day) and a Dahua PTZ camera's fake.
//
// Prints "web PORT" once listening; ends when standard input closes. Lines
// on standard input steer it:
//   ptzlog          -> "ptzlog " + the camera's ptz.cgi log as a JSON array
//   dropuser NAME   -> removes the user (its sessions end) and prints "ok"
//   path            -> "path " + a folder with stand-in "systemctl" and
//                      "pkexec" that report the recording service running
// Options: --no-users (a registry without users); --media (three more
// cameras that stream: "Улица", H.264 with sound, and "Двор", HEVC, from the
// RTSP test peer, and "Вход", an MJPEG camera, with a view "Улица" of the
// first two; the recording service plays a 20 s H.264 clip with sound from
// any moment of the recorded day); --https (the server behind its HTTPS front end with its own
// certificate).
//
// --peers-only CONFIGDIR (implies --media): the registry, settings and local
// key are written to CONFIGDIR for the real program, logged in as "admin" at
// its start, with the web interface on ("web PORT" names the port it is to
// take). The web server is not started here: only the peers run.

#include "archive/RecServer.h"
#include "common/RecServerFixture.h"
#include "core/Auth.h"
#include "fakes/FakeDahuaDevice.h"
#include "fakes/FakeMjpegCamera.h"
#include "fakes/MediaFixture.h"
#include "fakes/RtspTestServer.h"
#include "video/InputHeaders.h"
#include "web/WebServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSocketNotifier>
#include <QTcpServer>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// The recorded day of "hall/1" on the recording service.
const QDate kDay(2026, 3, 2);

DeviceInfo device(const QString &id, const QString &name, const QString &group, int channels)
{
    DeviceInfo d;
    d.id = id;
    d.name = name;
    d.vendor = QStringLiteral("dahua");
    d.type = channels > 1 ? QStringLiteral("NVR") : QStringLiteral("IPC");
    d.host = QStringLiteral("127.0.0.1");
    d.httpPort = 9; // nothing answers: these devices are only listed
    d.group = group;
    d.channels = channels;
    return d;
}

// A camera that streams from url, online.
DeviceInfo streamingCamera(const QString &id, const QString &name, const QString &url)
{
    DeviceInfo d = device(id, name, QString(), 1);
    d.vendor = QStringLiteral("custom");
    d.customMain = url;
    return d;
}

// A port free a moment ago on every address; 0 when none could be had.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, 0) ? probe.serverPort() : 0;
}

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void addUser(DeviceStore &store, const QString &name, const QString &role, const QString &password,
             const QStringList &live, const QStringList &archive)
{
    DeviceStore::User u = Auth::makeUser(name, role, password);
    u.allCams = live.isEmpty();
    u.cams = live;
    u.allArch = archive.isEmpty();
    u.arch = archive;
    store.users.append(u);
}

QJsonObject segment(const QString &from, const QString &to, const QString &kind)
{
    const QString day = kDay.toString(Qt::ISODate) + QLatin1Char('T');
    return QJsonObject{{"s", day + from}, {"e", day + to}, {"k", kind}};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    RecServerFixture::initApplication();
    const bool noUsers = app.arguments().contains(QStringLiteral("--no-users"));
    const int peersAt = app.arguments().indexOf(QStringLiteral("--peers-only"));
    const QString peersConfig = peersAt > 0 ? app.arguments().value(peersAt + 1) : QString();
    if (peersAt > 0 && peersConfig.isEmpty()) {
        say("error: --peers-only needs a configuration folder");
        return 1;
    }
    const bool peersOnly = !peersConfig.isEmpty();
    const bool media = peersOnly || app.arguments().contains(QStringLiteral("--media"));

    RecServerFixture rec;
    if (peersOnly) {
        // The program's own folder, key file and registry instead of the fixture's.
        useConfigDir(peersConfig);
        Crypto::resetLocalKeyForTests(nullptr);
        rec.store = std::make_unique<DeviceStore>();
        rec.setServiceState(QStringLiteral("loaded"), QStringLiteral("active"));
    }
    if (media) {
        const QString clip = rec.dir.path() + QStringLiteral("/recorded.mkv");
        MediaFixture::Clip recorded;
        recorded.size = QStringLiteral("640x360");
        recorded.seconds = 20;
        recorded.audioRate = 48000;
        QString why;
        if (!MediaFixture::writeClip(clip, QStringLiteral("matroska"), recorded, &why) ||
            !rec.service.setPlayFile(clip)) {
            say("error: the recorded clip was not made: " + why.toUtf8());
            return 1;
        }
    }
    QSettings().setValue(QStringLiteral("web/https"),
                         app.arguments().contains(QStringLiteral("--https")));

    FakeDahuaDevice dahua;
    if (!dahua.listen(QHostAddress::LocalHost)) {
        say("error: the Dahua fake did not start");
        return 1;
    }
    dahua.ptzPresets.insert(1, QStringLiteral("Ворота"));

    rec.service.setDay(QStringLiteral("hall/1"), kDay,
                       QJsonObject{{"segments", QJsonArray{segment("09:00:00", "10:00:00", "m"),
                                                           segment("13:00:00", "14:10:00", "c")}}});
    rec.service.setPassword(QStringLiteral("svc-pass"));
    RecServerFixture::storePassword(QStringLiteral("svc-pass"));
    rec.service.setCams(QJsonArray{QJsonObject{{"id", "hall/1"}, {"name", "Cam 1"}}});
    rec.addProgram();
    if (!rec.startService()) {
        say("error: the recording service fake did not start");
        return 1;
    }

    DeviceStore &s = *rec.store;
    s.groups = {{QStringLiteral("office"), QStringLiteral("Офис"), QString()}};
    DeviceInfo hall = device(QStringLiteral("hall"), QStringLiteral("Hall"),
                             QStringLiteral("office"), 2);
    hall.channelNames.insert(1, QStringLiteral("Cam 1"));
    hall.channelNames.insert(2, QStringLiteral("Door"));
    DeviceInfo ptz = device(QStringLiteral("ptz"), QStringLiteral("Поворотная"), QString(), 1);
    ptz.httpPort = dahua.port();
    ptz.user = QString::fromLatin1(FakeDahuaDevice::kUser);
    ptz.password = QString::fromLatin1(FakeDahuaDevice::kPassword);
    DeviceInfo nvr = device(QStringLiteral("nvr9"), QStringLiteral("Склад"), QString(), 9);
    DeviceInfo lost = device(QStringLiteral("lost"), QStringLiteral("Потерянная"),
                             QStringLiteral("gone"), 1);
    DeviceInfo markup = device(QStringLiteral("tag"), QStringLiteral("<b>Тег</b>"), QString(), 1);
    s.devices = {hall, ptz, nvr, lost, markup};
    s.online.insert(QStringLiteral("hall"), DeviceStore::StatusOnline);
    s.online.insert(QStringLiteral("ptz"), DeviceStore::StatusOnline);
    s.online.insert(QStringLiteral("lost"), DeviceStore::StatusOffline);

    std::unique_ptr<RtspTestServer> rtsp;
    std::unique_ptr<FakeMjpegCamera> mjpeg;
    if (media) {
        rtsp = std::make_unique<RtspTestServer>();
        QString why;
        if (!rtsp->start(&why)) {
            say("error: the RTSP test peer did not start: " + why.toUtf8());
            return 1;
        }
        mjpeg = std::make_unique<FakeMjpegCamera>();
        if (!mjpeg->listenLive() || !mjpeg->liveMjpeg(QStringLiteral("/video.cgi"), 10, 320, 240)) {
            say("error: the MJPEG camera did not start");
            return 1;
        }
        s.devices.append(streamingCamera(QStringLiteral("street"), QStringLiteral("Улица"),
                                         rtsp->url(QStringLiteral("/h264aac"))));
        s.devices.append(streamingCamera(QStringLiteral("yard"), QStringLiteral("Двор"),
                                         rtsp->url(QStringLiteral("/hevc"))));
        s.devices.append(streamingCamera(QStringLiteral("door"), QStringLiteral("Вход"),
                                         mjpeg->liveUrl(QStringLiteral("/video.cgi"))));
        for (const QString &id : {QStringLiteral("street"), QStringLiteral("yard"),
                                  QStringLiteral("door")})
            s.online.insert(id, DeviceStore::StatusOnline);
    }

    ViewInfo all;
    all.id = QStringLiteral("all");
    all.name = QStringLiteral("Все");
    all.layout = QStringLiteral("4x4");
    all.cells = {QStringLiteral("hall/1"), QStringLiteral("hall/2"), QStringLiteral("ptz/1"),
                 QStringLiteral("nvr9/1"), QStringLiteral("nvr9/2")};
    all.cells.resize(16);
    all.streams = QVector<int>(16, 0);
    ViewInfo pair;
    pair.id = QStringLiteral("pair");
    pair.name = QStringLiteral("Пара");
    pair.layout = QStringLiteral("2x2");
    pair.cells = {QStringLiteral("ptz/1"), QStringLiteral("hall/1"), QString(), QString()};
    pair.streams = {1, 2, 0, 0};
    s.views = {all, pair};
    if (media) {
        ViewInfo street;
        street.id = QStringLiteral("street");
        street.name = QStringLiteral("Улица");
        street.layout = QStringLiteral("2x2");
        street.cells = {QStringLiteral("street/1"), QStringLiteral("yard/1"), QString(), QString()};
        street.streams = {0, 0, 0, 0};
        s.views.append(street);
    }
    s.currentView = QStringLiteral("pair");

    if (!noUsers) {
        addUser(s, QStringLiteral("admin"), QStringLiteral("admin"), QStringLiteral("admin-pass"),
                {}, {});
        // Sees Door only in the archive.
        addUser(s, QStringLiteral("oleg"), QStringLiteral("operator"), QStringLiteral("oleg-pass"),
                {QStringLiteral("hall/1"), QStringLiteral("ptz/1")},
                {QStringLiteral("hall/1"), QStringLiteral("hall/2")});
    }

    std::unique_ptr<WebServer> server;
    if (peersOnly) {
        s.securityEnabled = true;
        s.autoLogin = QStringLiteral("admin");
        const quint16 port = freePort();
        if (!port || !s.save()) {
            say("error: the configuration was not written");
            return 1;
        }
        WebServer::saveSettings(true, port);
        say("web " + QByteArray::number(port));
    } else {
        rec.makeClient();
        // As the program does at its start: the token goes to the service only.
        InputHeaders::install(&RecServer::playHeaders);
        server = std::make_unique<WebServer>(&s);
        quint16 port = 0;
        for (int attempt = 0; attempt < 5 && !port; ++attempt) {
            const quint16 candidate = freePort();
            QString error;
            if (candidate && server->start(candidate, &error))
                port = candidate;
        }
        if (!port) {
            say("error: the web server did not start");
            return 1;
        }
        say("web " + QByteArray::number(port));
    }

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buffer, int(n));
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (line == QLatin1String("ptzlog")) {
                say("ptzlog " + QJsonDocument(QJsonArray::fromStringList(dahua.ptzLog()))
                                    .toJson(QJsonDocument::Compact));
            } else if (line.startsWith(QLatin1String("dropuser "))) {
                const QString name = line.mid(9);
                s.users.erase(std::remove_if(s.users.begin(), s.users.end(),
                                             [&](const DeviceStore::User &u) {
                                                 return u.name == name;
                                             }),
                              s.users.end());
                say("ok");
            } else if (line == QLatin1String("path")) {
                say("path " + rec.tools.toUtf8());
            }
        }
    });
    return app.exec();
}

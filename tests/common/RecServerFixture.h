#pragma once

#include "archive/RecServer.h"
#include "common/ConfigDir.h"
#include "common/PlainProtector.h"
#include "core/Crypto.h"
#include "core/DeviceStore.h"
#include "core/KeyProtector.h"
#include "fakes/FakeRecordingService.h"
#include "fakes/MediaFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>

// The scene of a recording-service client test: its own configuration
// directory and INI settings, a local key kept in a plain file (no keyring),
// stand-in "systemctl" and "pkexec" first on PATH, a service program stand-in
// that decides whether the service counts as available, the fake service on
// a free loopback port, and a registry with two devices.
//
// One per test function: the client's process-wide values (port, token,
// availability) are reset on construction and destruction.
class RecServerFixture {
public:
    // Timings that let a test drive the client: first poll at once, the
    // periodic poll effectively off, short push and volume delays. Requests
    // keep the program's time-out: the fake answers on the test's own thread,
    // which a loaded machine (or a sanitizer build) may hold up for seconds,
    // and a time-out clears the token that playback needs.
    static RecServer::Timings quickTimings()
    {
        RecServer::Timings timings;
        timings.pollMs = 3600 * 1000;
        timings.firstPollMs = 0;
        timings.pushMs = 50;
        timings.volumesPollMs = 50;
        return timings;
    }

    // The same with a short time-out, for tests of a request the service
    // takes and never answers.
    static RecServer::Timings hangTimings()
    {
        RecServer::Timings timings = quickTimings();
        timings.requestTimeoutMs = 1000;
        return timings;
    }

    static void initApplication()
    {
        startAs(QStringLiteral("Vistora"));
    }

    explicit RecServerFixture(bool withKey = true) : m_oldPath(qgetenv("PATH"))
    {
        useConfigDir(dir.path());
        if (withKey)
            Crypto::resetLocalKeyForTests(std::make_unique<PlainProtector>());
        else
            Crypto::resetLocalKeyForTests(std::make_unique<AbsentProtector>());

        tools = dir.path() + QStringLiteral("/bin");
        QDir().mkpath(tools);
        writeScript(QStringLiteral("systemctl"),
                    "d=${0%/*}\n"
                    "echo \"$@\" >> \"$d/systemctl.args\"\n"
                    "[ -f \"$d/systemctl.out\" ] && cat \"$d/systemctl.out\"\n"
                    "[ -f \"$d/systemctl.rc\" ] && exit $(cat \"$d/systemctl.rc\")\n"
                    "exit 0\n");
        writeScript(QStringLiteral("pkexec"), "d=${0%/*}\n"
                                              "echo \"$@\" >> \"$d/pkexec.args\"\n"
                                              "[ -f \"$d/pkexec.decline\" ] && exit 126\n"
                                              "exec \"$@\"\n");
        qputenv("PATH", tools.toUtf8() + ':' + m_oldPath);
        setServiceState(QStringLiteral("not-found"), QStringLiteral("inactive"));

        RecServer::setProgramDirForTests(tools);
        RecServer::resetAvailableForTests();
        RecServer::setToken(QByteArray());
        RecServer::setServicePort(RecServer::kDefaultPort);

        store = std::make_unique<DeviceStore>();
        DeviceInfo one;
        one.id = QStringLiteral("cam1");
        one.name = QStringLiteral("Вход");
        one.host = QStringLiteral("127.0.0.21");
        one.password = QStringLiteral("pw1");
        store->addDevice(one);
        DeviceInfo recorder;
        recorder.id = QStringLiteral("nvr1");
        recorder.name = QStringLiteral("Склад");
        recorder.type = QStringLiteral("NVR");
        recorder.host = QStringLiteral("127.0.0.22");
        recorder.channels = 4;
        recorder.channelAliases.insert(1, QStringLiteral("Ворота"));
        store->addDevice(recorder);
    }

    ~RecServerFixture()
    {
        client.reset();
        RecServer::setToken(QByteArray());
        RecServer::setServicePort(RecServer::kDefaultPort);
        RecServer::resetAvailableForTests();
        RecServer::setProgramDirForTests(QString());
        qputenv("PATH", m_oldPath);
    }

    // Starts the fake and points "recserver/port" at it.
    bool startService()
    {
        if (!service.start())
            return false;
        QSettings().setValue(QStringLiteral("recserver/port"), service.port());
        return true;
    }

    // What the stand-in systemctl answers for "show".
    void setServiceState(const QString &loadState, const QString &activeState, int exitCode = 0)
    {
        writeFile(
            QStringLiteral("systemctl.out"),
            QStringLiteral("LoadState=%1\nActiveState=%2\n").arg(loadState, activeState).toUtf8());
        writeFile(QStringLiteral("systemctl.rc"), QByteArray::number(exitCode));
    }

    // A service program beside the viewer: makes the service available.
    void addProgram(const QByteArray &body = "exit 0\n")
    {
        writeScript(QStringLiteral("zedove-verudodo"), body);
    }

    RecServer &makeClient(const RecServer::Timings &timings = quickTimings())
    {
        client = std::make_unique<RecServer>(store.get(), nullptr, timings);
        return *client;
    }

    static void storePassword(const QString &password)
    {
        QSettings().setValue(QStringLiteral("recserver/pass"), Crypto::protectLocal(password));
    }

    static QString storedPassword(bool *ok = nullptr)
    {
        return Crypto::unprotectLocal(
            QSettings().value(QStringLiteral("recserver/pass")).toString(), ok);
    }

    // ---- Archive served by the service ----
    // The service as a new user's viewer meets it with recordings: a clip of
    // the given length (640×360 H.264 with 48 kHz sound, Matroska) served by
    // "/api/play" for every camera, the service started with the password
    // the viewer keeps, its cameras "Вход" and "Ворота", and the service
    // program present. Call before the client is made. False with why.
    bool serveRecordedArchive(int seconds, QString *why)
    {
        const QString media = dir.path() + QStringLiteral("/recorded.mkv");
        MediaFixture::Clip clip;
        clip.size = QStringLiteral("640x360");
        clip.seconds = seconds;
        clip.audioRate = 48000;
        if (!MediaFixture::writeClip(media, QStringLiteral("matroska"), clip, why))
            return false;
        if (!service.setPlayFile(media) || !startService()) {
            *why = QStringLiteral("the fake recording service did not start");
            return false;
        }
        service.setPassword(QStringLiteral("svc-pass"));
        storePassword(QStringLiteral("svc-pass"));
        service.setCams(QJsonArray{QJsonObject{{"id", "cam1/1"}, {"name", "Вход"}},
                                   QJsonObject{{"id", "nvr1/1"}, {"name", "Ворота"}}});
        addProgram();
        return true;
    }

    QString toolFile(const QString &name) const { return tools + QLatin1Char('/') + name; }

    void writeFile(const QString &name, const QByteArray &content) const
    {
        QFile file(toolFile(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
    }

    QByteArray readFile(const QString &name) const
    {
        QFile file(toolFile(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void writeScript(const QString &name, const QByteArray &body) const
    {
        writeFile(name, "#!/bin/sh\n" + body);
        QFile::setPermissions(toolFile(name), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadUser |
                                                  QFile::ExeUser);
    }

    QTemporaryDir dir;
    QString tools;
    FakeRecordingService service;
    std::unique_ptr<DeviceStore> store;
    std::unique_ptr<RecServer> client;

private:
    QByteArray m_oldPath;
};

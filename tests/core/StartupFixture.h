#pragma once

#include "core/DeviceStore.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>

// The scene of one start-up test: a temporary folder whose "config"
// subfolder is the program's configuration directory, prepared in this
// process as an earlier run of the program would have left it. One per test
// function; prepare and makeTreeFile point this process's configuration
// directory, settings and local key at the folder they fill.
class StartupFixture {
public:
    // Settings as INI files, under the program's own names; once per test program.
    static void initApplication();
    // Whether a display is there to start the program on.
    static bool hasDisplay();

    StartupFixture();

    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString config() const { return dir.path() + QStringLiteral("/config"); }
    QString registry() const { return config() + QStringLiteral("/vistora.json"); }
    QString settingsFile() const { return config() + QStringLiteral("/Vistora/Vistora.ini"); }
    QString keyFile() const { return config() + QStringLiteral("/secret.key"); }
    QString logFile() const { return config() + QStringLiteral("/streams.log"); }

    // Loads the registry of the configuration directory, lets fill change it
    // and saves it.
    void prepare(const std::function<void(DeviceStore &)> &fill);
    // Users on, with the administrator "boss" and the operator "oleg"
    // (passwords "boss-pass", "oleg-pass"), and the given auto-login user.
    void prepareUsers(const QString &autoLogin);
    // A tree transfer file with one device of that host, made by a registry
    // elsewhere; returns its path.
    QString makeTreeFile(const QString &name, const QString &host);

    static QByteArray readAll(const QString &path);
    static void writeAll(const QString &path, const QByteArray &bytes);

private:
    static void useConfigDir(const QString &dir);

    QTemporaryDir dir;
};

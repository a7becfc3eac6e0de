#include "StartupFixture.h"

#include "common/ConfigDir.h"
#include "core/Auth.h"
#include "core/Crypto.h"
#include "core/KeyProtector.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

void StartupFixture::initApplication()
{
    startAs(QStringLiteral("Vistora"));
}

bool StartupFixture::hasDisplay()
{
    return qEnvironmentVariableIsSet("DISPLAY");
}

StartupFixture::StartupFixture()
{
    QDir().mkpath(config());
}

void StartupFixture::useConfigDir(const QString &dir)
{
    ::useConfigDir(dir);
    // The local key of this directory, not one remembered from another.
    Crypto::resetLocalKeyForTests(nullptr);
}

void StartupFixture::prepare(const std::function<void(DeviceStore &)> &fill)
{
    useConfigDir(config());
    DeviceStore store;
    store.load();
    fill(store);
    QVERIFY(store.save());
}

void StartupFixture::prepareUsers(const QString &autoLogin)
{
    prepare([&](DeviceStore &store) {
        store.users = {Auth::makeUser(QStringLiteral("boss"), QStringLiteral("admin"),
                                      QStringLiteral("boss-pass")),
                       Auth::makeUser(QStringLiteral("oleg"), QStringLiteral("operator"),
                                      QStringLiteral("oleg-pass"))};
        store.securityEnabled = true;
        store.autoLogin = autoLogin;
    });
}

QString StartupFixture::makeTreeFile(const QString &name, const QString &host)
{
    const QString source = dir.path() + QStringLiteral("/source-") + host;
    QDir().mkpath(source);
    useConfigDir(source);
    DeviceStore store;
    DeviceInfo d;
    d.host = host;
    d.name = QStringLiteral("Камера ") + host;
    store.addDevice(d);
    const QString path = dir.path() + QLatin1Char('/') + name;
    writeAll(path, store.exportTree(QString()));
    return path;
}

QByteArray StartupFixture::readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void StartupFixture::writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(bytes) == bytes.size());
}

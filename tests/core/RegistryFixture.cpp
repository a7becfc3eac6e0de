#include "RegistryFixture.h"

#include "common/ConfigDir.h"
#include "core/Crypto.h"
#include "core/SecuritySeal.h"
#include "core/StreamLog.h"

#include <QSettings>
#include <QtTest>

void RegistryFixture::setUpSuite()
{
    startAs(QStringLiteral("Vistora"));
}

void RegistryFixture::setUp()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    useConfigDir(m_dir->path());
    m_path = m_dir->path() + QStringLiteral("/vistora.json");
    newRun();
}

void RegistryFixture::tearDown()
{
    StreamLog::resetForTest();
    m_dir.reset();
}

void RegistryFixture::newRun(std::unique_ptr<KeyProtector> protector)
{
    Crypto::resetLocalKeyForTests(std::move(protector));
}

void RegistryFixture::startLog()
{
    StreamLog::resetForTest();
    StreamLog::init(false);
}

QString RegistryFixture::logText() const
{
    return QString::fromUtf8(readBytes(m_dir->path() + QStringLiteral("/streams.log")));
}

QJsonObject securityOf(const QJsonObject &root)
{
    return root.value(QStringLiteral("security")).toObject();
}

QString sealOf(const QJsonObject &root)
{
    return securityOf(root).value(QStringLiteral("seal")).toString();
}

QVariant setting(const QString &key)
{
    // This process keeps the settings file it read and reads it again only
    // when its size or time stamp changed: a child's write of a value of the
    // same length within one tick of the file system's clock would go unseen.
    // A copy under a name of its own is read afresh.
    QSettings own;
    own.sync();
    QTemporaryDir copyDir;
    const QString copy = copyDir.filePath(QStringLiteral("settings"));
    if (!QFile::copy(own.fileName(), copy))
        return QVariant();
    return QSettings(copy, own.format()).value(key);
}

DeviceStore::User makeUser(const QString &name, const QString &role)
{
    DeviceStore::User u;
    u.name = name;
    u.role = role;
    u.salt = QStringLiteral("c2FsdHNhbHRzYWx0c2FsdA==");
    u.hash = QStringLiteral("aGFzaA==");
    return u;
}

void saveSealedRegistry()
{
    DeviceStore store;
    store.users.append(makeUser(QStringLiteral("boss"), QStringLiteral("admin")));
    store.securityEnabled = true;
    store.addView(QStringLiteral("Главный"), QStringLiteral("2x2"));
    QVERIFY(store.save());
}

QString fakeOpen(const QString &value, bool *ok)
{
    *ok = value.startsWith(QStringLiteral("S:"));
    return *ok ? value.mid(2) : QString();
}

QString fakeSeal(const QJsonObject &section)
{
    return QStringLiteral("S:") + QString::fromUtf8(SecuritySeal::sealedText(section));
}

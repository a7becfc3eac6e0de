#include "core/Auth.h"

#include "core/Crypto.h"

#include <QByteArray>
#include <QCoreApplication>

namespace {

constexpr int kHashIterations = 20000;
constexpr char kAdminRole[] = "admin";

QByteArray hashOf(const QString &password, const QByteArray &salt)
{
    return Crypto::pbkdf2(password.toUtf8(), salt, kHashIterations);
}

} // namespace

namespace Auth {

void setPassword(DeviceStore::User &user, const QString &password)
{
    const QByteArray salt = Crypto::randomBytes(Crypto::kSaltSize);
    user.salt = QString::fromLatin1(salt.toBase64());
    user.hash = QString::fromLatin1(hashOf(password, salt).toBase64());
}

DeviceStore::User makeUser(const QString &name, const QString &role, const QString &password)
{
    DeviceStore::User user;
    user.name = name;
    user.role = role;
    user.allCams = true;
    user.cams.clear();
    user.allArch = true;
    user.arch.clear();
    setPassword(user, password);
    return user;
}

bool verify(const DeviceStore::User &user, const QString &password)
{
    const QByteArray salt = QByteArray::fromBase64(user.salt.toLatin1());
    const QByteArray expected = QByteArray::fromBase64(user.hash.toLatin1());
    if (salt.isEmpty() || expected.isEmpty())
        return false;
    return Crypto::constantTimeEqual(hashOf(password, salt), expected);
}

DeviceStore::User decoy()
{
    DeviceStore::User user;
    user.salt = QString::fromLatin1(Crypto::randomBytes(Crypto::kSaltSize).toBase64());
    user.hash = QString::fromLatin1(Crypto::randomBytes(Crypto::kKeySize).toBase64());
    return user;
}

QString roleTitle(const QString &role)
{
    return role == QLatin1String(kAdminRole) ? QCoreApplication::translate("", "Администратор")
                                             : QCoreApplication::translate("", "Оператор");
}

} // namespace Auth

#include "core/Auth.h"

#include <QPasswordDigestor>
#include <QtTest>

namespace {

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
constexpr int kIterations = 20000;

// The stored hash as the registry format defines it, computed by Qt's own
// PBKDF2 rather than the code under test.
QByteArray referenceHash(const QString &password, const QByteArray &salt)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              kIterations, kHashBytes);
}

} // namespace

class TestAuth : public QObject {
    Q_OBJECT

private slots:
    void makeUserGivesFullRightsAndAWorkingPassword();
    void storedFormIsBase64SaltAndPbkdf2Hash();
    void verifyRefusesOtherPasswords_data();
    void verifyRefusesOtherPasswords();
    void damagedRecordsNeverMatch_data();
    void damagedRecordsNeverMatch();
    void setPasswordSaltsAfresh();
    void setPasswordKeepsTheRestOfTheRecord();
    void roleTitle_data();
    void roleTitle();
};

void TestAuth::makeUserGivesFullRightsAndAWorkingPassword()
{
    const DeviceStore::User u = Auth::makeUser(QStringLiteral("oleg"), QStringLiteral("operator"),
                                               QStringLiteral("Секрет1"));
    QCOMPARE(u.name, QStringLiteral("oleg"));
    QCOMPARE(u.role, QStringLiteral("operator"));
    QVERIFY(u.allCams);
    QVERIFY(u.allArch);
    QVERIFY(u.cams.isEmpty());
    QVERIFY(u.arch.isEmpty());
    QVERIFY(Auth::verify(u, QStringLiteral("Секрет1")));
}

void TestAuth::storedFormIsBase64SaltAndPbkdf2Hash()
{
    const QString password = QStringLiteral("пароль-é-1");
    const DeviceStore::User u =
        Auth::makeUser(QStringLiteral("a"), QStringLiteral("admin"), password);
    QCOMPARE(u.salt.size(), 24);
    QCOMPARE(u.hash.size(), 44);
    const QByteArray salt = QByteArray::fromBase64(u.salt.toLatin1());
    QCOMPARE(salt.size(), kSaltBytes);
    QCOMPARE(QByteArray::fromBase64(u.hash.toLatin1()), referenceHash(password, salt));

    // A record written elsewhere in the same format is accepted.
    DeviceStore::User foreign;
    const QByteArray otherSalt("0123456789abcdef");
    foreign.salt = QString::fromLatin1(otherSalt.toBase64());
    foreign.hash = QString::fromLatin1(referenceHash(QStringLiteral("xyz"), otherSalt).toBase64());
    QVERIFY(Auth::verify(foreign, QStringLiteral("xyz")));
}

void TestAuth::verifyRefusesOtherPasswords_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("other case") << QStringLiteral("SECRET");
    QTest::newRow("empty") << QString();
    QTest::newRow("trailing blank") << QStringLiteral("secret ");
    QTest::newRow("prefix") << QStringLiteral("secre");
    QTest::newRow("Cyrillic look-alike") << QStringLiteral("sеcret"); // Cyrillic е
}

void TestAuth::verifyRefusesOtherPasswords()
{
    QFETCH(QString, typed);
    const DeviceStore::User u =
        Auth::makeUser(QStringLiteral("u"), QStringLiteral("admin"), QStringLiteral("secret"));
    QVERIFY(!Auth::verify(u, typed));
}

void TestAuth::damagedRecordsNeverMatch_data()
{
    QTest::addColumn<QString>("salt");
    QTest::addColumn<QString>("hash");
    const QByteArray salt("0123456789abcdef");
    const QString goodSalt = QString::fromLatin1(salt.toBase64());
    const QByteArray hash = referenceHash(QString(), salt);
    const QString goodHash = QString::fromLatin1(hash.toBase64());
    QTest::newRow("empty salt") << QString() << goodHash;
    QTest::newRow("empty hash") << goodSalt << QString();
    QTest::newRow("salt decodes to nothing") << QStringLiteral("!!!!") << goodHash;
    QTest::newRow("hash decodes to nothing") << goodSalt << QStringLiteral("====");
    QTest::newRow("hash cut short") << goodSalt << QString::fromLatin1(hash.left(31).toBase64());
    QTest::newRow("hash too long")
        << goodSalt << QString::fromLatin1((hash + QByteArray(1, '\0')).toBase64());
}

// Every case is checked with the empty password, which the intact record
// ("goodSalt", "goodHash") would accept.
void TestAuth::damagedRecordsNeverMatch()
{
    QFETCH(QString, salt);
    QFETCH(QString, hash);
    DeviceStore::User u;
    u.salt = salt;
    u.hash = hash;
    QVERIFY(!Auth::verify(u, QString()));
}

void TestAuth::setPasswordSaltsAfresh()
{
    DeviceStore::User a;
    DeviceStore::User b;
    Auth::setPassword(a, QStringLiteral("same"));
    Auth::setPassword(b, QStringLiteral("same"));
    QVERIFY(a.salt != b.salt);
    QVERIFY(a.hash != b.hash);
    QVERIFY(Auth::verify(a, QStringLiteral("same")));
    QVERIFY(Auth::verify(b, QStringLiteral("same")));

    // A new password replaces the old one.
    Auth::setPassword(a, QStringLiteral("new"));
    QVERIFY(Auth::verify(a, QStringLiteral("new")));
    QVERIFY(!Auth::verify(a, QStringLiteral("same")));
}

void TestAuth::setPasswordKeepsTheRestOfTheRecord()
{
    DeviceStore::User u;
    u.name = QStringLiteral("vera");
    u.role = QStringLiteral("operator");
    u.allCams = false;
    u.cams = QStringList{QStringLiteral("d1:1")};
    u.allArch = false;
    u.arch = QStringList{QStringLiteral("d1:2")};
    Auth::setPassword(u, QStringLiteral("p"));
    QCOMPARE(u.name, QStringLiteral("vera"));
    QCOMPARE(u.role, QStringLiteral("operator"));
    QVERIFY(!u.allCams);
    QCOMPARE(u.cams, QStringList{QStringLiteral("d1:1")});
    QVERIFY(!u.allArch);
    QCOMPARE(u.arch, QStringList{QStringLiteral("d1:2")});
}

void TestAuth::roleTitle_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("title");
    const QString admin = QStringLiteral("Администратор");
    const QString op = QStringLiteral("Оператор");
    QTest::newRow("admin") << QStringLiteral("admin") << admin;
    QTest::newRow("capitalised") << QStringLiteral("Admin") << op;
    QTest::newRow("padded") << QStringLiteral(" admin") << op;
    QTest::newRow("operator") << QStringLiteral("operator") << op;
    QTest::newRow("empty") << QString() << op;
}

void TestAuth::roleTitle()
{
    QFETCH(QString, role);
    QFETCH(QString, title);
    QCOMPARE(Auth::roleTitle(role), title);
}

QTEST_GUILESS_MAIN(TestAuth)
#include "tst_Auth.moc"

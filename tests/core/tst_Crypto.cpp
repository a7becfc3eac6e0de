#include "common/FileMode.h"
#include "core/Crypto.h"
#include "core/KeyProtector.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Known answers computed outside this code base (python3 hmac/hashlib for the
// subkeys, the tag and PBKDF2; `openssl enc -aes-256-cbc` for the ciphertext),
// with the labels "enc" and "mac". They pin the stored format: a change here
// means files written by earlier runs no longer open.
const QByteArray kKnownMaster =
    QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QByteArray kKnownVector = QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const QString kKnownLocalPlain = QStringLiteral("Пароль-123 ✓");
const QByteArray kKnownLocalEnvelope = QByteArray::fromHex(
    "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeffbfcec0c68b3ab0c69242b153c3573b81947c4893ba8004672caeb35054e668"
    "09e768df5c9d28ad75639d9b2062bc582741d3808eb5314b5bdda16b6c947439b1");
const QString kKnownLocalValue = QStringLiteral(
    "enc1:8PHy8/T19vf4+fr7/P3+/7/OwMaLOrDGkkKxU8NXO4GUfEiTuoAEZyyus1BU5mgJ52jfXJ0orXVjnZsgYrxYJ0HT"
    "gI61MUtb3aFrbJR0ObE=");
// A plaintext of exactly one block gets a whole block of padding.
const QByteArray kKnownBlockPlain = "0123456789abcdef";
const QByteArray kKnownBlockEnvelope = QByteArray::fromHex(
    "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeffdb62322040c0fd26820aaee5bf8fd3d0d8bb1ee3e27104670e9a5a222b826b"
    "4dccdfd04825f004e9f04782f2d6553dfeceb94d29d764ee6eea51b732f2a12a48");

const QString kKnownPassword = QStringLiteral("секрет");
const QByteArray kKnownSalt = QByteArray::fromHex("101112131415161718191a1b1c1d1e1f");
const QByteArray kKnownPassKey =
    QByteArray::fromHex("fd3137118cb2504bb2efd827d0e0f4011fa9137e0cc2f4d7a8b8fe037ff0f494");
const QString kKnownPassValue = QStringLiteral("pwd1:EBESExQVFhcYGRobHB0eH0BBQkNERUZHSElKS0xNTk+"
                                               "Ihqot9bBM+SgvmgfD0oMUdHhg17dgKwsSsxyiSS5EB5bdd+"
                                               "sKllI8MsTRQyyGwGc=");
const QString kKnownPassPlain = QStringLiteral("admin:12345");

// "secret.key" of this platform in file mode: header, then the key.
QByteArray fileModeKeyFile(const QByteArray &key)
{
    return QByteArray("VSK1F") + key;
}

constexpr int kEnvelopeOverhead = 16 + 32; // vector and tag

// Stands in for the platform layer. Blobs it wrapped itself carry its tag;
// others get the scripted answer (another user, or a store that is away).
class FakeProtector : public KeyProtector {
public:
    FakeProtector(const QByteArray &tag, Unwrap foreign) : m_tag(tag), m_foreign(foreign) {}

    QByteArray wrap(const QByteArray &key) override
    {
        ++wraps;
        return wrapFails ? QByteArray() : m_tag + key;
    }

    Unwrap unwrap(const QByteArray &blob, QByteArray *key) override
    {
        if (++unwraps <= silentAnswers)
            return Unwrap::Unavailable;
        if (!blob.startsWith(m_tag))
            return m_foreign;
        *key = blob.mid(m_tag.size());
        return Unwrap::Ok;
    }

    bool wrapFails = false;
    // The first this many unwraps find the store not answering yet.
    int silentAnswers = 0;
    QAtomicInt wraps = 0;
    QAtomicInt unwraps = 0;

private:
    QByteArray m_tag;
    Unwrap m_foreign;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QByteArray envelopeOf(const QString &value, int prefixLength)
{
    return QByteArray::fromBase64(value.mid(prefixLength).toLatin1());
}

} // namespace

class tst_Crypto : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pbkdf2KnownAnswers_data();
    void pbkdf2KnownAnswers();
    void deriveKey();
    void randomBytes();
    void envelopeKnownAnswer();
    void padding_data();
    void padding();
    void knownValuesOpen();
    void roundTrip_data();
    void roundTrip();
    void emptyAndForeignInputs();
    void rejectedLocalValues_data();
    void rejectedLocalValues();
    void anyChangedByteFails();
    void wrongPasswordFails();
    void unsealCache();

    void keyFileCreatedOwnerOnly();
    void keyPersistsAcrossRuns();
    void unusableKeyFileIsMovedAside_data();
    void unusableKeyFileIsMovedAside();
    void earlierOldFilesAreKept();
    void keyOfAnotherUserIsReplaced();
    void keyringAwayThisRun();
    void keyringAnswersAfterAWhile();
    void keyringAwayAfterTheWait();
    void withheldKeyIsNotWaitedFor();
    void keyringFileWithoutSessionBus();
    void failedAttemptIsNotRetried();
    void blockedConfigDir();
    void concurrentFirstUse();

private:
    QString keyPath() const { return m_dir->path() + QStringLiteral("/secret.key"); }
    FakeProtector *useFake(const QByteArray &tag,
                           KeyProtector::Unwrap foreign = KeyProtector::Unwrap::Refused,
                           int keyStoreWaitMs = 0);

    std::unique_ptr<QTemporaryDir> m_dir;
    Crypto::PassKey m_passKey; // derived once: each derivation is 60,000 rounds
};

void tst_Crypto::initTestCase()
{
    // Never reach the user's keyring: without an announced session bus the
    // platform layer keeps the key in the file.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    m_passKey = Crypto::deriveKey(QStringLiteral("пароль файла"));
}

void tst_Crypto::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("VISTORA_CONFIG_DIR", QFile::encodeName(m_dir->path()));
    Crypto::resetLocalKeyForTests(nullptr);
}

void tst_Crypto::cleanup()
{
    Crypto::resetLocalKeyForTests(nullptr);
}

FakeProtector *tst_Crypto::useFake(const QByteArray &tag, KeyProtector::Unwrap foreign,
                                   int keyStoreWaitMs)
{
    auto fake = std::make_unique<FakeProtector>(tag, foreign);
    FakeProtector *raw = fake.get();
    Crypto::resetLocalKeyForTests(std::move(fake), keyStoreWaitMs);
    return raw;
}

void tst_Crypto::pbkdf2KnownAnswers_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray oneRound =
        QByteArray::fromHex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
    QTest::newRow("RFC 7914, 1 round")
        << QByteArray("passwd") << QByteArray("salt") << 1 << oneRound;
    QTest::newRow("0 rounds = first round")
        << QByteArray("passwd") << QByteArray("salt") << 0 << oneRound;
    QTest::newRow("negative = first round")
        << QByteArray("passwd") << QByteArray("salt") << -3 << oneRound;
    QTest::newRow("2 rounds")
        << QByteArray("password") << QByteArray("salt") << 2
        << QByteArray::fromHex("ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
    QTest::newRow("4096 rounds")
        << QByteArray("password") << QByteArray("salt") << 4096
        << QByteArray::fromHex("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
    QTest::newRow("empty password and salt")
        << QByteArray() << QByteArray() << 1
        << QByteArray::fromHex("f7ce0b653d2d72a4108cf5abe912ffdd777616dbbb27a70e8204f3ae2d0f6fad");
}

void tst_Crypto::pbkdf2KnownAnswers()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, iterations);
    QFETCH(QByteArray, expected);
    QCOMPARE(Crypto::pbkdf2(password, salt, iterations).toHex(), expected.toHex());
}

void tst_Crypto::deriveKey()
{
    // 60,000 rounds over the UTF-8 bytes of the password.
    const Crypto::PassKey known = Crypto::deriveKey(kKnownPassword, kKnownSalt);
    QCOMPARE(known.salt, kKnownSalt);
    QCOMPARE(known.key.toHex(), kKnownPassKey.toHex());

    QCOMPARE(m_passKey.salt.size(), Crypto::kSaltSize);
    QCOMPARE(m_passKey.key.size(), Crypto::kKeySize);
    const Crypto::PassKey again = Crypto::deriveKey(QStringLiteral("пароль файла"));
    QVERIFY(again.salt != m_passKey.salt);
    QVERIFY(again.key != m_passKey.key);
}

void tst_Crypto::randomBytes()
{
    QVERIFY(Crypto::randomBytes(0).isEmpty());
    QVERIFY(Crypto::randomBytes(-1).isEmpty());
    const QByteArray first = Crypto::randomBytes(32);
    QCOMPARE(first.size(), 32);
    QVERIFY(first != Crypto::randomBytes(32));
}

void tst_Crypto::envelopeKnownAnswer()
{
    const QByteArray plain = kKnownLocalPlain.toUtf8();
    QCOMPARE(Crypto::encrypt(kKnownMaster, plain, kKnownVector).toHex(),
             kKnownLocalEnvelope.toHex());
    QCOMPARE(Crypto::encrypt(kKnownMaster, kKnownBlockPlain, kKnownVector).toHex(),
             kKnownBlockEnvelope.toHex());

    QByteArray opened;
    QVERIFY(Crypto::decrypt(kKnownMaster, kKnownLocalEnvelope, &opened));
    QCOMPARE(opened, plain);
    QVERIFY(Crypto::decrypt(kKnownMaster, kKnownBlockEnvelope, &opened));
    QCOMPARE(opened, kKnownBlockPlain);

    // A wrong key fails and leaves the output alone.
    QByteArray untouched("unchanged");
    QVERIFY(!Crypto::decrypt(Crypto::randomBytes(32), kKnownLocalEnvelope, &untouched));
    QCOMPARE(untouched, QByteArray("unchanged"));
    QVERIFY(Crypto::encrypt(QByteArray(31, 'k'), plain).isEmpty());
}

void tst_Crypto::padding_data()
{
    // Envelopes with a valid tag over hand-made padded plaintexts (encrypted
    // with `openssl enc -nopad` under the known key and vector).
    QTest::addColumn<QByteArray>("envelope");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("last byte 0") << QByteArray::fromHex(
                                        "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeffc8fd8c31d5d849b7b9f77cbdab"
                                        "f3ba109524e1aa4f07118e6089ff2256"
                                        "b3759c1fb0146fe3edc6a12f347c125efddb67")
                                 << false << QByteArray();
    QTest::newRow("last byte 17 in two blocks")
        << QByteArray::fromHex(
               "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeffe8fa007173293aaf24366fa86f723a0f7a83e77d6a4f5e24621"
               "1a33383"
               "d308f445f745837202a2c04743d3c4ab9d86b7a7ec55e892e8c42aff7c60be4abd0a4b")
        << false << QByteArray();
    // Only the last byte counts: the other padding bytes are not checked.
    QTest::newRow("loose padding bytes")
        << QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff45a41a2714b75b8f4aad60f7ed4aeaac16d"
                               "199347b2dade016031c66"
                               "58d79d7b57469887f8df3ffbc5c4d7cbe17c30a5")
        << true << QByteArray(14, 'x');
}

void tst_Crypto::padding()
{
    QFETCH(QByteArray, envelope);
    QFETCH(bool, opens);
    QFETCH(QByteArray, plain);
    QByteArray opened;
    QCOMPARE(Crypto::decrypt(kKnownMaster, envelope, &opened), opens);
    QCOMPARE(opened, plain);
}

void tst_Crypto::knownValuesOpen()
{
    // A key file as an earlier run wrote it, and a value it protected.
    writeAll(keyPath(), fileModeKeyFile(kKnownMaster));
    bool ok = false;
    QCOMPARE(Crypto::unprotectLocal(kKnownLocalValue, &ok), kKnownLocalPlain);
    QVERIFY(ok);
    QCOMPARE(readAll(keyPath()), fileModeKeyFile(kKnownMaster));

    ok = false;
    QCOMPARE(Crypto::unseal(kKnownPassValue, kKnownPassword, &ok), kKnownPassPlain);
    QVERIFY(ok);
}

void tst_Crypto::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("one byte") << QStringLiteral("x");
    QTest::newRow("15 bytes") << QStringLiteral("abcdefghijklmno");
    QTest::newRow("16 bytes") << QStringLiteral("abcdefghijklmnop");
    QTest::newRow("17 bytes") << QStringLiteral("abcdefghijklmnopq");
    QTest::newRow("32 bytes") << QString(32, QLatin1Char('z'));
    QTest::newRow("Cyrillic, 16 bytes") << QStringLiteral("абвгдежз");
    QTest::newRow("Unicode mix") << QStringLiteral("Пароль 🔑 密码 ü");
    QTest::newRow("long") << QString(1000, QChar(0x0416));
}

void tst_Crypto::roundTrip()
{
    QFETCH(QString, text);
    const int utf8Length = text.toUtf8().size();
    const int expectedEnvelope = kEnvelopeOverhead + (utf8Length / 16 + 1) * 16;

    const QString local = Crypto::protectLocal(text);
    QVERIFY(local.startsWith(QLatin1String("enc1:")));
    QCOMPARE(envelopeOf(local, 5).size(), expectedEnvelope);
    bool ok = false;
    QCOMPARE(Crypto::unprotectLocal(local, &ok), text);
    QVERIFY(ok);
    QCOMPARE(Crypto::unprotectLocal(local), text);

    const QString sealed = Crypto::seal(text, m_passKey);
    QVERIFY(Crypto::isSealed(sealed));
    const QByteArray bytes = envelopeOf(sealed, 5);
    QCOMPARE(bytes.left(16), m_passKey.salt);
    QCOMPARE(bytes.size() - 16, expectedEnvelope);
    ok = false;
    QCOMPARE(Crypto::unseal(sealed, QStringLiteral("пароль файла"), &ok), text);
    QVERIFY(ok);
}

void tst_Crypto::emptyAndForeignInputs()
{
    QVERIFY(Crypto::protectLocal(QString()).isEmpty());
    bool ok = false;
    QVERIFY(Crypto::unprotectLocal(QString(), &ok).isEmpty());
    QVERIFY(ok);

    QVERIFY(Crypto::seal(QString(), m_passKey).isEmpty());
    QVERIFY(Crypto::seal(QStringLiteral("x"), Crypto::PassKey()).isEmpty());
    ok = true;
    QVERIFY(Crypto::unseal(QString(), QStringLiteral("p"), &ok).isEmpty());
    QVERIFY(!ok);

    QVERIFY(Crypto::isSealed(QStringLiteral("pwd1:abc")));
    QVERIFY(!Crypto::isSealed(QStringLiteral("PWD1:abc")));
    QVERIFY(!Crypto::isSealed(QStringLiteral("enc1:abc")));

    // Each form opens only through its own function.
    const QString sealed = Crypto::seal(QStringLiteral("x"), m_passKey);
    QVERIFY(Crypto::unprotectLocal(sealed, &ok).isEmpty());
    QVERIFY(!ok);
    ok = true;
    QVERIFY(Crypto::unseal(Crypto::protectLocal(QStringLiteral("x")), QStringLiteral("p"), &ok)
                .isEmpty());
    QVERIFY(!ok);
}

void tst_Crypto::rejectedLocalValues_data()
{
    // "%1" stands for the Base64 text of a good envelope under this run's key.
    QTest::addColumn<QString>("pattern");
    QTest::newRow("plain password") << QStringLiteral("admin123");
    QTest::newRow("no prefix") << QStringLiteral("%1");
    QTest::newRow("capital prefix") << QStringLiteral("ENC1:%1");
    QTest::newRow("password prefix") << QStringLiteral("pwd1:%1");
    QTest::newRow("bad Base64") << QStringLiteral("enc1:%1*");
    QTest::newRow("Base64 with a line break") << QStringLiteral("enc1:\n%1");
    QTest::newRow("48 bytes") << QStringLiteral("enc1:") +
                                     QString::fromLatin1(QByteArray(48, 'a').toBase64());
    QTest::newRow("not a multiple of 16")
        << QStringLiteral("enc1:") + QString::fromLatin1(QByteArray(65, 'a').toBase64());
    QTest::newRow("prefix only") << QStringLiteral("enc1:");
}

void tst_Crypto::rejectedLocalValues()
{
    QFETCH(QString, pattern);
    const QString good = Crypto::protectLocal(QStringLiteral("secret"));
    QVERIFY(!good.isEmpty());
    const QString text = pattern.contains(QLatin1String("%1")) ? pattern.arg(good.mid(5)) : pattern;
    bool ok = true;
    QVERIFY(Crypto::unprotectLocal(text, &ok).isEmpty());
    QVERIFY(!ok);
}

void tst_Crypto::anyChangedByteFails()
{
    const QString local = Crypto::protectLocal(QStringLiteral("camera password"));
    const QByteArray envelope = envelopeOf(local, 5);
    for (int i = 0; i < envelope.size(); ++i) {
        QByteArray changed = envelope;
        changed[i] = char(changed.at(i) ^ 0x01);
        bool ok = true;
        const QString value = QStringLiteral("enc1:") + QString::fromLatin1(changed.toBase64());
        QVERIFY2(Crypto::unprotectLocal(value, &ok).isEmpty() && !ok,
                 qPrintable(QStringLiteral("byte %1").arg(i)));
    }

    // In the password form the salt counts too: another salt is another key.
    const QString sealed = Crypto::seal(QStringLiteral("camera password"), m_passKey);
    const QByteArray bytes = envelopeOf(sealed, 5);
    Crypto::KeyCache cache;
    for (int i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i < 16)
            continue; // one salt byte is enough; each costs a derivation
        QByteArray changed = bytes;
        changed[i] = char(changed.at(i) ^ 0x80);
        bool ok = true;
        const QString value = QStringLiteral("pwd1:") + QString::fromLatin1(changed.toBase64());
        QVERIFY2(Crypto::unseal(value, QStringLiteral("пароль файла"), &ok, &cache).isEmpty() &&
                     !ok,
                 qPrintable(QStringLiteral("byte %1").arg(i)));
    }
}

void tst_Crypto::wrongPasswordFails()
{
    const QString sealed = Crypto::seal(QStringLiteral("secret"), m_passKey);
    bool ok = true;
    QVERIFY(Crypto::unseal(sealed, QStringLiteral("Пароль файла"), &ok).isEmpty());
    QVERIFY(!ok);
    ok = true;
    QVERIFY(Crypto::unseal(sealed, QString(), &ok).isEmpty());
    QVERIFY(!ok);
}

void tst_Crypto::unsealCache()
{
    const QString password = QStringLiteral("пароль файла");
    const QString first = Crypto::seal(QStringLiteral("one"), m_passKey);
    const QString second = Crypto::seal(QStringLiteral("one"), m_passKey);
    QVERIFY(first != second); // fresh vector each time
    QCOMPARE(envelopeOf(first, 5).left(16), envelopeOf(second, 5).left(16));

    Crypto::KeyCache cache;
    bool ok = false;
    QCOMPARE(Crypto::unseal(first, password, &ok, &cache), QStringLiteral("one"));
    QVERIFY(ok);
    QCOMPARE(cache.size(), 1);
    QCOMPARE(cache.value(m_passKey.salt), m_passKey.key);

    // The second value of that salt takes the key from the cache, not from the
    // password: a wrong cached key makes it fail.
    Crypto::KeyCache poisoned{{m_passKey.salt, QByteArray(32, '\0')}};
    QVERIFY(Crypto::unseal(second, password, &ok, &poisoned).isEmpty());
    QVERIFY(!ok);
    QCOMPARE(Crypto::unseal(second, password, &ok, &cache), QStringLiteral("one"));
    QVERIFY(ok);
    QCOMPARE(cache.size(), 1);

    // A wrong password's key is cached too.
    Crypto::KeyCache wrong;
    QVERIFY(Crypto::unseal(first, QStringLiteral("другой"), &ok, &wrong).isEmpty());
    QVERIFY(!ok);
    QCOMPARE(wrong.size(), 1);
    QVERIFY(wrong.value(m_passKey.salt) != m_passKey.key);

    // Opening from the cache alone: the salt it holds opens, another does not.
    QCOMPARE(Crypto::unsealCached(second, cache, &ok), QStringLiteral("one"));
    QVERIFY(ok);
    const QString otherSalt = Crypto::seal(QStringLiteral("one"), Crypto::deriveKey(password));
    QVERIFY(Crypto::unsealCached(otherSalt, cache, &ok).isEmpty());
    QVERIFY(!ok);
    QVERIFY(Crypto::unsealCached(QStringLiteral("pwd1:%%%"), cache, &ok).isEmpty());
    QVERIFY(!ok);
    QCOMPARE(cache.size(), 1);

    // Too short or not Base64: nothing derived, nothing cached.
    Crypto::KeyCache untouched;
    const QString shortValue =
        QStringLiteral("pwd1:") + QString::fromLatin1(QByteArray(15, 's').toBase64());
    QVERIFY(Crypto::unseal(shortValue, password, &ok, &untouched).isEmpty());
    QVERIFY(!ok);
    QVERIFY(Crypto::unseal(QStringLiteral("pwd1:%%%"), password, &ok, &untouched).isEmpty());
    QVERIFY(!ok);
    QVERIFY(untouched.isEmpty());
}

void tst_Crypto::keyFileCreatedOwnerOnly()
{
    QVERIFY(!QFile::exists(keyPath()));
    QVERIFY(Crypto::localKeyAvailable());
    QVERIFY(QFile::exists(keyPath()));
    QCOMPARE(modeBits(keyPath()), 0600);
    // File mode on this platform: our header and the 32 key bytes.
    const QByteArray content = readAll(keyPath());
    QCOMPARE(content.size(), 5 + 32);
    QVERIFY(content.startsWith("VSK1F"));
    // Only the key file is left behind, no temporary files.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("secret.key")});
}

void tst_Crypto::keyPersistsAcrossRuns()
{
    const QString value = Crypto::protectLocal(QStringLiteral("nvr password"));
    QVERIFY(!value.isEmpty());
    const QByteArray keyFile = readAll(keyPath());

    Crypto::resetLocalKeyForTests(nullptr); // the next run
    bool ok = false;
    QCOMPARE(Crypto::unprotectLocal(value, &ok), QStringLiteral("nvr password"));
    QVERIFY(ok);
    QCOMPARE(readAll(keyPath()), keyFile);
    QVERIFY(!QFile::exists(keyPath() + QStringLiteral(".old")));
}

void tst_Crypto::unusableKeyFileIsMovedAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("31-byte key") << fileModeKeyFile(QByteArray(31, 'k'));
    QTest::newRow("33-byte key") << fileModeKeyFile(QByteArray(33, 'k'));
    QTest::newRow("no header") << QByteArray(32, 'k');
    QTest::newRow("unknown wrapping") << QByteArray("VSK1X") + QByteArray(32, 'k');
    QTest::newRow("empty file") << QByteArray();
}

void tst_Crypto::unusableKeyFileIsMovedAside()
{
    QFETCH(QByteArray, content);
    writeAll(keyPath(), content);

    QVERIFY(Crypto::localKeyAvailable());
    QCOMPARE(readAll(keyPath() + QStringLiteral(".old")), content);
    const QByteArray replaced = readAll(keyPath());
    QVERIFY(replaced != content);
    QCOMPARE(replaced.size(), 5 + 32);
    QCOMPARE(modeBits(keyPath()), 0600);

    const QString value = Crypto::protectLocal(QStringLiteral("x"));
    Crypto::resetLocalKeyForTests(nullptr);
    QCOMPARE(Crypto::unprotectLocal(value), QStringLiteral("x"));
}

void tst_Crypto::earlierOldFilesAreKept()
{
    const QString old = keyPath() + QStringLiteral(".old");
    writeAll(old, "first");
    writeAll(old + QStringLiteral(".1"), "second");
    writeAll(keyPath(), "damaged");

    QVERIFY(Crypto::localKeyAvailable());
    QCOMPARE(readAll(old), QByteArray("damaged"));
    QCOMPARE(readAll(old + QStringLiteral(".1")), QByteArray("second"));
    QCOMPARE(readAll(old + QStringLiteral(".2")), QByteArray("first"));

    // Another unusable key next run: still nothing lost.
    writeAll(keyPath(), "damaged again");
    Crypto::resetLocalKeyForTests(nullptr);
    QVERIFY(Crypto::localKeyAvailable());
    QCOMPARE(readAll(old), QByteArray("damaged again"));
    QCOMPARE(readAll(old + QStringLiteral(".3")), QByteArray("damaged"));
    QCOMPARE(readAll(old + QStringLiteral(".2")), QByteArray("first"));
}

void tst_Crypto::keyOfAnotherUserIsReplaced()
{
    useFake("user-a:");
    const QString value = Crypto::protectLocal(QStringLiteral("dvr password"));
    QVERIFY(!value.isEmpty());
    const QByteArray first = readAll(keyPath());

    // Another user (or a damaged file): the wrapping refuses it for good.
    FakeProtector *other = useFake("user-b:", KeyProtector::Unwrap::Refused);
    QVERIFY(Crypto::localKeyAvailable());
    QCOMPARE(other->wraps.loadRelaxed(), 1);
    QCOMPARE(readAll(keyPath() + QStringLiteral(".old")), first);
    QVERIFY(readAll(keyPath()).startsWith("user-b:"));
    bool ok = true;
    QVERIFY(Crypto::unprotectLocal(value, &ok).isEmpty());
    QVERIFY(!ok);
}

void tst_Crypto::keyringAwayThisRun()
{
    useFake("keyring:");
    const QString value = Crypto::protectLocal(QStringLiteral("camera"));
    const QByteArray keyFile = readAll(keyPath());

    // The store that wrapped the key does not answer: no key, nothing touched.
    FakeProtector *away = useFake("elsewhere:", KeyProtector::Unwrap::Unavailable);
    QCOMPARE(Crypto::localKeyState(), Crypto::LocalKeyState::NotLoaded);
    QVERIFY(!Crypto::localKeyAvailable());
    QCOMPARE(Crypto::localKeyState(), Crypto::LocalKeyState::StoreUnavailable);
    QVERIFY(Crypto::protectLocal(QStringLiteral("new")).isEmpty());
    bool ok = true;
    QVERIFY(Crypto::unprotectLocal(value, &ok).isEmpty());
    QVERIFY(!ok);
    QCOMPARE(away->wraps.loadRelaxed(), 0);
    QCOMPARE(readAll(keyPath()), keyFile);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("secret.key")});

    // Back at the desktop the same key opens the old value.
    useFake("keyring:");
    QCOMPARE(Crypto::unprotectLocal(value, &ok), QStringLiteral("camera"));
    QVERIFY(ok);
}

// A start at logon may come before the desktop's key store is up: it is
// asked again for a while before the run goes on without a key.
void tst_Crypto::keyringAnswersAfterAWhile()
{
    useFake("keyring:");
    const QString value = Crypto::protectLocal(QStringLiteral("camera"));
    const QByteArray keyFile = readAll(keyPath());

    FakeProtector *starting = useFake("keyring:", KeyProtector::Unwrap::Refused, 30000);
    starting->silentAnswers = 2;
    bool ok = false;
    QCOMPARE(Crypto::unprotectLocal(value, &ok), QStringLiteral("camera"));
    QVERIFY(ok);
    QCOMPARE(Crypto::localKeyState(), Crypto::LocalKeyState::Available);
    QCOMPARE(starting->unwraps.loadRelaxed(), 3);
    QCOMPARE(starting->wraps.loadRelaxed(), 0);
    QCOMPARE(readAll(keyPath()), keyFile);
}

void tst_Crypto::keyringAwayAfterTheWait()
{
    useFake("keyring:");
    QVERIFY(Crypto::localKeyAvailable());
    const QByteArray keyFile = readAll(keyPath());

    FakeProtector *away = useFake("elsewhere:", KeyProtector::Unwrap::Unavailable, 300);
    QVERIFY(!Crypto::localKeyAvailable());
    QCOMPARE(Crypto::localKeyState(), Crypto::LocalKeyState::StoreUnavailable);
    QVERIFY(away->unwraps.loadRelaxed() > 1);
    QCOMPARE(away->wraps.loadRelaxed(), 0);
    QCOMPARE(readAll(keyPath()), keyFile);
}

// A key the store withholds (no session bus at all, a keyring left locked)
// does not come by waiting: it is asked for once.
void tst_Crypto::withheldKeyIsNotWaitedFor()
{
    useFake("keyring:");
    QVERIFY(Crypto::localKeyAvailable());
    const QByteArray keyFile = readAll(keyPath());

    FakeProtector *none = useFake("elsewhere:", KeyProtector::Unwrap::Withheld, 600000);
    QVERIFY(!Crypto::localKeyAvailable());
    QCOMPARE(Crypto::localKeyState(), Crypto::LocalKeyState::StoreUnavailable);
    QCOMPARE(none->unwraps.loadRelaxed(), 1);
    QCOMPARE(readAll(keyPath()), keyFile);
}

void tst_Crypto::keyringFileWithoutSessionBus()
{
    // A key wrapped through the Secret Service, read in a shell without a
    // session bus (the platform layer itself, not a stand-in).
    const QByteArray keyFile = QByteArray("VSK1S") + QByteArray(16, 'i') +
                               Crypto::encrypt(Crypto::randomBytes(32), Crypto::randomBytes(32));
    writeAll(keyPath(), keyFile);
    Crypto::resetLocalKeyForTests(nullptr, 600000); // no bus: nothing to wait for
    QVERIFY(!Crypto::localKeyAvailable());
    QCOMPARE(Crypto::localKeyState(), Crypto::LocalKeyState::StoreUnavailable);
    QVERIFY(Crypto::protectLocal(QStringLiteral("x")).isEmpty());
    QCOMPARE(readAll(keyPath()), keyFile);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("secret.key")});
}

void tst_Crypto::failedAttemptIsNotRetried()
{
    FakeProtector *fake = useFake("wrap:");
    fake->wrapFails = true;
    QVERIFY(!Crypto::localKeyAvailable());
    QCOMPARE(Crypto::localKeyState(), Crypto::LocalKeyState::Missing);
    QVERIFY(!QFile::exists(keyPath()));
    QVERIFY(Crypto::protectLocal(QStringLiteral("x")).isEmpty());
    fake->wrapFails = false;
    QVERIFY(!Crypto::localKeyAvailable());
    QCOMPARE(fake->wraps.loadRelaxed(), 1);
}

void tst_Crypto::blockedConfigDir()
{
    const QString blocker = m_dir->path() + QStringLiteral("/plain-file");
    writeAll(blocker, "x");
    qputenv("VISTORA_CONFIG_DIR", QFile::encodeName(blocker + QStringLiteral("/config")));
    Crypto::resetLocalKeyForTests(nullptr);

    QVERIFY(!Crypto::localKeyAvailable());
    QVERIFY(Crypto::protectLocal(QStringLiteral("x")).isEmpty());
    bool ok = true;
    QVERIFY(Crypto::unprotectLocal(kKnownLocalValue, &ok).isEmpty());
    QVERIFY(!ok);
}

void tst_Crypto::concurrentFirstUse()
{
    FakeProtector *fake = useFake("tag:");
    constexpr int kThreads = 8;
    std::vector<QString> values(kThreads);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back(QThread::create(
            [&values, i] { values[i] = Crypto::protectLocal(QStringLiteral("v%1").arg(i)); }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(10000));

    QCOMPARE(fake->wraps.loadRelaxed(), 1);
    for (int i = 0; i < kThreads; ++i)
        QCOMPARE(Crypto::unprotectLocal(values[i]), QStringLiteral("v%1").arg(i));
}

QTEST_GUILESS_MAIN(tst_Crypto)
#include "tst_Crypto.moc"

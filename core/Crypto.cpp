#include "core/Crypto.h"

#include "core/ConfigDir.h"
#include "core/KeptFile.h"
#include "core/KeyProtector.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>

extern "C" {
#include <libavutil/aes.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kBlockSize = 16; // AES block, also the vector size
constexpr int kTagSize = 32;   // HMAC-SHA256 output
constexpr int kMinEnvelopeSize = kBlockSize + kBlockSize + kTagSize;
constexpr int kAesKeyBits = 256;
constexpr int kDeriveIterations = 60000;
std::atomic<int> g_deriveIterations{kDeriveIterations}; // a test seam lowers it
constexpr int kRandomByteShift = 24; // keep the most significant byte of a 32-bit draw

// Key-separation labels. They are part of the stored format: values sealed
// under other labels never open again, so they must not change.
constexpr char kEncryptionLabel[] = "enc";
constexpr char kAuthenticationLabel[] = "mac";

constexpr char kKeyFileName[] = "secret.key";
constexpr char kOldSuffix[] = ".old";

// Pause between two questions to a key store that does not answer yet.
constexpr int kKeyStoreRetryMs = 250;

// The local key of this process. g_keyMutex guards all of them; g_keyTried
// stays set after the first attempt, so a failed load is not retried during a
// run.
QMutex g_keyMutex;
QByteArray g_key;
bool g_keyTried = false;
bool g_creationHeld = false;
bool g_keyHeldBack = false; // no key this run because of the hold, none made yet
Crypto::LocalKeyState g_keyState = Crypto::LocalKeyState::NotLoaded;
int g_keyStoreWaitMs = Crypto::kKeyStoreWaitMs;
std::unique_ptr<KeyProtector> g_protector;

QByteArray hmacSha256(const QByteArray &key, const QByteArray &message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

struct Subkeys {
    QByteArray encryption;
    QByteArray authentication;
};

Subkeys subkeys(const QByteArray &masterKey)
{
    return {hmacSha256(masterKey, QByteArray(kEncryptionLabel)),
            hmacSha256(masterKey, QByteArray(kAuthenticationLabel))};
}

// AES-256-CBC over whole blocks; data.size() must be a multiple of kBlockSize.
QByteArray aesCbc(const QByteArray &key, const QByteArray &iv, const QByteArray &data,
                  bool decrypting)
{
    AVAES *aes = av_aes_alloc();
    if (!aes)
        return QByteArray();
    QByteArray result;
    const int direction = decrypting ? 1 : 0;
    if (av_aes_init(aes, reinterpret_cast<const uint8_t *>(key.constData()), kAesKeyBits,
                    direction) == 0) {
        result.resize(data.size());
        QByteArray vector = iv; // av_aes_crypt advances the vector in place
        av_aes_crypt(aes, reinterpret_cast<uint8_t *>(result.data()),
                     reinterpret_cast<const uint8_t *>(data.constData()), data.size() / kBlockSize,
                     reinterpret_cast<uint8_t *>(vector.data()), direction);
    }
    av_free(aes);
    return result;
}

// Standard Base64 only: a value with stray characters is not ours.
bool decodeBase64(const QString &text, QByteArray *bytes)
{
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    *bytes = decoded.decoded;
    return true;
}

QString afterPrefix(const QString &text, const char *prefix)
{
    return text.mid(static_cast<int>(qstrlen(prefix)));
}

// A "pwd1:" value's salt and envelope; false when it is no such value.
bool splitSealed(const QString &text, QByteArray *salt, QByteArray *envelope)
{
    if (!Crypto::isSealed(text))
        return false;
    QByteArray bytes;
    if (!decodeBase64(afterPrefix(text, Crypto::kPassPrefix), &bytes) ||
        bytes.size() < Crypto::kSaltSize)
        return false;
    *salt = bytes.left(Crypto::kSaltSize);
    *envelope = bytes.mid(Crypto::kSaltSize);
    return true;
}

QString openEnvelope(const QByteArray &key, const QByteArray &envelope, bool *ok)
{
    QByteArray plaintext;
    if (!Crypto::decrypt(key, envelope, &plaintext))
        return QString();
    *ok = true;
    return QString::fromUtf8(plaintext);
}

bool storeAway(KeyProtector::Unwrap answer)
{
    return answer == KeyProtector::Unwrap::Unavailable || answer == KeyProtector::Unwrap::Withheld;
}

// The key in the file, or empty. *answer says why not: Unavailable or Withheld
// when the file was wrapped by a store that does not answer this run (it may
// open in a later run, so the caller must leave it alone), Refused for
// anything else (no file, unreadable, damaged, another user, another length).
QByteArray readKeyFile(const QString &path, KeyProtector::Unwrap *answer)
{
    *answer = KeyProtector::Unwrap::Refused;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray blob = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return QByteArray();
    QByteArray key;
    *answer = g_protector->unwrap(blob, &key);
    if (*answer != KeyProtector::Unwrap::Ok)
        return QByteArray();
    if (key.size() != Crypto::kKeySize) {
        *answer = KeyProtector::Unwrap::Refused;
        return QByteArray();
    }
    return key;
}

// readKeyFile, asked again while the store says it does not answer yet, up
// to g_keyStoreWaitMs: a start at logon may come before the desktop's key
// store is up. The caller holds g_keyMutex.
QByteArray readKeyFileWaiting(const QString &path, KeyProtector::Unwrap *answer)
{
    QElapsedTimer waited;
    waited.start();
    QByteArray key = readKeyFile(path, answer);
    while (*answer == KeyProtector::Unwrap::Unavailable && waited.elapsed() < g_keyStoreWaitMs) {
        QThread::msleep(static_cast<unsigned long>(
            qMin<qint64>(kKeyStoreRetryMs, g_keyStoreWaitMs - waited.elapsed())));
        key = readKeyFile(path, answer);
    }
    return key;
}

// Moves a key file that will not open out of the way without destroying any
// earlier one: an old key file may be the only way back to old values.
bool moveAside(const QString &path)
{
    const QString old = path + QLatin1String(kOldSuffix);
    if (QFile::exists(old)) {
        QString kept;
        int number = 1;
        while (QFile::exists(kept = old + QLatin1Char('.') + QString::number(number)))
            ++number;
        if (!QFile::rename(old, kept))
            return false;
    }
    return QFile::rename(path, old);
}

// Owner-only from before the first byte: the file may hold the key itself.
bool writeKeyFile(const QString &path, const QByteArray &wrapped)
{
    return KeptFile::save(path, wrapped, KeptFile::Access::OwnerOnly).isEmpty();
}

// A new key replacing whatever is at path; empty when it cannot be stored and
// read back exactly.
QByteArray createKey(const QString &path)
{
    if (QFile::exists(path) && !moveAside(path))
        return QByteArray();
    const QByteArray key = Crypto::randomBytes(Crypto::kKeySize);
    const QByteArray wrapped = g_protector->wrap(key);
    if (wrapped.isEmpty() || !writeKeyFile(path, wrapped))
        return QByteArray();
    KeyProtector::Unwrap answer;
    return readKeyFile(path, &answer) == key ? key : QByteArray();
}

QString keyPath()
{
    const QString dir = configDir();
    makeOwnerOnlyFolder(dir);
    return dir + QLatin1Char('/') + QLatin1String(kKeyFileName);
}

void noteKeyState(KeyProtector::Unwrap answer)
{
    if (!g_key.isEmpty())
        g_keyState = Crypto::LocalKeyState::Available;
    else
        g_keyState = storeAway(answer) ? Crypto::LocalKeyState::StoreUnavailable
                                       : Crypto::LocalKeyState::Missing;
}

// What the key is wanted for: reading what it protects, or protecting a new
// value, which may make a key the hold kept from being made at the start.
enum class KeyUse { Read, ProtectNew };

QByteArray localKey(KeyUse use = KeyUse::Read)
{
    QMutexLocker lock(&g_keyMutex);
    if (!g_keyTried) {
        g_keyTried = true;
        if (!g_protector)
            g_protector = KeyProtector::platform();
        const QString path = keyPath();
        KeyProtector::Unwrap answer;
        g_key = readKeyFileWaiting(path, &answer);
        g_keyHeldBack = g_key.isEmpty() && !storeAway(answer) && g_creationHeld;
        if (g_key.isEmpty() && !storeAway(answer) && !g_creationHeld)
            g_key = createKey(path);
        noteKeyState(answer);
    }
    // The values the missing key protected stay as they are; a new one
    // entered now needs a key of its own.
    if (g_keyHeldBack && use == KeyUse::ProtectNew) {
        g_keyHeldBack = false;
        g_key = createKey(keyPath());
        noteKeyState(KeyProtector::Unwrap::Refused);
    }
    return g_key;
}

} // namespace

namespace Crypto {

QByteArray randomBytes(int count)
{
    QByteArray bytes;
    if (count <= 0)
        return bytes;
    bytes.resize(count);
    QRandomGenerator *source = QRandomGenerator::system();
    for (int i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(source->generate() >> kRandomByteShift);
    return bytes;
}

QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations)
{
    // Block index 1, big-endian: only one 32-byte block is ever needed.
    static const char kFirstBlockIndex[] = {0, 0, 0, 1};
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
    mac.addData(salt);
    mac.addData(kFirstBlockIndex, sizeof kFirstBlockIndex);
    QByteArray round = mac.result();
    QByteArray result = round;
    for (int i = 1; i < iterations; ++i) {
        mac.reset();
        mac.addData(round);
        round = mac.result();
        for (int b = 0; b < result.size(); ++b)
            result[b] = static_cast<char>(result.at(b) ^ round.at(b));
    }
    return result;
}

PassKey deriveKey(const QString &password, const QByteArray &salt)
{
    PassKey passKey;
    passKey.salt = salt.isEmpty() ? randomBytes(kSaltSize) : salt;
    passKey.key = pbkdf2(password.toUtf8(), passKey.salt, g_deriveIterations.load());
    return passKey;
}

QByteArray encrypt(const QByteArray &masterKey, const QByteArray &plaintext, const QByteArray &iv)
{
    if (masterKey.size() != kKeySize)
        return QByteArray();
    const Subkeys keys = subkeys(masterKey);
    const QByteArray vector = iv.isEmpty() ? randomBytes(kBlockSize) : iv;
    if (vector.size() != kBlockSize)
        return QByteArray();

    const int padding = kBlockSize - plaintext.size() % kBlockSize;
    QByteArray padded = plaintext;
    padded.append(padding, static_cast<char>(padding));

    const QByteArray ciphertext = aesCbc(keys.encryption, vector, padded, false);
    if (ciphertext.isEmpty())
        return QByteArray();
    const QByteArray body = vector + ciphertext;
    return body + hmacSha256(keys.authentication, body);
}

bool decrypt(const QByteArray &masterKey, const QByteArray &envelope, QByteArray *plaintext)
{
    if (envelope.size() < kMinEnvelopeSize || envelope.size() % kBlockSize != 0)
        return false;
    if (masterKey.size() != kKeySize)
        return false;
    const Subkeys keys = subkeys(masterKey);

    const QByteArray body = envelope.left(envelope.size() - kTagSize);
    if (!Crypto::constantTimeEqual(hmacSha256(keys.authentication, body), envelope.right(kTagSize)))
        return false;

    QByteArray padded = aesCbc(keys.encryption, body.left(kBlockSize), body.mid(kBlockSize), true);
    if (padded.isEmpty())
        return false;
    const int padding = static_cast<unsigned char>(padded.at(padded.size() - 1));
    if (padding < 1 || padding > kBlockSize || padding > padded.size())
        return false;
    padded.chop(padding);
    *plaintext = padded;
    return true;
}

QString seal(const QString &plaintext, const PassKey &key)
{
    if (plaintext.isEmpty() || key.salt.size() != kSaltSize)
        return QString();
    const QByteArray envelope = encrypt(key.key, plaintext.toUtf8());
    if (envelope.isEmpty())
        return QString();
    return QLatin1String(kPassPrefix) + QString::fromLatin1((key.salt + envelope).toBase64());
}

bool isSealed(const QString &text)
{
    return text.startsWith(QLatin1String(kPassPrefix));
}

QString unseal(const QString &text, const QString &password, bool *ok, KeyCache *cache)
{
    bool success = false;
    if (!ok)
        ok = &success;
    *ok = false;
    QByteArray salt;
    QByteArray envelope;
    if (!splitSealed(text, &salt, &envelope))
        return QString();

    QByteArray key;
    if (cache && cache->contains(salt)) {
        key = cache->value(salt);
    } else {
        key = deriveKey(password, salt).key;
        if (cache)
            cache->insert(salt, key);
    }
    return openEnvelope(key, envelope, ok);
}

QString unsealCached(const QString &text, const KeyCache &cache, bool *ok)
{
    *ok = false;
    QByteArray salt;
    QByteArray envelope;
    if (!splitSealed(text, &salt, &envelope))
        return QString();
    const auto key = cache.constFind(salt);
    if (key == cache.constEnd())
        return QString();
    return openEnvelope(key.value(), envelope, ok);
}

bool localKeyAvailable()
{
    return !localKey().isEmpty();
}

void holdKeyCreation(bool held)
{
    QMutexLocker lock(&g_keyMutex);
    g_creationHeld = held;
}

LocalKeyState localKeyState()
{
    QMutexLocker lock(&g_keyMutex);
    return g_keyState;
}

QString protectLocal(const QString &plaintext)
{
    if (plaintext.isEmpty())
        return QString();
    const QByteArray key = localKey(KeyUse::ProtectNew);
    if (key.isEmpty())
        return QString();
    const QByteArray envelope = encrypt(key, plaintext.toUtf8());
    if (envelope.isEmpty())
        return QString();
    return QLatin1String(kLocalPrefix) + QString::fromLatin1(envelope.toBase64());
}

QString unprotectLocal(const QString &text, bool *ok)
{
    if (ok)
        *ok = true;
    if (text.isEmpty())
        return QString();
    const QByteArray key = localKey();
    if (text.startsWith(QLatin1String(kLocalPrefix)) && !key.isEmpty()) {
        QByteArray envelope;
        QByteArray plaintext;
        if (decodeBase64(afterPrefix(text, kLocalPrefix), &envelope) &&
            decrypt(key, envelope, &plaintext))
            return QString::fromUtf8(plaintext);
    }
    if (ok)
        *ok = false;
    return QString();
}

void setDeriveIterationsForTests(int iterations)
{
    g_deriveIterations.store(iterations > 0 ? iterations : kDeriveIterations);
}

void resetLocalKeyForTests(std::unique_ptr<KeyProtector> protector, int keyStoreWaitMs)
{
    QMutexLocker lock(&g_keyMutex);
    g_key.clear();
    g_keyTried = false;
    g_creationHeld = false;
    g_keyHeldBack = false;
    g_keyState = LocalKeyState::NotLoaded;
    g_keyStoreWaitMs = keyStoreWaitMs;
    g_protector = std::move(protector);
}

} // namespace Crypto

bool Crypto::constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (int i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>

class KeyProtector;

// Protection of stored secrets: "enc1:" values under the local key (bound to
// this user on this computer) and "pwd1:" values under a key derived from a
// password the user types. Both wrap the same envelope: AES-256-CBC with
// PKCS#7 padding, then an HMAC-SHA256 tag over vector and ciphertext.
//
// Every function may run on any thread. The local key is loaded or created
// once per process, under a mutex, on the first call that needs it; that call
// may wait on the user's secret store (a keyring may ask to be unlocked), and
// while a store that may still be starting does not answer, it asks again for
// up to kKeyStoreWaitMs. Failures to open a value are silent: an empty text
// and a false flag.
namespace Crypto {

inline constexpr char kLocalPrefix[] = "enc1:";
inline constexpr char kPassPrefix[] = "pwd1:";

inline constexpr int kSaltSize = 16;
inline constexpr int kKeySize = 32;

// How long the first use of the local key waits for a key store that does not
// answer yet (a start at logon may come before the desktop's store is up).
inline constexpr int kKeyStoreWaitMs = 5000;

// Where the local key stands this run.
enum class LocalKeyState {
    NotLoaded,        // no call has needed it yet
    Available,        // loaded or created
    StoreUnavailable, // the key store it was kept through did not answer (or
                      // was locked): no key this run, the key file untouched
    Missing           // it could not be read nor created (a folder that cannot
                      // be written, a store that refused a new key)
};

// A key derived from a file password. One per export file: every value of
// the file is sealed with it, so the whole file shares one salt.
struct PassKey {
    QByteArray salt; // kSaltSize bytes
    QByteArray key;  // kKeySize bytes, the PBKDF2 output
};

// Salt -> derived key, filled by unseal. Belongs to one password: never
// reuse a cache with another password.
using KeyCache = QHash<QByteArray, QByteArray>;

// n bytes from the system's cryptographic random source; empty for n <= 0.
QByteArray randomBytes(int count);
// Compares without an early exit, so the time taken does not tell how much of
// a tag or hash was right.
bool constantTimeEqual(const QByteArray &a, const QByteArray &b);

// PBKDF2-HMAC-SHA256 (RFC 8018), one output block: 32 bytes. An iteration
// count of 1 or less computes the first round only.
QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations);

// PBKDF2 of the UTF-8 password with 60,000 iterations; an empty salt is
// replaced by kSaltSize fresh random bytes. Slow: runs on the caller's thread.
PassKey deriveKey(const QString &password, const QByteArray &salt = QByteArray());

// "pwd1:" + Base64(salt + envelope). Empty for an empty text, and for a pass
// key not made by deriveKey (wrong salt or key size).
QString seal(const QString &plaintext, const PassKey &key);

// True when the text begins with "pwd1:" (case-sensitive).
bool isSealed(const QString &text);

// Opens a "pwd1:" value. *ok (required) is set to the outcome. With a cache,
// a salt seen before reuses its key, and a newly derived key is stored even
// when the value then fails to open.
QString unseal(const QString &text, const QString &password, bool *ok, KeyCache *cache = nullptr);

// Opens a "pwd1:" value only with a key the cache already holds for its salt;
// never derives one, so a value under an unknown salt costs nothing and fails.
// *ok (required) is set to the outcome.
QString unsealCached(const QString &text, const KeyCache &cache, bool *ok);

// True when the local key could be loaded or created (loads it on first use).
bool localKeyAvailable();

// While held, a local key that is not there is not made anew by reading or
// checking: the configuration holds values only the missing key opens (a
// sealed access section, protected passwords), and a new key in its place
// would stand in the way of the old one brought back. Only a new value to
// protect (protectLocal, a password entered again) makes one then. Set
// before the key's first use; released by default.
void holdKeyCreation(bool held);

// Where the local key stands; never loads it.
LocalKeyState localKeyState();

// "enc1:" + Base64(envelope under the local key). Empty for an empty text or
// when there is no local key this run (and none could be made).
QString protectLocal(const QString &plaintext);

// Opens an "enc1:" value; an empty text is a success with an empty result.
// Anything else that does not open sets *ok (when given) to false.
QString unprotectLocal(const QString &text, bool *ok = nullptr);

// The envelope itself, for a platform layer that wraps the local key under a
// key of its own. masterKey must be kKeySize bytes (else encrypt gives empty
// and decrypt fails). Leave iv empty for a fresh random vector; a fixed
// vector exists only for known-answer tests. decrypt leaves *plaintext
// untouched on failure.
QByteArray encrypt(const QByteArray &masterKey, const QByteArray &plaintext,
                   const QByteArray &iv = QByteArray());
bool decrypt(const QByteArray &masterKey, const QByteArray &envelope, QByteArray *plaintext);

// Test-only: the PBKDF2 iterations of deriveKey (0 restores 60,000), so that
// a harness can open thousands of sealed files; values sealed under another
// count do not open.
void setDeriveIterationsForTests(int iterations);

// Test-only: forgets the local key as if a new run began, so the next call
// loads "secret.key" again, through protector (null: the platform's own),
// waiting up to keyStoreWaitMs for a store that does not answer yet.
void resetLocalKeyForTests(std::unique_ptr<KeyProtector> protector, int keyStoreWaitMs = 0);

} // namespace Crypto

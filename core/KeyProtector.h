#pragma once

#include <QByteArray>

#include <memory>

// Binds the local key to the current user account: turns the key into the
// bytes stored in "secret.key" and back. Each platform supplies one
// (KeyProtector_<platform>.cpp); tests hand Crypto a stand-in. Called only
// under Crypto's key mutex, so implementations need no locking of their own.
class KeyProtector {
public:
    enum class Unwrap {
        Ok,          // *key holds the bytes that were wrapped
        Refused,     // damaged, or wrapped for another user: it will never open
        Unavailable, // the store it was wrapped with does not answer yet: it may
                     // in a moment (a desktop still starting), or in a later run
        Withheld     // it cannot be had this run, and waiting will not change
                     // that (no session bus at all, a keyring left locked, another
                     // desktop's store): it may open in another session
    };

    virtual ~KeyProtector() = default;

    // The file content for key; empty when it cannot be wrapped.
    virtual QByteArray wrap(const QByteArray &key) = 0;

    // Unwraps a file content. *key is written only on Ok.
    virtual Unwrap unwrap(const QByteArray &blob, QByteArray *key) = 0;

    // The platform's protector.
    static std::unique_ptr<KeyProtector> platform();
};

#include "core/Crypto.h"
#include "core/KeyProtector.h"

#include <QByteArray>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace {

// "secret.key" here is a header naming the wrapping, then its payload:
//   kMagic 'F' key
//     the key itself, protected only by the file's owner-only mode;
//   kMagic 'S' item id (kItemIdSize bytes) envelope
//     the key in Crypto's envelope under a wrapping key kept in the user's
//     Secret Service, in the item whose "id" attribute is the item id in hex.
// Each key has its own item, so several configuration directories of one
// user never overwrite each other's wrapping keys.
constexpr char kMagic[] = "VSK1";
constexpr int kMagicSize = sizeof kMagic - 1;
constexpr int kHeaderSize = kMagicSize + 1;
constexpr char kFileMode = 'F';
constexpr char kSecretServiceMode = 'S';
constexpr int kItemIdSize = 16;

constexpr char kSchemaName[] = "org.vistora.LocalKey";
constexpr char kIdAttribute[] = "id";
constexpr char kItemLabel[] = "ORV.CAM Viewer";
constexpr char kSessionBusVariable[] = "DBUS_SESSION_BUS_ADDRESS";

using Unwrap = KeyProtector::Unwrap;

const SecretSchema *keySchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = kSchemaName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = kIdAttribute;
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// Only an announced session bus counts: without it GLib would go looking for
// one (a runtime-directory socket, autolaunch), which a remote shell or a
// test must not reach.
bool sessionBusAnnounced()
{
    return !qEnvironmentVariableIsEmpty(kSessionBusVariable);
}

QByteArray header(char mode)
{
    return QByteArray(kMagic, kMagicSize) + mode;
}

// A new wrapping key stored under itemId; empty when the service refuses or
// does not answer.
QByteArray storeWrappingKey(const QByteArray &itemId)
{
    const QByteArray wrappingKey = Crypto::randomBytes(Crypto::kKeySize);
    QByteArray secret = wrappingKey.toBase64();
    GError *error = nullptr;
    const gboolean stored = secret_password_store_sync(
        keySchema(), SECRET_COLLECTION_DEFAULT, kItemLabel, secret.constData(), nullptr, &error,
        kIdAttribute, itemId.toHex().constData(), nullptr);
    secret.fill('\0');
    if (error)
        g_error_free(error);
    return stored ? wrappingKey : QByteArray();
}

Unwrap lookUpWrappingKey(const QByteArray &itemId, QByteArray *wrappingKey)
{
    if (!sessionBusAnnounced())
        return Unwrap::Withheld;
    const QByteArray hexId = itemId.toHex();
    GError *error = nullptr;
    gchar *secret = secret_password_lookup_sync(keySchema(), nullptr, &error, kIdAttribute,
                                                hexId.constData(), nullptr);
    if (error) {
        g_error_free(error);
        return Unwrap::Unavailable;
    }
    // No item: a locked keyring left locked (asking again would only prompt
    // again), or another desktop's store that answers in place of the one
    // holding the item. Either may pass, so the key file must survive this run.
    if (!secret)
        return Unwrap::Withheld;
    const QByteArray decoded = QByteArray::fromBase64(QByteArray(secret));
    secret_password_free(secret);
    if (decoded.size() != Crypto::kKeySize)
        return Unwrap::Refused;
    *wrappingKey = decoded;
    return Unwrap::Ok;
}

// Wraps through the Secret Service when one answers on the session bus,
// otherwise keeps the key in the file itself.
class LinuxKeyProtector final : public KeyProtector {
public:
    QByteArray wrap(const QByteArray &key) override
    {
        if (sessionBusAnnounced()) {
            const QByteArray itemId = Crypto::randomBytes(kItemIdSize);
            const QByteArray wrappingKey = storeWrappingKey(itemId);
            const QByteArray envelope =
                wrappingKey.isEmpty() ? QByteArray() : Crypto::encrypt(wrappingKey, key);
            if (!envelope.isEmpty())
                return header(kSecretServiceMode) + itemId + envelope;
        }
        return header(kFileMode) + key;
    }

    Unwrap unwrap(const QByteArray &blob, QByteArray *key) override
    {
        if (blob.size() <= kHeaderSize || !blob.startsWith(QByteArray(kMagic, kMagicSize)))
            return Unwrap::Refused;
        const char mode = blob.at(kMagicSize);
        const QByteArray payload = blob.mid(kHeaderSize);
        if (mode == kFileMode) {
            *key = payload;
            return Unwrap::Ok;
        }
        if (mode != kSecretServiceMode || payload.size() <= kItemIdSize)
            return Unwrap::Refused;
        QByteArray wrappingKey;
        const Unwrap found = lookUpWrappingKey(payload.left(kItemIdSize), &wrappingKey);
        if (found != Unwrap::Ok)
            return found;
        return Crypto::decrypt(wrappingKey, payload.mid(kItemIdSize), key) ? Unwrap::Ok
                                                                           : Unwrap::Refused;
    }
};

} // namespace

std::unique_ptr<KeyProtector> KeyProtector::platform()
{
    return std::make_unique<LinuxKeyProtector>();
}

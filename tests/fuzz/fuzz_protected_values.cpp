// Protected values as they come from a registry or transfer file: "enc1:"
// (local key), "pwd1:" (file password) and the bare envelope. Any stored text
// either opens or fails quietly, an envelope that opens is one this code
// would write, any text survives protect/seal and open unchanged, and a
// value changed anywhere never opens to another text.

#include "fuzz/Fuzz.h"

#include "core/Crypto.h"

namespace {

const Crypto::PassKey &passKey()
{
    static const Crypto::PassKey key =
        Crypto::deriveKey(QStringLiteral("пароль файла"), QByteArray(Crypto::kSaltSize, 's'));
    return key;
}

const Crypto::KeyCache &cache()
{
    static const Crypto::KeyCache cache{{passKey().salt, passKey().key}};
    return cache;
}

// One character of the value changed, at a place the input chooses.
QString altered(const QString &value, size_t where)
{
    QString copy = value;
    if (copy.isEmpty())
        return copy;
    const int at = static_cast<int>(where % static_cast<size_t>(copy.size()));
    copy[at] = copy.at(at) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    const QString text = QString::fromUtf8(bytes);

    // The input as a stored value.
    bool ok = false;
    Crypto::unprotectLocal(text, &ok);
    FUZZ_ASSERT(!ok || text.isEmpty() || text.startsWith(QLatin1String(Crypto::kLocalPrefix)),
                text);
    ok = false;
    Crypto::unsealCached(text, cache(), &ok);
    FUZZ_ASSERT(!ok || Crypto::isSealed(text), text);
    QByteArray plain;
    if (Crypto::decrypt(passKey().key, bytes, &plain))
        FUZZ_ASSERT(Crypto::encrypt(passKey().key, plain, bytes.left(16)) == bytes,
                    QStringLiteral("an envelope opened that encrypt would not write"));

    // The input as a secret.
    const size_t where = size ? data[0] : 0;
    const QString local = Crypto::protectLocal(text);
    FUZZ_ASSERT(local.isEmpty() == text.isEmpty(), QStringLiteral("protectLocal failed"));
    if (!local.isEmpty()) {
        ok = false;
        FUZZ_ASSERT(Crypto::unprotectLocal(local, &ok) == text && ok,
                    QStringLiteral("enc1 round trip"));
        const QString changed = altered(local, where);
        ok = false;
        const QString opened = Crypto::unprotectLocal(changed, &ok);
        FUZZ_ASSERT(!ok || (changed == local && opened == text) || opened == text,
                    QStringLiteral("a changed enc1 value opened to another text"));
    }
    const QString sealed = Crypto::seal(text, passKey());
    FUZZ_ASSERT(sealed.isEmpty() == text.isEmpty(), QStringLiteral("seal failed"));
    if (!sealed.isEmpty()) {
        ok = false;
        FUZZ_ASSERT(Crypto::unsealCached(sealed, cache(), &ok) == text && ok,
                    QStringLiteral("pwd1 round trip"));
        const QString changed = altered(sealed, where);
        ok = false;
        const QString opened = Crypto::unsealCached(changed, cache(), &ok);
        FUZZ_ASSERT(!ok || opened == text,
                    QStringLiteral("a changed pwd1 value opened to another text"));
    }
    const QByteArray envelope = Crypto::encrypt(passKey().key, bytes);
    plain.clear();
    FUZZ_ASSERT(Crypto::decrypt(passKey().key, envelope, &plain) && plain == bytes,
                QStringLiteral("envelope round trip"));
    return 0;
}

#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class OpenedFolder;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct stack_st_X509 STACK_OF_X509;

// The HTTPS front end's certificate with its private key and the chain to
// send beside it: the user's PFX file ("web/pfx") when one is set, else a
// self-signed certificate kept in "tls/" of the configuration directory,
// made once and reused until fewer than 30 days remain. "tls/" is used only
// as the program's own folder (OpenedFolder::isOwnerOnly): a link in its
// place or a folder of another user holds no certificate of the program's.
// The folder is judged once it is open, and the pair is read and written
// through that descriptor, never by its path again; a link in the place of
// either file is not followed. The OpenSSL side of the front end's
// certificate.
//
// GUI thread only; load may take a moment when it makes a new key.
class TlsCert {
public:
    // Finds or makes the certificate. On failure cert() is null and error
    // says why (in Russian).
    static TlsCert load();
    // The certificate a start would use when it is there already: the PFX
    // file's, or the stored self-signed pair that load would reuse. Makes
    // nothing; without one cert() is null (error says why only for a PFX
    // file that does not open).
    static TlsCert find();

    X509 *cert() const { return certificate.get(); }
    EVP_PKEY *key() const { return privateKey.get(); }
    // The PFX file's other certificates, in file order; null when none.
    STACK_OF_X509 *chain() const { return extra.get(); }

    bool selfSigned = true;
    QString error;

    // Summary texts of the certificate (empty without one).
    QString displayName() const;
    QString validTo() const; // expiry as "dd.MM.yyyy", UTC date
    QString sha256() const;  // "AB:CD:…", 32 byte pairs
    // The host names ("*." ones included) and addresses the certificate is
    // for, as text.
    QStringList hostNames() const;

    // The self-signed pair's folder.
    static QString folder();

private:
    void loadPfx(const QString &path);
    void loadStore();
    bool reuseStored(const OpenedFolder &store);
    void makeSelfSigned(const OpenedFolder &store);

    std::shared_ptr<X509> certificate;
    std::shared_ptr<EVP_PKEY> privateKey;
    std::shared_ptr<STACK_OF_X509> extra;
};

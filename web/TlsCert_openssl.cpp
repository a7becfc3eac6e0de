#include "core/ConfigDir.h"
#include "core/KeptFile.h"
#include "core/OpenedFolder.h"
#include "core/StreamLog.h"
#include "web/TlsCert.h"
#include "web/TlsServer.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSysInfo>
#include <QtEndian>

#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

namespace {

const char kSubject[] = "ORV.CAM Viewer web";
const QString kCertFile = QStringLiteral("cert.pem");
const QString kKeyFile = QStringLiteral("key.pem");
constexpr long kDaySeconds = 86400;
constexpr long kValidDays = 800;
constexpr int kReuseMarginDays = 30;
constexpr int kKeyBits = 2048;
constexpr int kSerialBytes = 16;
constexpr int kIpv4Bytes = 4;
constexpr int kIpv6Bytes = 16;

QString tr(const char *text)
{
    return QCoreApplication::translate("TlsServer", text);
}

struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

std::shared_ptr<X509> ownCert(X509 *c)
{
    return c ? std::shared_ptr<X509>(c, X509_free) : nullptr;
}

std::shared_ptr<EVP_PKEY> ownKey(EVP_PKEY *k)
{
    return k ? std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free) : nullptr;
}

// Older PFX files protect their keys with RC2 or 3DES, which only the legacy
// provider offers; the default provider stays in use beside it. Loaded once
// and unloaded at exit, before the library's own cleanup (which runs later,
// having been registered first), so that the provider is freed.
void loadLegacyProvider()
{
    static const std::unique_ptr<OSSL_PROVIDER, int (*)(OSSL_PROVIDER *)> legacy(
        OSSL_PROVIDER_try_load(nullptr, "legacy", 1), OSSL_PROVIDER_unload);
    Q_UNUSED(legacy)
}

QByteArray readAll(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

// The file itself, not what a link in its place points to.
QByteArray readStored(const OpenedFolder &store, const QString &name, bool *ok)
{
    const int fd = store.open(QFile::encodeName(name), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    QFile file;
    *ok = fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (fd >= 0 && !*ok)
        ::close(fd);
    return *ok ? file.readAll() : QByteArray();
}

// A text PEM in memory, as OpenSSL wrote it.
QByteArray pem(const std::function<int(BIO *)> &write)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        return QByteArray();
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

bool addExtension(X509 *cert, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

// localhost, the computer's name and every IPv4 address, loopback included.
QByteArray alternativeNames()
{
    QByteArray names = "DNS:localhost";
    const QString host = QSysInfo::machineHostName();
    const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9.-]+$"));
    if (!host.isEmpty() && hostName.match(host).hasMatch())
        names += ",DNS:" + host.toLatin1();
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            names += ",IP:" + address.toString().toLatin1();
    }
    return names;
}

// A random positive serial: a browser refuses a new certificate that repeats
// the issuer and serial of one it has seen.
bool setRandomSerial(X509 *cert)
{
    unsigned char bytes[kSerialBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    bytes[0] = (bytes[0] & 0x7f) | 0x01;
    BIGNUM *number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    const bool ok = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
    BN_free(number);
    return ok;
}

QString hexError(unsigned long code)
{
    return QStringLiteral("%1").arg(qulonglong(code & 0xffffffffUL), 8, 16, QLatin1Char('0'));
}

} // namespace

TlsCert TlsCert::load()
{
    TlsCert result;
    const QString pfx = TlsServer::pfxSetting();
    if (!pfx.isEmpty())
        result.loadPfx(pfx);
    else
        result.loadStore();
    return result;
}

TlsCert TlsCert::find()
{
    TlsCert result;
    const QString pfx = TlsServer::pfxSetting();
    if (!pfx.isEmpty())
        result.loadPfx(pfx);
    else if (const OpenedFolder store(folder(), OpenedFolder::LinkInPlace::Refused);
             store.isOwnerOnly())
        result.reuseStored(store);
    return result;
}

QString TlsCert::folder()
{
    return configDir() + QStringLiteral("/tls");
}

void TlsCert::loadPfx(const QString &path)
{
    selfSigned = false;
    bool ok = false;
    const QByteArray bytes = readAll(path, &ok);
    if (!ok) {
        error = tr("не удалось открыть файл сертификата %1").arg(path);
        return;
    }
    loadLegacyProvider();
    const QByteArray password = TlsServer::pfxPasswordSetting().toUtf8();
    Bio bio(BIO_new_mem_buf(bytes.constData(), bytes.size()));
    PKCS12 *p12 = bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr;
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    STACK_OF(X509) *ca = nullptr;
    const bool parsed = p12 && PKCS12_parse(p12, password.constData(), &key, &cert, &ca) == 1;
    PKCS12_free(p12);
    if (!parsed) {
        error = tr("файл сертификата не открылся (неверный пароль или не PFX)");
        return;
    }
    if (ca)
        extra = std::shared_ptr<STACK_OF_X509>(
            ca, [](STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); });
    if (!key || !cert) {
        EVP_PKEY_free(key);
        X509_free(cert);
        extra.reset();
        error = tr("в файле нет сертификата с закрытым ключом");
        return;
    }
    certificate = ownCert(cert);
    privateKey = ownKey(key);
}

// Only a folder of the program's own holds the key: a link in its place or
// a folder of another user is left as it is (the log says why), and nothing
// in it is taken or written. Judged on the folder held open, which the pair
// is then read from and written to: a folder put at the path after the look
// is never used.
void TlsCert::loadStore()
{
    const QString dir = folder();
    const bool made = makeOwnerOnlyFolder(dir).isEmpty();
    const OpenedFolder store(dir, OpenedFolder::LinkInPlace::Refused);
    if (!made || !store.isOwnerOnly()) {
        error = tr("не удалось открыть хранилище сертификатов");
        return;
    }
    if (reuseStored(store))
        return;
    makeSelfSigned(store);
}

// The stored pair when it belongs together, is ours and lasts more than 30
// days; anything else is made anew.
bool TlsCert::reuseStored(const OpenedFolder &store)
{
    bool certRead = false;
    bool keyRead = false;
    const QByteArray certPem = readStored(store, kCertFile, &certRead);
    const QByteArray keyPem = readStored(store, kKeyFile, &keyRead);
    if (!certRead || !keyRead)
        return false;
    Bio certBio(BIO_new_mem_buf(certPem.constData(), certPem.size()));
    Bio keyBio(BIO_new_mem_buf(keyPem.constData(), keyPem.size()));
    auto cert = ownCert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    auto key = ownKey(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1)
        return false;
    char subject[256] = {};
    X509_NAME_oneline(X509_get_subject_name(cert.get()), subject, sizeof subject);
    if (!QByteArray(subject).contains(kSubject))
        return false;
    time_t limit = time(nullptr) + time_t(kReuseMarginDays) * kDaySeconds;
    if (X509_cmp_time(X509_get0_notAfter(cert.get()), &limit) <= 0)
        return false;
    certificate = cert;
    privateKey = key;
    return true;
}

void TlsCert::makeSelfSigned(const OpenedFolder &store)
{
    auto key = ownKey(EVP_RSA_gen(kKeyBits));
    if (!key) {
        error = tr("не удалось создать ключ (0x%1)").arg(hexError(ERR_get_error()));
        return;
    }
    auto cert = ownCert(X509_new());
    X509_NAME *name = X509_NAME_new();
    bool ok = cert && name && X509_set_version(cert.get(), 2) == 1 && setRandomSerial(cert.get()) &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char *>(kSubject), -1, -1,
                                         0) == 1 &&
              X509_set_subject_name(cert.get(), name) == 1 &&
              X509_set_issuer_name(cert.get(), name) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kDaySeconds) &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * kDaySeconds) &&
              X509_set_pubkey(cert.get(), key.get()) == 1 &&
              addExtension(cert.get(), NID_subject_alt_name, alternativeNames().constData()) &&
              addExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
              X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    X509_NAME_free(name);
    if (!ok) {
        error = tr("не удалось создать сертификат (0x%1)").arg(hexError(ERR_get_error()));
        return;
    }
    const QByteArray keyPem = pem([&](BIO *b) {
        return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    const QByteArray certPem = pem([&](BIO *b) { return PEM_write_bio_X509(b, cert.get()); });
    // The key first: a certificate never sits beside a key that is not its own
    // unless the second write fails, and then the pair is refused next time.
    // The key is never readable by others, not even before its rename.
    QString why = KeptFile::save(store, kKeyFile, keyPem, KeptFile::Access::OwnerOnly);
    if (why.isEmpty())
        why = KeptFile::save(store, kCertFile, certPem);
    if (!why.isEmpty()) {
        error = tr("не удалось сохранить сертификат: %1").arg(why);
        return;
    }
    certificate = cert;
    privateKey = key;
    StreamLog::write(QStringLiteral("Веб-интерфейс: создан самоподписанный сертификат HTTPS"));
}

QString TlsCert::displayName() const
{
    if (!certificate)
        return QString();
    X509_NAME *subject = X509_get_subject_name(certificate.get());
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName}) {
        const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
        if (index < 0)
            continue;
        unsigned char *utf8 = nullptr;
        const int size = ASN1_STRING_to_UTF8(
            &utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
        if (size < 0)
            continue;
        const QString text = QString::fromUtf8(reinterpret_cast<const char *>(utf8), size);
        OPENSSL_free(utf8);
        return text;
    }
    return QString();
}

QStringList TlsCert::hostNames() const
{
    QStringList names;
    if (!certificate)
        return names;
    auto *general = static_cast<GENERAL_NAMES *>(
        X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; i < sk_GENERAL_NAME_num(general); ++i) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(general, i);
        if (name->type != GEN_DNS && name->type != GEN_IPADD)
            continue;
        const ASN1_STRING *text = name->type == GEN_DNS ? name->d.dNSName : name->d.iPAddress;
        const auto *bytes = ASN1_STRING_get0_data(text);
        const int size = ASN1_STRING_length(text);
        if (name->type == GEN_DNS)
            names.append(QString::fromLatin1(reinterpret_cast<const char *>(bytes), size));
        else if (size == kIpv4Bytes)
            names.append(QHostAddress(qFromBigEndian<quint32>(bytes)).toString());
        else if (size == kIpv6Bytes)
            names.append(QHostAddress(bytes).toString());
    }
    GENERAL_NAMES_free(general);
    return names;
}

QString TlsCert::validTo() const
{
    struct tm expiry = {};
    if (!certificate || ASN1_TIME_to_tm(X509_get0_notAfter(certificate.get()), &expiry) != 1)
        return QString();
    return QDate(expiry.tm_year + 1900, expiry.tm_mon + 1, expiry.tm_mday)
        .toString(QStringLiteral("dd.MM.yyyy"));
}

QString TlsCert::sha256() const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!certificate || X509_digest(certificate.get(), EVP_sha256(), digest, &size) != 1)
        return QString();
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), int(size)).toHex(':').toUpper());
}

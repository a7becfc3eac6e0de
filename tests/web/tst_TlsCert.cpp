// The HTTPS certificate: the self-signed pair in "tls/", the user's PFX
// files made by openssl, and the stored PFX password.

#include "common/ConfigDir.h"
#include "common/FileMode.h"
#include "common/FileSizeLimit.h"
#include "common/OtherUser.h"
#include "core/Crypto.h"
#include "web/PfxFiles.h"
#include "web/RawHttps.h"
#include "web/TlsServer.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kPassword = QStringLiteral("пароль 1");
// How long the program may take to reach the certificate on a busy machine.
constexpr int kReadDeadlineMs = 60000;
constexpr int kPollMs = 10;

QString configPath(const QString &name)
{
    return QDir(qEnvironmentVariable("VISTORA_CONFIG_DIR")).filePath(name);
}

// The owner, group and other bits of a file's mode.
int modeOf(const QString &path)
{
    return int(QFileInfo(path).permissions() & 0x7077);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The store's cert.pem is a pipe: once the program opens it to read the
// certificate (after it found "tls/" its own), the store is moved to movedTo,
// a link to theirs takes its place, and the program reads bytes as the
// certificate. Empty once done, else what failed.
QString swapWhenRead(const QString &store, const QString &movedTo, const QString &theirs,
                     const QByteArray &bytes)
{
    const QByteArray pipe = QFile::encodeName(store + QStringLiteral("/cert.pem"));
    const QDeadlineTimer deadline(kReadDeadlineMs);
    int fd = -1;
    // Opening the writing end fails (ENXIO) until a reader has the pipe open.
    while ((fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           errno == ENXIO && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    if (fd < 0) {
        // A reader that came just now gets an end of file, not a wait forever.
        ::close(::open(pipe.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        return QStringLiteral("the certificate was not read");
    }
    QString failure;
    if (!QDir().rename(store, movedTo) || !QFile::link(theirs, store))
        failure = QStringLiteral("the store was not swapped");
    else if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
        failure = QStringLiteral("the certificate was not handed over");
    ::close(fd);
    return failure;
}

} // namespace

class tst_TlsCert : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startAs(QStringLiteral("Vistora"));
        useConfigDir(QString::fromLocal8Bit(qgetenv("VISTORA_CONFIG_DIR")));
        QVERIFY(files.isValid());
        const QString failure = PfxFiles::make(files.path(), kPassword);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void init()
    {
        QSettings().remove(QStringLiteral("web"));
        QDir(configPath(QStringLiteral("tls"))).removeRecursively();
    }

    // Made once with its files and modes, then found again unchanged.
    void madeOnceThenReused()
    {
        const TlsServer::CertInfo first = TlsServer::certificate();
        QVERIFY2(first.ok, qPrintable(first.error));
        QVERIFY(first.selfSigned);
        QVERIFY(first.error.isEmpty());
        QCOMPARE(first.name, QStringLiteral("ORV.CAM Viewer web"));
        QCOMPARE(first.validTo, QDateTime::currentDateTimeUtc().date().addDays(800).toString(
                                    QStringLiteral("dd.MM.yyyy")));
        QVERIFY(QRegularExpression(QStringLiteral("^([0-9A-F]{2}:){31}[0-9A-F]{2}$"))
                    .match(first.sha256)
                    .hasMatch());
        QCOMPARE(modeOf(configPath(QStringLiteral("tls/key.pem"))),
                 int(QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(modeOf(configPath(QStringLiteral("tls"))),
                 int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray key = fileBytes(configPath(QStringLiteral("tls/key.pem")));

        const RawHttps::Run text =
            openssl({QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-text"),
                     QStringLiteral("-in"), configPath(QStringLiteral("tls/cert.pem"))});
        QVERIFY2(text.out.contains("IP Address:127.0.0.1"), text.out.constData());
        QVERIFY(text.out.contains("TLS Web Server Authentication"));
        QVERIFY(text.out.contains("sha256WithRSAEncryption"));
        QVERIFY(text.out.contains("Public-Key: (2048 bit)"));
        QVERIFY(!text.out.contains("IP Address:0:0:0:0:0:0:0:1"));

        const TlsServer::CertInfo second = TlsServer::certificate();
        QCOMPARE(second.sha256, first.sha256);
        QCOMPARE(fileBytes(configPath(QStringLiteral("tls/key.pem"))), key);
    }

    // A stored pair is kept only when it belongs together, is ours and has
    // more than 30 days left; otherwise a new one (with a new serial) is made.
    void storedPair_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("ownKey");
        QTest::addColumn<bool>("reused");
        QTest::newRow("40 days left") << 40 << "/CN=ORV.CAM Viewer web" << true << true;
        QTest::newRow("20 days left") << 20 << "/CN=ORV.CAM Viewer web" << true << false;
        QTest::newRow("mismatched pair") << 400 << "/CN=ORV.CAM Viewer web" << false << false;
        QTest::newRow("someone else's") << 400 << "/CN=other" << true << false;
    }

    void storedPair()
    {
        QFETCH(int, days);
        QFETCH(QString, subject);
        QFETCH(bool, ownKey);
        QFETCH(bool, reused);
        const TlsServer::CertInfo made = TlsServer::certificate();
        QVERIFY(made.ok);
        const QString cert = configPath(QStringLiteral("tls/cert.pem"));
        const QString key = ownKey ? configPath(QStringLiteral("tls/key.pem"))
                                   : files.filePath(QStringLiteral("plain.key"));
        QCOMPARE(openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-key"),
                          key, QStringLiteral("-subj"), subject, QStringLiteral("-days"),
                          QString::number(days), QStringLiteral("-out"), cert})
                     .exitCode,
                 0);
        const QByteArray planted = fileBytes(cert);
        const QString serial = serialOf(cert);

        const TlsServer::CertInfo now = TlsServer::certificate();
        QVERIFY2(now.ok, qPrintable(now.error));
        QCOMPARE(fileBytes(cert) == planted, reused);
        if (!reused) {
            QVERIFY(serialOf(cert) != serial);
            QCOMPARE(now.validTo, QDateTime::currentDateTimeUtc().date().addDays(800).toString(
                                      QStringLiteral("dd.MM.yyyy")));
            // The new pair belongs together.
            const RawHttps::Run check =
                openssl({QStringLiteral("x509"), QStringLiteral("-noout"),
                         QStringLiteral("-pubkey"), QStringLiteral("-in"), cert});
            const RawHttps::Run fromKey =
                openssl({QStringLiteral("pkey"), QStringLiteral("-pubout"), QStringLiteral("-in"),
                         configPath(QStringLiteral("tls/key.pem"))});
            QCOMPARE(check.out, fromKey.out);
        }
    }

    // A configuration folder that cannot hold "tls/".
    void storeCannotBeMade()
    {
        const QString dir = configPath(QStringLiteral("tls"));
        QFile blocker(files.filePath(QStringLiteral("regular")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QByteArray saved = qgetenv("VISTORA_CONFIG_DIR");
        qputenv("VISTORA_CONFIG_DIR", QFile::encodeName(blocker.fileName() + "/config"));
        const TlsServer::CertInfo info = TlsServer::certificate();
        TlsServer tls;
        QString error;
        const bool started = tls.start(0, 1, &error);
        qputenv("VISTORA_CONFIG_DIR", saved);
        QVERIFY(!info.ok);
        QCOMPARE(info.error, QStringLiteral("не удалось открыть хранилище сертификатов"));
        QVERIFY(!started);
        QCOMPARE(error,
                 QStringLiteral("сертификат HTTPS: не удалось открыть хранилище сертификатов"));
        QVERIFY(!QFileInfo::exists(dir));
    }

    // "tls/" is a link to a folder open to all (another user's, where root
    // can give it away): it is not the program's own store, so nothing there
    // is narrowed, written or taken, and the certificate fails with the
    // store's reason.
    void linkedStoreIsLeftAlone_data()
    {
        QTest::addColumn<bool>("planted");
        QTest::newRow("an empty folder") << false;
        QTest::newRow("a pair planted there") << true;
    }

    void linkedStoreIsLeftAlone()
    {
        QFETCH(bool, planted);
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString target = elsewhere.filePath(QStringLiteral("theirs"));
        const QString store = configPath(QStringLiteral("tls"));
        if (planted) {
            QVERIFY(TlsServer::certificate().ok);
            QVERIFY(QDir().rename(store, target));
        } else {
            QVERIFY(QDir().mkdir(target));
        }
        QVERIFY(setModeBits(target, 0777));
        if (canGiveToOtherUser())
            QVERIFY(giveToOtherUser(target));
        QVERIFY(QFile::link(target, store));
        const QStringList files = QDir(target).entryList(QDir::Files);
        const QByteArray key = fileBytes(target + QStringLiteral("/key.pem"));

        const TlsServer::CertInfo found = TlsServer::existingCertificate();
        const TlsServer::CertInfo info = TlsServer::certificate();
        TlsServer tls;
        QString error;
        const bool started = tls.start(0, 1, &error);
        QVERIFY(QFile::remove(store));
        QVERIFY(!found.ok);
        QVERIFY(!info.ok);
        QCOMPARE(info.error, QStringLiteral("не удалось открыть хранилище сертификатов"));
        QVERIFY(!started);
        QCOMPARE(modeBits(target), 0777);
        QCOMPARE(QDir(target).entryList(QDir::Files), files);
        QCOMPARE(fileBytes(target + QStringLiteral("/key.pem")), key);
    }

    // "tls/" is swapped for a link to a folder open to all at the moment the
    // certificate is read, after it was found the program's own: the pair is
    // read and written in the folder that was found so, never through the
    // link, whether a pair lies there or nothing does.
    void storeSwappedWhileRead_data()
    {
        QTest::addColumn<bool>("planted"); // their folder holds a pair of the program's
        QTest::addColumn<bool>("making");  // load, else only find
        QTest::newRow("load, a pair planted there") << true << true;
        QTest::newRow("load, an empty folder") << false << true;
        QTest::newRow("find, a pair planted there") << true << false;
    }

    void storeSwappedWhileRead()
    {
        QFETCH(bool, planted);
        QFETCH(bool, making);
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString theirs = elsewhere.filePath(QStringLiteral("theirs"));
        const QString found = elsewhere.filePath(QStringLiteral("found"));
        const QString store = configPath(QStringLiteral("tls"));
        QByteArray handed = "no certificate";
        QString theirFingerprint;
        if (planted) {
            const TlsServer::CertInfo theirPair = TlsServer::certificate();
            QVERIFY(theirPair.ok);
            theirFingerprint = theirPair.sha256;
            QVERIFY(QDir().rename(store, theirs));
            handed = fileBytes(theirs + QStringLiteral("/cert.pem"));
        } else {
            QVERIFY(QDir().mkdir(theirs));
        }
        QVERIFY(setModeBits(theirs, 0777));
        if (canGiveToOtherUser())
            QVERIFY(giveToOtherUser(theirs));
        QVERIFY(QDir().mkdir(store));
        QVERIFY(setModeBits(store, 0700));
        QCOMPARE(::mkfifo(QFile::encodeName(store + QStringLiteral("/cert.pem")).constData(), 0600),
                 0);
        const QStringList theirFiles = QDir(theirs).entryList(QDir::Files);
        const QByteArray theirKey = fileBytes(theirs + QStringLiteral("/key.pem"));

        QString swapFailure;
        std::thread swapper([&] { swapFailure = swapWhenRead(store, found, theirs, handed); });
        const TlsServer::CertInfo info =
            making ? TlsServer::certificate() : TlsServer::existingCertificate();
        swapper.join();
        QVERIFY(QFile::remove(store));
        QVERIFY2(swapFailure.isEmpty(), qPrintable(swapFailure));
        QCOMPARE(QDir(theirs).entryList(QDir::Files), theirFiles);
        QCOMPARE(fileBytes(theirs + QStringLiteral("/key.pem")), theirKey);
        QCOMPARE(modeBits(theirs), 0777);
        QCOMPARE(info.ok, making);
        if (!making)
            return;
        QVERIFY(info.sha256 != theirFingerprint);
        // The new pair is in the folder that was found the program's own.
        const RawHttps::Run made =
            openssl({QStringLiteral("x509"), QStringLiteral("-noout"),
                     QStringLiteral("-fingerprint"), QStringLiteral("-sha256"),
                     QStringLiteral("-in"), found + QStringLiteral("/cert.pem")});
        QVERIFY2(made.out.trimmed().endsWith(info.sha256.toLatin1()), made.out.constData());
        QCOMPARE(modeOf(found + QStringLiteral("/key.pem")),
                 int(QFile::ReadOwner | QFile::WriteOwner));
    }

    // A pair that cannot be written is a failure with the reason, never a
    // certificate that would be made anew on every start.
    void saveFailure()
    {
        QVERIFY(QDir().mkpath(configPath(QStringLiteral("tls/cert.pem"))));
        const TlsServer::CertInfo info = TlsServer::certificate();
        QVERIFY(!info.ok);
        QVERIFY2(info.error.startsWith(QStringLiteral("не удалось сохранить сертификат: ")) &&
                     info.error.size() > 33,
                 qPrintable(info.error));
    }

    // The disk fills while a pair due for renewal is made anew: the stored
    // pair stays byte for byte as it was, and the failure is named.
    void fullDiskKeepsStoredPair()
    {
        constexpr qint64 kLimit = 1024; // less than either PEM file
        QVERIFY(TlsServer::certificate().ok);
        const QString cert = configPath(QStringLiteral("tls/cert.pem"));
        const QString key = configPath(QStringLiteral("tls/key.pem"));
        // With 20 days left the pair is made anew at the next load.
        QCOMPARE(
            openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-key"), key,
                     QStringLiteral("-subj"), QStringLiteral("/CN=ORV.CAM Viewer web"),
                     QStringLiteral("-days"), QStringLiteral("20"), QStringLiteral("-out"), cert})
                .exitCode,
            0);
        const QByteArray certBefore = fileBytes(cert);
        const QByteArray keyBefore = fileBytes(key);

        const FileSizeLimit::Outcome outcome = FileSizeLimit::run(kLimit, [] {
            const TlsServer::CertInfo info = TlsServer::certificate();
            return info.ok ? QStringLiteral("made") : info.error;
        });
        QVERIFY2(outcome.finished, qPrintable(outcome.failure));
        QCOMPARE(outcome.report,
                 QStringLiteral("не удалось сохранить сертификат: ") + FileSizeLimit::tooLarge());
        QCOMPARE(fileBytes(key), keyBefore);
        QCOMPARE(fileBytes(cert), certBefore);
        QCOMPARE(modeOf(key), int(QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(QDir(configPath(QStringLiteral("tls"))).entryList(QDir::Files),
                 (QStringList{QStringLiteral("cert.pem"), QStringLiteral("key.pem")}));
    }

    // PFX files as openssl writes them; a PFX failure never falls back.
    void pfx_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("sent"); // certificates a client receives

        QTest::newRow("good") << "good.pfx" << kPassword << ""
                              << "pfx test" << 1;
        QTest::newRow("legacy") << "legacy.pfx" << kPassword << ""
                                << "pfx test" << 1;
        QTest::newRow("expired") << "expired.pfx" << kPassword << ""
                                 << "expired" << 1;
        QTest::newRow("with chain") << "chain.pfx" << kPassword << ""
                                    << "leaf" << 2;
        QTest::newRow("empty password") << "nopass.pfx"
                                        << ""
                                        << ""
                                        << "pfx test" << 1;
        QTest::newRow("wrong password")
            << "good.pfx"
            << "wrong"
            << "файл сертификата не открылся (неверный пароль или не PFX)"
            << "" << 0;
        QTest::newRow("not a PFX") << "plain.key" << kPassword
                                   << "файл сертификата не открылся (неверный пароль или не PFX)"
                                   << "" << 0;
        QTest::newRow("no keys") << "nokeys.pfx" << kPassword
                                 << "в файле нет сертификата с закрытым ключом"
                                 << "" << 0;
        QTest::newRow("missing") << "missing.pfx" << kPassword
                                 << "не удалось открыть файл сертификата MISSING"
                                 << "" << 0;
    }

    void pfx()
    {
        QFETCH(QString, file);
        QFETCH(QString, password);
        QFETCH(QString, error);
        QFETCH(QString, name);
        QFETCH(int, sent);
        const QString path = files.filePath(file);
        error.replace(QStringLiteral("MISSING"), path);
        TlsServer::saveHttpsSettings(true, path, password);

        const TlsServer::CertInfo info = TlsServer::certificate();
        QCOMPARE(info.error, error);
        QCOMPARE(info.ok, error.isEmpty());
        QVERIFY(!info.selfSigned);
        QCOMPARE(info.name, name);
        QVERIFY(!QFileInfo::exists(configPath(QStringLiteral("tls"))));

        TlsServer tls;
        QString startError;
        QCOMPARE(tls.start(0, 1, &startError), error.isEmpty());
        if (!error.isEmpty()) {
            QCOMPARE(startError, QStringLiteral("сертификат HTTPS: ") + error);
            return;
        }
        const quint16 port = tls.findChild<QTcpServer *>()->serverPort();
        const RawHttps::Run client =
            RawHttps::tool(QStringLiteral("openssl"),
                           {QStringLiteral("s_client"), QStringLiteral("-showcerts"),
                            QStringLiteral("-connect"), QStringLiteral("127.0.0.1:%1").arg(port)});
        QCOMPARE(client.out.count("BEGIN CERTIFICATE"), sent);
    }

    // The stored password: protected, untouched when saved unchanged, empty
    // when it cannot be opened or is not given; a value that cannot be opened
    // survives a save with the file until a password is typed or the file goes.
    void pfxPassword()
    {
        const QString key = QStringLiteral("web/pfxPass");
        TlsServer::saveHttpsSettings(false, QStringLiteral("/a.pfx"), kPassword);
        const QString stored = QSettings().value(key).toString();
        QVERIFY(stored.startsWith(QStringLiteral("enc1:")));
        QVERIFY(!stored.contains(kPassword));
        QCOMPARE(TlsServer::pfxPasswordSetting(), kPassword);
        QCOMPARE(TlsServer::httpsSetting(), false);
        QCOMPARE(TlsServer::pfxSetting(), QStringLiteral("/a.pfx"));

        TlsServer::saveHttpsSettings(true, QStringLiteral("/a.pfx"), kPassword);
        QCOMPARE(QSettings().value(key).toString(), stored);
        TlsServer::saveHttpsSettings(true, QStringLiteral("/a.pfx"), QStringLiteral("other"));
        QCOMPARE(TlsServer::pfxPasswordSetting(), QStringLiteral("other"));

        TlsServer::saveHttpsSettings(true, QString(), QString());
        QVERIFY(QSettings().contains(key));
        QCOMPARE(QSettings().value(key).toString(), QString());

        QSettings().setValue(key, QStringLiteral("enc1:broken"));
        QCOMPARE(TlsServer::pfxPasswordSetting(), QString());
        TlsServer::saveHttpsSettings(true, QStringLiteral("/a.pfx"), QString());
        QCOMPARE(QSettings().value(key).toString(), QStringLiteral("enc1:broken"));
        TlsServer::saveHttpsSettings(true, QStringLiteral("/a.pfx"), QStringLiteral("typed"));
        QCOMPARE(TlsServer::pfxPasswordSetting(), QStringLiteral("typed"));
        // An empty password with a file: a PFX without one.
        TlsServer::saveHttpsSettings(true, QStringLiteral("/a.pfx"), QString());
        QCOMPARE(QSettings().value(key).toString(), QString());

        QSettings().setValue(key, QStringLiteral("enc1:broken"));
        TlsServer::saveHttpsSettings(true, QString(), QString());
        QCOMPARE(QSettings().value(key).toString(), QString());
    }

private:
    RawHttps::Run openssl(const QStringList &arguments)
    {
        return RawHttps::tool(QStringLiteral("openssl"), arguments);
    }

    QString serialOf(const QString &cert)
    {
        return QString::fromLatin1(openssl({QStringLiteral("x509"), QStringLiteral("-noout"),
                                            QStringLiteral("-serial"), QStringLiteral("-in"), cert})
                                       .out);
    }

    QTemporaryDir files;
};

QTEST_GUILESS_MAIN(tst_TlsCert)
#include "tst_TlsCert.moc"

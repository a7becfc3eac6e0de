#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// PFX files as openssl writes them, made at test time in a folder:
// "good.pfx" (certificate "pfx test" with its key), "legacy.pfx" (the same
// under the old algorithms), "expired.pfx" ("expired", a day past its end),
// "chain.pfx" ("leaf" signed by "test ca", with the CA), "nopass.pfx" (empty
// password), "nokeys.pfx" (the certificate alone) and "plain.key" (a key,
// not a PFX). All but nopass.pfx are protected by the given password.
namespace PfxFiles {

// Empty when every file was made, else the failing openssl call and its output.
inline QString make(const QString &folder, const QString &password)
{
    const QDir dir(folder);
    const auto at = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    // The password as UTF-8 bytes, whatever the locale.
    QFile passFile(at("pass.txt"));
    if (!passFile.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1").arg(passFile.fileName());
    passFile.write(password.toUtf8() + '\n');
    passFile.close();
    const QString pass = QStringLiteral("file:") + passFile.fileName();
    const QStringList exportArgs{QStringLiteral("pkcs12"), QStringLiteral("-export"),
                                 QStringLiteral("-passout")};

    const QVector<QStringList> calls{
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
         at("plain.key"), QStringLiteral("-out"), at("plain.crt"), QStringLiteral("-subj"),
         QStringLiteral("/CN=pfx test"), QStringLiteral("-days"), QStringLiteral("365")},
        {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"), at("plain.key"),
         QStringLiteral("-subj"), QStringLiteral("/CN=expired"), QStringLiteral("-out"),
         at("expired.csr")},
        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), at("expired.csr"),
         QStringLiteral("-signkey"), at("plain.key"), QStringLiteral("-days"), QStringLiteral("-1"),
         QStringLiteral("-out"), at("expired.crt")},
        // A leaf signed by a CA of its own, for the chain.
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
         at("ca.key"), QStringLiteral("-out"), at("ca.crt"), QStringLiteral("-subj"),
         QStringLiteral("/CN=test ca"), QStringLiteral("-days"), QStringLiteral("365")},
        {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
         at("leaf.key"), QStringLiteral("-subj"), QStringLiteral("/CN=leaf"),
         QStringLiteral("-out"), at("leaf.csr")},
        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), at("leaf.csr"),
         QStringLiteral("-CA"), at("ca.crt"), QStringLiteral("-CAkey"), at("ca.key"),
         QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("365"),
         QStringLiteral("-out"), at("leaf.crt")},
        exportArgs + QStringList{pass, QStringLiteral("-in"), at("plain.crt"),
                                 QStringLiteral("-inkey"), at("plain.key"), QStringLiteral("-out"),
                                 at("good.pfx")},
        exportArgs + QStringList{pass, QStringLiteral("-legacy"), QStringLiteral("-in"),
                                 at("plain.crt"), QStringLiteral("-inkey"), at("plain.key"),
                                 QStringLiteral("-out"), at("legacy.pfx")},
        exportArgs + QStringList{pass, QStringLiteral("-in"), at("expired.crt"),
                                 QStringLiteral("-inkey"), at("plain.key"), QStringLiteral("-out"),
                                 at("expired.pfx")},
        exportArgs + QStringList{pass, QStringLiteral("-in"), at("leaf.crt"),
                                 QStringLiteral("-inkey"), at("leaf.key"),
                                 QStringLiteral("-certfile"), at("ca.crt"), QStringLiteral("-out"),
                                 at("chain.pfx")},
        exportArgs + QStringList{QStringLiteral("pass:"), QStringLiteral("-in"), at("plain.crt"),
                                 QStringLiteral("-inkey"), at("plain.key"), QStringLiteral("-out"),
                                 at("nopass.pfx")},
        exportArgs + QStringList{pass, QStringLiteral("-nokeys"), QStringLiteral("-in"),
                                 at("plain.crt"), QStringLiteral("-out"), at("nokeys.pfx")},
    };
    constexpr int kToolWaitMs = 60000;
    for (const QStringList &arguments : calls) {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), arguments);
        if (!openssl.waitForFinished(kToolWaitMs) || openssl.exitStatus() != QProcess::NormalExit ||
            openssl.exitCode() != 0)
            return QStringLiteral("openssl %1: %2")
                .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(openssl.readAll()));
    }
    return QString();
}

} // namespace PfxFiles

#pragma once

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

// A disk as a USB stick or a memory card brings it: exFAT, mounted through
// FUSE, whose file system has neither unnamed files (O_TMPFILE) nor hard
// links, and renames without RENAME_NOREPLACE. An image of a few MiB on a
// loop device, mounted at mountPoint() while the object lives. Needs root,
// a free loop device and the exFAT tools (tools/setup --test); where any is
// missing, start() says why and the test skips.
class ExfatDisk {
public:
    ~ExfatDisk()
    {
        if (m_mounted)
            run(QStringLiteral("umount"), {m_mountPoint});
        if (!m_device.isEmpty())
            run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_device});
    }

    // Empty once mounted, else why not.
    QString start()
    {
        if (::geteuid() != 0)
            return QStringLiteral("mounting a disk image needs root");
        for (const char *tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty() &&
                QStandardPaths::findExecutable(
                    QLatin1String(tool), {QStringLiteral("/sbin"), QStringLiteral("/usr/sbin")})
                    .isEmpty())
                return QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
        }
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        const QString image = m_dir.filePath(QStringLiteral("stick.img"));
        m_mountPoint = m_dir.filePath(QStringLiteral("stick"));
        QString why;
        if (!QDir().mkpath(m_mountPoint) ||
            !run(QStringLiteral("truncate"), {QStringLiteral("-s"), kImageSize, image}, &why) ||
            !run(QStringLiteral("mkfs.exfat"), {image}, &why) ||
            !run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image},
                 &why, &m_device))
            return why;
        if (!run(QStringLiteral("mount.exfat-fuse"), {m_device, m_mountPoint}, &why))
            return why;
        m_mounted = true;
        return QString();
    }

    QString mountPoint() const { return m_mountPoint; }

private:
    static constexpr int kCommandWaitMs = 30000;
    const QString kImageSize = QStringLiteral("16M");

    static bool run(const QString &program, const QStringList &arguments, QString *why = nullptr,
                    QString *output = nullptr)
    {
        QProcess process;
        process.start(program, arguments);
        const bool done = process.waitForFinished(kCommandWaitMs) &&
                          process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (output)
            *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
        if (!done && why)
            *why = QStringLiteral("%1 %2: %3")
                       .arg(program, arguments.join(QLatin1Char(' ')),
                            process.error() == QProcess::UnknownError
                                ? QString::fromLocal8Bit(process.readAllStandardError()).trimmed()
                                : process.errorString());
        return done;
    }

    QTemporaryDir m_dir;
    QString m_mountPoint;
    QString m_device;
    bool m_mounted = false;
};

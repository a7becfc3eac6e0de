#pragma once

#include "common/FileBytes.h"
#include "common/OtherUser.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

// A shared folder as an operator may find one on a volume several people
// use: it belongs to another user (as root; elsewhere to the test itself)
// and anyone may write it, not sticky. Its owner has put links at the names
// the program is about to take, each pointing at a file of the operator's
// own that lies elsewhere. damage() tells whether any of those files, or
// the links themselves, were touched.
class PlantedLinks {
public:
    // folder is made (with its parents) and opened to all; the operator's
    // files go to ownFolder, a folder of the test's own.
    PlantedLinks(const QString &folder, const QString &ownFolder)
        : m_folder(folder), m_own(ownFolder)
    {
    }

    bool make()
    {
        if (!QDir().mkpath(m_folder) || !QDir().mkpath(m_own))
            return false;
        if (::chmod(QFile::encodeName(m_folder).constData(), 0777) != 0)
            return false;
        return !canGiveToOtherUser() || giveToOtherUser(m_folder);
    }

    // A link at name in the folder to a new file of the operator's, with
    // content of its own.
    bool plant(const QString &name)
    {
        Trap trap;
        trap.link = QDir(m_folder).filePath(name);
        trap.target = QDir(m_own).filePath(QStringLiteral("operator-%1.txt").arg(m_traps.size()));
        trap.content = QStringLiteral("файл оператора №%1\n").arg(m_traps.size()).toUtf8();
        QFile file(trap.target);
        if (!file.open(QIODevice::WriteOnly) || file.write(trap.content) != trap.content.size())
            return false;
        file.close();
        if (!QFile::link(trap.target, trap.link))
            return false;
        if (canGiveToOtherUser() && !giveToOtherUser(trap.link))
            return false;
        m_traps << trap;
        return true;
    }

    // Empty while every operator's file holds what it held and every link
    // still points at it; else what changed.
    QString damage() const
    {
        QStringList found;
        for (const Trap &trap : m_traps) {
            const QByteArray now = readBytes(trap.target);
            if (now != trap.content)
                found << QStringLiteral("%1: %2 → %3 bytes")
                             .arg(trap.target)
                             .arg(trap.content.size())
                             .arg(now.size());
            if (QFileInfo(trap.link).symLinkTarget() != trap.target)
                found << QStringLiteral("%1: no longer the link to %2").arg(trap.link, trap.target);
        }
        return found.join(QStringLiteral("; "));
    }

    // The sizes of the operator's files, for a test's message.
    QString sizes() const
    {
        QStringList all;
        for (const Trap &trap : m_traps)
            all << QString::number(QFileInfo(trap.target).size());
        return all.join(QStringLiteral(", "));
    }

private:
    struct Trap {
        QString link;
        QString target;
        QByteArray content;
    };
    QString m_folder;
    QString m_own;
    QList<Trap> m_traps;
};

#pragma once

#include <QSet>
#include <QString>

// The file one export writes, claimed before its job runs: created empty and
// exclusively under the first free name, so that no other job, and no other
// program, writes that file meanwhile, and removed again only by the claim
// that created it. Owned by one ExportJob: claimed in the GUI thread before the
// job starts, removed by whichever thread the job then runs on, never both.
class ExportTarget {
public:
    // Creates the first of path, "base (2).ext", "base (3).ext" … whose key is
    // not in taken and which does not exist yet. False when the folder takes
    // no new file: nothing is claimed, path() stays as given and error() says
    // why.
    bool claim(const QString &path, const QSet<QString> &taken);
    const QString &path() const { return m_path; }
    bool claimed() const { return m_claimed; }
    const QString &error() const { return m_error; }
    // Removes the file when this claim created it; nothing is claimed after.
    void remove();

    // The same text for every spelling of one path ("a//b", "a/./b", relative).
    static QString key(const QString &path);
    // base + "." + extension, or base + " (N)." + extension with the first N
    // from 2 on whose path neither exists nor has its key in taken.
    static QString freePath(const QString &base, const QString &extension,
                            const QSet<QString> &taken);

private:
    QString m_path;
    QString m_error;
    bool m_claimed = false;
};

#pragma once

#include "core/CreatedFile.h"

#include <QSet>
#include <QString>

// The file one export writes, claimed before its job runs: made new and
// exclusively under the first free name (CreatedFile: never a file or link
// already there), so that no other job, and no other program, writes that
// file meanwhile; the job writes through a descriptor of that very file,
// never by path, and the file is removed again only by the claim that made
// it, while its name still holds it. A claim waiting for its job holds no
// descriptor of its own: its folder's is shared by every file in it
// (OutputFolder), and the file is opened again when the job starts (open).
// Owned by one ExportJob: claimed in the GUI thread before the job starts,
// then used and removed by whichever thread the job runs on, never both.
class ExportTarget {
public:
    // Makes the first of path, "base (2).ext", "base (3).ext" … whose key is
    // not in taken and which is free on the disk. False when the folder takes
    // no new file: nothing is claimed, path() stays as given and error() says
    // why.
    bool claim(const QString &path, const QSet<QString> &taken);
    const QString &path() const { return m_path; }
    // Made by claim and not removed since (open or not).
    bool claimed() const { return !m_file.path().isEmpty(); }
    const QString &error() const { return m_error; }
    // Opens the claimed file for the writer, while its name still holds it.
    // Empty on success, CreatedFile::replacedText() when the name holds
    // something else now, else why.
    QString open() { return m_file.reopen(); }
    // The open file's descriptor, for the writer; -1 unless open.
    int fd() const { return m_file.fd(); }
    // The path still names the claimed file: not removed or replaced since.
    bool inPlace() const { return m_file.inPlace(); }
    // Closes the claimed file once written; empty, or why the system refused.
    QString close() { return m_file.close(); }
    // Removes the file when this claim made it; nothing is claimed after.
    void remove();
    // Where the claimed file is, to be found again once released; null
    // before a claim and after remove or release.
    FilePlace place() const { return m_file.place(); }
    // Lets go of the file and its folder once the job has ended.
    void release() { m_file.release(); }

    // The same text for every spelling of one path ("a//b", "a/./b", relative).
    static QString key(const QString &path);
    // base + "." + extension, or base + " (N)." + extension with the first N
    // from 2 on whose path neither exists nor has its key in taken.
    static QString freePath(const QString &base, const QString &extension,
                            const QSet<QString> &taken);

private:
    QString m_path;
    QString m_error;
    CreatedFile m_file;
};

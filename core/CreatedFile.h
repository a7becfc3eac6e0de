#pragma once

#include "core/FilePlace.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

#include <sys/types.h>

class OpenedFolder;

// A file this program made new, in a folder it may share with others (a
// recordings or snapshots volume several operators use, a folder anyone can
// write), and every later step on it: writes go to its descriptor, and a
// rename or a removal touches the name only while it still holds this very
// file (its device and inode). A name already taken, by a file or a link of
// anyone's, is never opened: the file takes the next free name instead. So
// nothing at a name another user could predict (a camera's name and the
// time) is written through, truncated or replaced.
//
// Blocking; one thread at a time. Moving it hands the file over (a
// recording to its rewrite on another thread).
class CreatedFile {
public:
    CreatedFile();
    // Closes the descriptor; the file stays.
    ~CreatedFile();
    CreatedFile(CreatedFile &&other) noexcept;
    CreatedFile &operator=(CreatedFile &&other) noexcept;
    CreatedFile(const CreatedFile &) = delete;
    CreatedFile &operator=(const CreatedFile &) = delete;

    // Which names a creation may take: stem + "." + extension, then
    // stem + " (2)." + extension and so on; skip may pass over a name that is
    // free on the disk (another export's, claimed but not yet made).
    using Skip = std::function<bool(const QString &path)>;

    // Makes the file, read and write, in folder under the first free name
    // (O_CREAT | O_EXCL | O_NOFOLLOW through the folder's descriptor). The
    // folder is opened as OutputFolder opens it: a link in its own place in
    // a folder others may write is refused. Empty on success, else why (in
    // Russian), with nothing made.
    QString create(const QString &folder, const QString &stem, const QString &extension,
                   const Skip &skip = Skip());
    // The same in a folder already held, whose path is folderPath (a later
    // part of a recording in the folder of its first).
    QString createIn(std::shared_ptr<const OpenedFolder> folder, const QString &folderPath,
                     const QString &stem, const QString &extension, const Skip &skip = Skip());
    // The same in this file's folder, held since its own creation, for a
    // file that is to take this one's place (replace).
    QString createBeside(const CreatedFile &file, const QString &stem, const QString &extension);
    // Makes a file that no name in folder shows until publish gives it one
    // (O_TMPFILE; where the file system has no such files, a hidden name
    // "." + stem + ".part" of its own that publish drops), so that a crash
    // while it is written leaves nothing at a name anyone reads.
    QString createUnnamed(const QString &folder, const QString &stem, const QString &extension);
    // The same in a folder already held (a folder just probed).
    QString createUnnamedIn(std::shared_ptr<const OpenedFolder> folder, const QString &folderPath,
                            const QString &stem, const QString &extension);
    // Gives a file of createUnnamed, written and synced, the first free name
    // as create would take it, never replacing anything there (linkat; the
    // hidden name renamed where the file system has no unnamed files, which
    // also works where it has no hard links), and syncs the folder. Empty on
    // success, else why: the file stays unnamed.
    QString publish(const QString &stem, const QString &extension);

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // The file's path as made (or as it became by replace).
    const QString &path() const { return m_path; }
    // The folder it was made in, held; null before a creation.
    const std::shared_ptr<const OpenedFolder> &folder() const { return m_folder; }
    // Where the file is, to be found again once closed or handed on.
    FilePlace place() const;

    // The name still holds this file, not one put in its place since (also
    // after close; never after remove or once replaced).
    bool inPlace() const;
    // Nothing is at the name any more: the file was removed or renamed away,
    // and nobody put anything in its place.
    bool nameFree() const;
    // Every byte of it after what the file holds, synced to the disk. Empty
    // on success, else why.
    QString fill(const QByteArray &bytes);
    // Cuts the file to size bytes.
    bool resize(qint64 size);
    // Takes replaced's name in one rename (through the folder's descriptor),
    // when both names still hold their files; replaced is closed then, its
    // data gone with its name, and this file has its path. Empty on success,
    // else why: both stay as they were.
    QString replace(CreatedFile &replaced);
    // Removes the name while it holds this file, and closes it; the path
    // stays for the messages.
    void remove();
    // Closes the descriptor: a failure to write back (a network file system,
    // a full disk found late) comes up here. Empty on success, else why. The
    // folder stays held, for inPlace, remove and reopen.
    QString close();
    // Opens the closed file again through its folder, read and write, while
    // its name still holds it (O_NOFOLLOW, then its device and inode). Empty
    // on success, replacedText() when the name holds something else now,
    // else why.
    QString reopen();
    // Closes the file and lets go of its folder: nothing more is done to it.
    // The path stays for the messages.
    void release();

    // The reason a rename or removal gives when the name holds another file.
    static QString replacedText();

private:
    // publish's two ways to a name: 0, or the errno (EEXIST: the name is taken).
    int linkUnnamed(const QByteArray &name) const;
    int renameHidden(const QByteArray &name) const;
    bool nameHolds(const QByteArray &name, dev_t device, ino_t inode) const;

    std::shared_ptr<const OpenedFolder> m_folder;
    QString m_folderPath;
    int m_fd = -1;
    QByteArray m_name; // in the folder, as the file system spells it
    QString m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_hidden = false; // m_name is createUnnamed's hidden name
};

#pragma once

#include <QByteArray>
#include <QString>

class OpenedFolder;
class QFileDevice;
class QImage;

// Writes a file the program keeps (the registry, the local key, the HTTPS
// pair, the autostart entry, tree and device-list exports, documentation
// shots …),
// whole or not at all: the new content takes the file's place only after
// every byte of it was written, flushed and synced to the disk. On any
// failure the old file stays byte for byte as it was, no temporary file is
// left behind, and the reason comes back. Qt 5's QSaveFile is not enough:
// its commit renames even after a buffered write failed (a full disk, a
// file-size limit), putting an empty or cut file in the old one's place and
// reporting success, and it writes through a link whoever put it there.
//
// Blocking, on the caller's thread; any thread. A link at the path is
// written through only where the folder holding it is the user's alone; in
// another user's folder or one shared by all (OpenedFolder) the save is
// refused with OpenedFolder::linkRefused, and the link and what it points
// at stay as they were.
class KeptFile {
public:
    // A new file gets the process's default mode, a replaced one's mode
    // goes to its successor: files with a secret, a hash or the seal ask for
    // OwnerOnly, which also narrows an old file's mode.
    enum class Access {
        Usual,    // an existing file's mode, else the process's default
        OwnerOnly // read and write for the owner alone, before the first byte
    };

    // Empty on success, else why the file was not replaced (the system's
    // text for the error).
    static QString save(const QString &path, const QByteArray &bytes,
                        Access access = Access::Usual);
    // As save, for a file named in a folder held open, whose path is not
    // walked again: whatever stands in the name's place, a link too, is
    // replaced, never written through.
    static QString save(const OpenedFolder &folder, const QString &name, const QByteArray &bytes,
                        Access access = Access::Usual);
    // Every byte into a file opened for writing (a QSaveFile before its
    // commit, which a library may hold), past Qt's buffer, and synced to the
    // disk. Empty on success, else why not; the caller then does not commit.
    static QString fill(QFileDevice &file, const QByteArray &bytes,
                        Access access = Access::Usual);
    // The same into an open descriptor, from where it stands.
    static QString fill(int fd, const QByteArray &bytes);
    // The picture encoded in the format ("PNG", "JPG"; quality -1 for the
    // format's default), then saved as above.
    static QString saveImage(const QString &path, const QImage &image, const char *format,
                             int quality = -1);
};

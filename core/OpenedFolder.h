#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// A folder held by its descriptor, for opening and replacing the files in
// it without walking their path again, and the rule for a link found there.
// Who may have put the link decides: in a folder of this user or of the
// administrator (root) that group and others cannot write, one of them did,
// and it is followed (the rule the system's own tools keep); in any other
// folder (another user's, one others may write, one shared by all like
// /tmp) its owner may have pointed it at any file of this user, and nothing
// is written through it. Blocking; any thread.
class OpenedFolder {
public:
    // The reason a save gives for a link that is not followed.
    static QString linkRefused();

    // A link in the folder's own place.
    enum class LinkInPlace {
        Followed, // the caller names the folder it means
        Refused   // a store the program keeps there itself: fails with ELOOP
    };

    explicit OpenedFolder(const QString &path, LinkInPlace link = LinkInPlace::Followed);

    // A folder opened inside another when it is not there.
    enum class Missing {
        Fails, // ENOENT
        Made   // mkdirat first, with the process's default mode
    };
    // The folder name (one name, no slash) in parent, opened through
    // parent's descriptor, never by a path walked again. A link in its place
    // is never followed here: the opening fails with ELOOP, and whoever
    // walks a path decides by parent's rule (followsLinks, linkAt) whether
    // to go on where the link points.
    OpenedFolder(const OpenedFolder &parent, const QByteArray &name,
                 Missing missing = Missing::Fails);
    ~OpenedFolder();
    OpenedFolder(const OpenedFolder &) = delete;
    OpenedFolder &operator=(const OpenedFolder &) = delete;

    // -1 when the folder did not open; error() is then its errno.
    int fd() const { return m_fd; }
    int error() const { return m_error; }
    // This opening made the folder (Missing::Made).
    bool made() const { return m_made; }
    // The folder itself, as the system tells it by its descriptor.
    dev_t device() const { return m_device; }
    ino_t inode() const { return m_inode; }
    // The path the system gives the folder now, after any rename of it or
    // of a folder above it; empty once it has been removed (or when the
    // descriptor's name cannot be read).
    QString pathNow() const;
    // The same folder, and judged alike (owner and mode unchanged).
    bool sameAs(const OpenedFolder &other) const;
    // Links in the folder are followed.
    bool followsLinks() const { return m_followsLinks; }
    // The folder is this user's and gives group and others no rights: one
    // that may hold a secret of the program's (the HTTPS key).
    bool isOwnerOnly() const { return m_ownerOnly; }
    // The name in the folder is a link that is not followed here.
    bool refusesLink(const QByteArray &name) const;
    // What the link at name in the folder points at; empty when name is no
    // link (or cannot be read).
    QByteArray linkAt(const QByteArray &name) const;
    // The open file fd lies in this folder, by the name the system gives it
    // now (a file without a name of its own, as O_TMPFILE makes, too).
    bool holds(int fd) const;
    // openat of the name, with O_NOFOLLOW unless links are followed here: a
    // link in its place then fails with ELOOP. -1 with errno on failure.
    int open(const QByteArray &name, int flags, mode_t mode = 0) const;

private:
    void judge();
    bool isLink(const QByteArray &name) const;

    int m_fd = -1;
    int m_error = 0;
    bool m_made = false;
    bool m_followsLinks = false;
    bool m_ownerOnly = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    uid_t m_owner = 0;
    mode_t m_mode = 0;
};

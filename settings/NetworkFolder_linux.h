#pragma once

#include <QString>

// The Linux side of NetworkFolder: the file system's magic number from
// statfs and the mount's type from the mount table decide. Reentrant.
namespace NetworkFolderLinux {

// NFS, SMB, CIFS/SMB2 and 9p are network file systems; FUSE only when its
// mount type names a network one (sshfs, gvfs, rclone), so that a local
// disk mounted through FUSE ("fuseblk", NTFS) stays allowed.
bool networkFileSystem(unsigned long magic, const QString &mountType);

// The type ("ext4", "fuse.sshfs", ...) of the mount holding path, from a
// mount table in /proc/self/mountinfo form; empty when none matches.
QString mountType(const QString &path, const QByteArray &mountInfo);

} // namespace NetworkFolderLinux

// Network folders on Linux: statfs and the mount table.

#include "settings/NetworkFolder_linux.h"

#include "settings/NetworkFolder.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <sys/vfs.h>

namespace {

// Magic numbers of statfs (linux/magic.h and the file systems' own headers).
constexpr unsigned long kNfsMagic = 0x6969;
constexpr unsigned long kSmbMagic = 0x517B;
constexpr unsigned long kCifsMagic = 0xFF534D42;
constexpr unsigned long kSmb2Magic = 0xFE534D42;
constexpr unsigned long kV9fsMagic = 0x01021997;
constexpr unsigned long kFuseMagic = 0x65735546;

// Parts of a FUSE mount type that name a file system reached over the network.
const char *const kNetworkFuse[] = {"sshfs", "gvfs", "rclone"};

// Field positions of a mountinfo line: the mount point is the fifth field,
// the type the first after the lone "-".
constexpr int kMountPointField = 4;

std::function<bool(const QString &)> g_check;

// Mount points escape blanks, tabs, new lines and backslashes as octal.
QString unescape(const QByteArray &field)
{
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return QString::fromUtf8(out);
}

bool under(const QString &path, const QString &mountPoint)
{
    if (mountPoint == QLatin1String("/"))
        return true;
    return path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}

} // namespace

bool NetworkFolderLinux::networkFileSystem(unsigned long magic, const QString &mountType)
{
    switch (magic) {
    case kNfsMagic:
    case kSmbMagic:
    case kCifsMagic:
    case kSmb2Magic:
    case kV9fsMagic:
        return true;
    case kFuseMagic:
        for (const char *name : kNetworkFuse) {
            if (mountType.contains(QLatin1String(name), Qt::CaseInsensitive))
                return true;
        }
        return false;
    default:
        return false;
    }
}

QString NetworkFolderLinux::mountType(const QString &path, const QByteArray &mountInfo)
{
    QString best;
    int bestLength = -1;
    for (const QByteArray &line : mountInfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const int dash = fields.indexOf("-");
        if (dash <= kMountPointField || dash + 1 >= fields.size())
            continue;
        const QString mountPoint = unescape(fields.at(kMountPointField));
        // The last of equally long matches is the mount on top.
        if (under(path, mountPoint) && mountPoint.size() >= bestLength) {
            bestLength = mountPoint.size();
            best = QString::fromUtf8(fields.at(dash + 1));
        }
    }
    return best;
}

bool NetworkFolder::isNetwork(const QString &path)
{
    if (g_check)
        return g_check(path);
    QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        real = path;
    struct statfs info {};
    if (statfs(QFile::encodeName(real).constData(), &info) != 0)
        return false;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    const QByteArray mounts = table.open(QIODevice::ReadOnly) ? table.readAll() : QByteArray();
    return NetworkFolderLinux::networkFileSystem(static_cast<unsigned long>(info.f_type),
                                                 NetworkFolderLinux::mountType(real, mounts));
}

void NetworkFolder::setCheckForTests(std::function<bool(const QString &)> check)
{
    g_check = std::move(check);
}

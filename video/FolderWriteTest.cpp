#include "video/FolderWriteTest.h"

#include <QDir>
#include <QFile>

namespace {

constexpr char kWriteProbe[] = "ok";
constexpr qint64 kWriteProbeSize = 2;

} // namespace

bool FolderWriteTest::canWriteTo(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    QFile probe(folder + QLatin1String("/.vistora_write_test"));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = probe.write(kWriteProbe, kWriteProbeSize) == kWriteProbeSize;
    probe.close();
    probe.remove();
    return written;
}

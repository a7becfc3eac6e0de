#include "core/HeldLock.h"

#include "core/ProcessSetup.h"
#include "core/StreamLog.h"

#include <QDir>
#include <QFile>
#include <QLockFile>

HeldLock::HeldLock(QLockFile &lock, const QString &path) : m_lock(lock)
{
    if (!ProcessSetup::removeAtBound(QFile::encodeName(path).constData()))
        StreamLog::writeOrKeep(QStringLiteral("Файл блокировки %1 не будет удалён при "
                                              "завершении по истечении отведённого времени: "
                                              "слишком длинный путь")
                                   .arg(QDir::toNativeSeparators(path)));
}

HeldLock::~HeldLock()
{
    release();
}

// Disarmed first: a bound passing once the lock is given back would remove
// the file of the instance that took the lock since.
void HeldLock::release()
{
    ProcessSetup::removeAtBound(nullptr);
    m_lock.unlock();
}

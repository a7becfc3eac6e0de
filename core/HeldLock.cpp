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
    ProcessSetup::removeAtBound(nullptr);
    m_lock.unlock();
}

void HeldLock::release()
{
    m_lock.unlock();
}

#pragma once

#include <QString>

class QLockFile;

// The instance's lock while it is held. A shutdown stuck before the lock's
// own release never gives it back, so the bound's ending
// (ProcessSetup::removeAtBound) removes its file too. Made once the lock is
// taken; the lock is given back by release, or by the destructor, which
// disarm that removal first. On the thread that called
// ProcessSetup::watchTermination.
class HeldLock {
public:
    // path is the lock's file. When it is too long for the bound to keep,
    // the log says so and the bound removes nothing.
    HeldLock(QLockFile &lock, const QString &path);
    ~HeldLock();
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;

    // Gives the lock back now (the ending without a display, which never
    // returns to the destructor).
    void release();

private:
    QLockFile &m_lock;
};

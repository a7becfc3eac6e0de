#pragma once

#include <QApplication>

// A wait cursor for the lifetime of the object, for slow work on the GUI
// thread such as key derivation. Scoped so that it ends before any message
// box, and no box ever shows a wait cursor.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

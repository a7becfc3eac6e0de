#include "core/DisplayLoss.h"

#include <QByteArray>
#include <QString>

#include <atomic>

namespace {

// What Qt's X11 layer says just before it ends the process, whichever of its
// two paths noticed the lost connection (its event reader, or Xlib's I/O
// error handler that GL drawing reaches).
constexpr char kConnectionBroke[] = "The X11 connection broke";

std::atomic<DisplayLoss::Hook> hook{nullptr};
QtMessageHandler previous = nullptr;

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    previous(type, context, message);
    if (type != QtWarningMsg || !message.startsWith(QLatin1String(kConnectionBroke)))
        return;
    if (const DisplayLoss::Hook end = hook.exchange(nullptr))
        end();
}

} // namespace

namespace DisplayLoss {

void watch(Hook newHook)
{
    hook.store(newHook);
    if (!previous)
        previous = qInstallMessageHandler(onMessage);
}

} // namespace DisplayLoss

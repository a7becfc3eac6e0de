#include "core/DisplayLoss.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>

namespace {

// What Qt's X11 layer says just before it ends the process, whichever of its
// two paths noticed the lost connection (its event reader, or Xlib's I/O
// error handler that GL drawing reaches).
constexpr char kConnectionBroke[] = "The X11 connection broke";

std::atomic<DisplayLoss::Hook> hook{nullptr};
// Stored before onMessage is installed: a message from another thread may
// reach onMessage the moment it is.
std::atomic<QtMessageHandler> previous{nullptr};
std::once_flag installed;

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    previous.load()(type, context, message);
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
    std::call_once(installed, [] {
        // Between the two calls messages go to Qt's own handler (which the
        // null one stands for), never to none.
        previous.store(qInstallMessageHandler(nullptr));
        qInstallMessageHandler(onMessage);
    });
}

} // namespace DisplayLoss

#include "core/ScreenFitFilter.h"

#include "core/ScreenFit.h"

#include <QEvent>
#include <QWidget>

namespace {

// How often and how long the frame is looked for after a show.
constexpr int kFrameLookMs = 50;
constexpr int kFrameLooks = 40;

} // namespace

ScreenFitFilter::ScreenFitFilter(QWidget *window) : QObject(window), window(window)
{
    window->installEventFilter(this);
    frameLook.setInterval(kFrameLookMs);
    connect(&frameLook, &QTimer::timeout, this, [this] {
        if (--frameLooksLeft < 0)
            frameGuessed = false; // no frame comes: no window manager
        lookForFrame();
    });
}

ScreenFitFilter::~ScreenFitFilter() = default;

bool ScreenFitFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != window)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        frameGuessed = ScreenFit::frameMargins(window).isNull();
        fit(ScreenFit::expectedFrame(window));
        if (frameGuessed) {
            frameLooksLeft = kFrameLooks;
            frameLook.start();
        }
        break;
    // The window manager's frame often arrives with the window's move into it.
    case QEvent::Move:
    case QEvent::Resize:
        lookForFrame();
        break;
    default:
        break;
    }
    return false;
}

void ScreenFitFilter::lookForFrame()
{
    if (!frameGuessed) {
        frameLook.stop();
        return;
    }
    const QMargins own = ScreenFit::frameMargins(window);
    if (own.isNull())
        return;
    frameGuessed = false;
    frameLook.stop();
    fit(own);
}

void ScreenFitFilter::fit(const QMargins &frame)
{
    // A maximised, full-screen or minimised window is the window manager's
    // to place; its normal geometry is fitted when it returns to it.
    constexpr Qt::WindowStates kNotNormal =
        Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
    if (window->windowState() & kNotNormal)
        return;
    ScreenFit::fitWindow(window, window->screen(), frame);
}

#include "core/ScreenFitFilter.h"

#include "core/ScreenFit.h"

#include <QEvent>
#include <QWidget>

ScreenFitFilter::ScreenFitFilter(QWidget *window) : QObject(window), window(window)
{
    window->installEventFilter(this);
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
        break;
    // The window manager's frame arrives with the window's move into it.
    case QEvent::Move:
    case QEvent::Resize:
        if (frameGuessed && !ScreenFit::frameMargins(window).isNull()) {
            frameGuessed = false;
            fit(ScreenFit::frameMargins(window));
        }
        break;
    default:
        break;
    }
    return false;
}

void ScreenFitFilter::fit(const QMargins &frame)
{
    ScreenFit::fitWindow(window, window->screen(), frame);
}

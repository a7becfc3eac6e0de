#include "core/ScreenFit.h"

#include <QScreen>
#include <QWidget>

namespace ScreenFit {

QRect fitted(const QRect &frame, const QRect &available)
{
    if (available.contains(frame))
        return frame;
    if (frame.width() > available.width() || frame.height() > available.height()) {
        QRect inside(QPoint(), frame.size().boundedTo(available.size()));
        inside.moveCenter(available.center());
        return inside;
    }
    // The size fits: only the edges that stick out come back in.
    QRect inside = frame;
    if (inside.right() > available.right())
        inside.moveRight(available.right());
    if (inside.bottom() > available.bottom())
        inside.moveBottom(available.bottom());
    if (inside.left() < available.left())
        inside.moveLeft(available.left());
    if (inside.top() < available.top())
        inside.moveTop(available.top());
    return inside;
}

QMargins frameMargins(const QWidget *window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(),
                    frame.right() - client.right(), frame.bottom() - client.bottom());
}

QMargins expectedFrame(const QWidget *window)
{
    const QMargins own = frameMargins(window);
    if (!own.isNull() || !window->parentWidget())
        return own;
    return frameMargins(window->parentWidget()->window());
}

void fitWindow(QWidget *window, const QScreen *screen)
{
    if (window)
        fitWindow(window, screen, frameMargins(window));
}

void fitWindow(QWidget *window, const QScreen *screen, const QMargins &frame)
{
    if (!window || !screen)
        return;
    const QRect normal = window->normalGeometry().marginsAdded(frame);
    const QRect inside = fitted(normal, screen->availableGeometry());
    if (inside == normal)
        return;
    // A maximised or full-screen window keeps its normal geometry aside;
    // it is set by leaving that state for a moment.
    constexpr Qt::WindowStates kExpanded = Qt::WindowMaximized | Qt::WindowFullScreen;
    const Qt::WindowStates states = window->windowState();
    if (states & kExpanded)
        window->setWindowState(states & ~kExpanded);
    window->setGeometry(inside.marginsRemoved(frame));
    if (states & kExpanded)
        window->setWindowState(states);
}

} // namespace ScreenFit

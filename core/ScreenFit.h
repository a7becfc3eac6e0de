#pragma once

#include <QMargins>
#include <QRect>

class QScreen;
class QWidget;

// Keeps a window within the screen it opens on: a first size, a geometry
// saved on a larger screen, or one saved a little off the screen's edge,
// would put the window's edges, and the controls along them, out of reach.
// A window wholly on the screen is left where it is.
namespace ScreenFit {

// The window's frame rectangle fitted into the available geometry: unchanged
// when it lies inside; moved in by as little as it takes when its size fits;
// otherwise no larger than the available geometry, and centred in it.
QRect fitted(const QRect &frame, const QRect &available);

// The window's frame around its client area; none where the platform does
// not report it (yet: on some, not before the window is shown).
QMargins frameMargins(const QWidget *window);

// The window's own frame, or where none is reported yet, the frame of the
// window it belongs to (a dialog's parent): the same window manager's
// decorations, the best guess before the window is on the screen.
QMargins expectedFrame(const QWidget *window);

// Fits the window's normal geometry (the one it shows, or returns to from
// maximised or full screen) into the screen's available geometry, with the
// given frame around it. The window keeps its state. Meant for a window not
// yet shown, or shown normal.
void fitWindow(QWidget *window, const QScreen *screen, const QMargins &frame);
// The same with the window frame where the platform already reports one.
void fitWindow(QWidget *window, const QScreen *screen);

} // namespace ScreenFit

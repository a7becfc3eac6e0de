#pragma once

class QWidget;

// The platform part of dark title bars: asks the window manager to draw the
// title bar of a window dark. The rest of the theme does not know how.
// GUI thread only.
namespace TitleBar {

// Requests a dark title bar for the window of the widget, creating its native
// window. False when this platform or session has no way to ask (nothing is
// reported then); true when the request was made or is queued until the
// native window exists on the display server.
bool requestDark(QWidget *widget);

} // namespace TitleBar

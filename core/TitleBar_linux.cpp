#include "core/TitleBar.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <xcb/xcb.h>

// X11 window managers and GTK-style decorations read the property
// _GTK_THEME_VARIANT = "dark" to draw a window's frame dark. Qt offers no public
// way to set an arbitrary property on its own X connection, so this layer
// keeps a connection of its own to the same display. Requests on two
// connections are not ordered against each other: the window Qt has just
// created may not yet exist on the server, so a refused request is retried
// from the event loop, after Qt has flushed its own queue.

namespace {

constexpr char kXcbPlatform[] = "xcb";
constexpr char kVariantAtom[] = "_GTK_THEME_VARIANT";
constexpr char kUtf8Atom[] = "UTF8_STRING";
constexpr char kDarkVariant[] = "dark";
constexpr int kStringFormatBits = 8;
constexpr int kMaxAttempts = 5;
constexpr int kRetryDelayMs = 50;

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// One connection per process, opened on first use; a failure is remembered
// and every later request does nothing.
class XConnection {
public:
    XConnection()
    {
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return;
        }
        m_variant = internAtom(connection, kVariantAtom);
        m_utf8 = internAtom(connection, kUtf8Atom);
        if (m_variant == XCB_ATOM_NONE || m_utf8 == XCB_ATOM_NONE) {
            xcb_disconnect(connection);
            return;
        }
        m_connection = connection;
    }
    ~XConnection()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    XConnection(const XConnection &) = delete;
    XConnection &operator=(const XConnection &) = delete;

    bool usable() const { return m_connection != nullptr; }

    // One round trip: false when the server refused (the window is not there yet).
    bool setDark(xcb_window_t window)
    {
        const xcb_void_cookie_t cookie = xcb_change_property_checked(
            m_connection, XCB_PROP_MODE_REPLACE, window, m_variant, m_utf8, kStringFormatBits,
            static_cast<uint32_t>(qstrlen(kDarkVariant)), kDarkVariant);
        xcb_generic_error_t *error = xcb_request_check(m_connection, cookie);
        if (!error)
            return true;
        std::free(error);
        return false;
    }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_atom_t m_variant = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
};

XConnection &display()
{
    static XConnection instance;
    return instance;
}

void attempt(const QPointer<QWidget> &widget, int attemptNo)
{
    if (!widget)
        return;
    const auto window = static_cast<xcb_window_t>(widget->winId());
    if (display().setDark(window) || attemptNo >= kMaxAttempts)
        return;
    QTimer::singleShot(kRetryDelayMs, widget.data(),
                       [widget, attemptNo] { attempt(widget, attemptNo + 1); });
}

} // namespace

namespace TitleBar {

bool requestDark(QWidget *widget)
{
    if (!widget || QGuiApplication::platformName() != QLatin1String(kXcbPlatform))
        return false;
    if (!display().usable())
        return false;
    attempt(QPointer<QWidget>(widget->window()), 1);
    return true;
}

} // namespace TitleBar

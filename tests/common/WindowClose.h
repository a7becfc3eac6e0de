#pragma once

// Closes another program's windows on the test's X display as a window
// manager does when the user clicks their close button: a WM_DELETE_WINDOW
// message to each mapped top-level window of that process that accepts one.
// Xvfb runs no window manager, so the program's windows are the root's own
// children and say their process in _NET_WM_PID.

#include <QDeadlineTimer>
#include <QtGlobal>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <xcb/xcb.h>

namespace WindowClose {

namespace detail {

inline xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// Whether a property of 32-bit values (a short list) holds wanted.
inline bool holds(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property,
                  xcb_atom_t type, quint32 wanted)
{
    constexpr uint32_t kMaxValues = 32;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, kMaxValues),
        nullptr);
    bool found = false;
    if (reply && reply->format == 32) {
        const auto *values = static_cast<const quint32 *>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count && !found; ++i)
            found = values[i] == wanted;
    }
    std::free(reply);
    return found;
}

inline bool mapped(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_get_window_attributes_reply_t *reply = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

} // namespace detail

// How many windows were asked to close; 0 when there is no display or the
// process shows none.
inline int closeWindowsOf(qint64 pid)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return 0;
    }
    const xcb_atom_t pidAtom = detail::atom(connection, "_NET_WM_PID");
    const xcb_atom_t protocols = detail::atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = detail::atom(connection, "WM_DELETE_WINDOW");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_tree_reply_t *tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    int asked = 0;
    if (tree) {
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t window = children[i];
            if (!detail::mapped(connection, window) ||
                !detail::holds(connection, window, pidAtom, XCB_ATOM_CARDINAL, quint32(pid)) ||
                !detail::holds(connection, window, protocols, XCB_ATOM_ATOM, deleteWindow))
                continue;
            xcb_client_message_event_t message;
            std::memset(&message, 0, sizeof message);
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = protocols;
            message.data.data32[0] = deleteWindow;
            message.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char *>(&message));
            ++asked;
        }
        std::free(tree);
    }
    xcb_flush(connection);
    xcb_disconnect(connection);
    return asked;
}

// closeWindowsOf once the process shows a window, waiting up to timeoutMs:
// a program that has made its window has not always had it mapped yet, and
// on a loaded machine the map can come a good while later.
inline int closeWindowsWhenShown(qint64 pid, int timeoutMs)
{
    constexpr std::chrono::milliseconds kPoll(20);
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const int asked = closeWindowsOf(pid);
        if (asked > 0 || deadline.hasExpired())
            return asked;
        std::this_thread::sleep_for(kPoll);
    }
}

} // namespace WindowClose

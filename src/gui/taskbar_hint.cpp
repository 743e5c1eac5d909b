#include "gui/taskbar_hint.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

namespace skyloupe {

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data());
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The window's _NET_WM_STATE list with `state` added, for a window not yet mapped; the other
// states (which Qt keeps when it maps the window) stay as they are.
void addStateBeforeMap(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t netWmState, xcb_atom_t state) {
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, netWmState, XCB_ATOM_ATOM, 0, 64);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (reply && reply->format == 32) {
        const std::span<const xcb_atom_t> states(static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get())),
                                                 static_cast<size_t>(xcb_get_property_value_length(reply.get())) /
                                                     sizeof(xcb_atom_t));
        if (std::ranges::find(states, state) != states.end()) {
            return;
        }
    }
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, netWmState, XCB_ATOM_ATOM, 32, 1, &state);
}

// Asks the window manager to add `state` to a managed window's states.
void addStateWhileMapped(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t netWmState, xcb_atom_t state) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) {
        return;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = netWmState;
    message.data.data32[0] = 1; // add
    message.data.data32[1] = state;
    message.data.data32[3] = 1; // from a normal application
    std::array<char, sizeof(message)> bytes{};
    std::memcpy(bytes.data(), &message, sizeof(message));
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, bytes.data());
}

} // namespace

void keepOffTaskbar(QWidget& window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t netWmState = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (netWmState == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE) {
        return;
    }
    addStateBeforeMap(connection, id, netWmState, skipTaskbar);
    addStateWhileMapped(connection, id, netWmState, skipTaskbar);
    xcb_flush(connection);
}

} // namespace skyloupe

// SPDX-License-Identifier: MIT
// The X11 back end, on XCB: one window over one monitor (monitors.h), sent
// what changed and what the server exposes as filled rectangles of the
// palette's colours (picture.h), in pixel values of whatever visual the
// screen has (colours.h). No pixels travel. A window manager's full-screen
// client, or over the monitor by itself without one; a manager that comes,
// goes or is replaced later is followed through its mark on the root.
//
// The start sends everything it can before it waits for anything: detect
// connects and sends the first batch (atoms, the extension queries, the
// window and its names), open waits for those answers once, sends the
// second batch (the colours, the monitors, the window manager's mark, the
// rest of the properties) and waits once more, then places and maps the
// window. Its pixels go out at the first Expose, and not before: until the
// window is shown they would be lost.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "display/backend.h"
#include "display/x11/colours.h"
#include "display/x11/connect.h"
#include "display/x11/keyboard.h"
#include "display/x11/monitors.h"
#include "display/x11/picture.h"
#include "graphics/failure.h"
#include "window_icon.h"

namespace graphics {

namespace x11 {

namespace {

constexpr char Title[] = "morph";

enum Atom {
    WmProtocols,
    WmDeleteWindow,
    NetWmState,
    NetWmStateFullscreen,
    NetWmName,
    Utf8String,
    NetWmPid,
    NetWmIcon,
    NetSupportingWmCheck,
    NetActiveWindow,
    NetWmFullscreenMonitors,
    AtomCount
};
constexpr const char* AtomNames[AtomCount] = {
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "_NET_WM_STATE",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_PID",
    "_NET_WM_ICON",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_FULLSCREEN_MONITORS",
};

struct State {
    // The connection, what its set-up told, and where the start stands.
    xcb_connection_t* c = nullptr;
    const xcb_screen_t* screen = nullptr;
    xcb_visualtype_t visual{};    // the screen's root visual
    std::size_t max_request = 0;  // bytes
    xcb_intern_atom_cookie_t atom_cookies[AtomCount]{};
    xcb_atom_t atoms[AtomCount]{};
    bool opened = false;
    // The window asked to close while the start drained its events: the
    // first wait returns the interrupt.
    bool interrupt_pending = false;

    // The window, its size, the screen's, and the monitor it covers, asked
    // for again (answers to come) when the screen or its monitors change.
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    int width = 0;
    int height = 0;
    std::uint16_t root_width = 0;
    std::uint16_t root_height = 0;
    Monitors monitors;
    ScreenArea area{};
    bool monitors_asked = false;
    // Whether its map was asked for (the start is over), and whether the
    // server's MapNotify has come since it was last left to a manager.
    bool map_requested = false;
    bool map_notified = false;

    // Dealings with the window manager.
    bool left_to_manager = false;  // mapped through one, not override-redirect
    bool framed = false;           // a manager's frame holds the window
    // The mark (its _NET_SUPPORTING_WM_CHECK window) of the manager the
    // window was last left to, and the sequence number of the question for
    // the mark now (0: none).
    xcb_window_t manager_mark = 0;
    unsigned mark_sequence = 0;
    // Until when the manager may take to map the window, and whether it was
    // asked twice.
    std::chrono::steady_clock::time_point manage_deadline{};
    bool map_asked_again = false;
    // The root's attributes, asked just before each mark: a mark counts only
    // while somebody holds the root's substructure redirection.
    unsigned redirect_sequence = 0;
    bool redirect_held = false;  // in the last answer
    // Whether the window asks for the keyboard at its next MapNotify: where
    // nobody else would give it (a manager that came later has it, or left
    // it nowhere).
    bool focus_when_mapped = false;
    bool watching_marks = false;  // the root's property changes, for the mark

    // What the window shows, and the keys. Whether the server has exposed
    // the window since it was last mapped: before that, what is sent to it
    // is lost.
    bool exposed = false;
    Surface screen_pixels{};
    Colours colours;
    WindowPicture picture;
    Keys keys;
};

State x;

// Forgets the connection and frees what is ours, without a word to the
// server, which may be gone.
void Forget() {
    x.keys.Forget();
    Disconnect(x.c);
    x.c = nullptr;
    x.opened = false;
    x.map_requested = false;
    x.exposed = false;
    x.monitors = Monitors();
    x.monitors_asked = false;
    x.mark_sequence = 0;
    x.redirect_sequence = 0;
    x.watching_marks = false;
    x.focus_when_mapped = false;
}

[[noreturn]] void Lost() {
    Forget();
    EndOnLostDisplay();
}

void SetProperty(xcb_atom_t property, xcb_atom_t type, std::uint8_t format, std::uint32_t count,
                 const void* data) {
    xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, x.window, property, type, format, count, data);
}

// Asks a window manager for full screen, when the window is mapped next.
void SetStateFullScreen() {
    SetProperty(x.atoms[NetWmState], XCB_ATOM_ATOM, 32, 1, &x.atoms[NetWmStateFullscreen]);
}

// Asks for the window to cover its monitor, on top.
void CoverMonitor() {
    const std::uint32_t place[] = {static_cast<std::uint32_t>(x.area.x),
                                   static_cast<std::uint32_t>(x.area.y), x.area.width,
                                   x.area.height, XCB_STACK_MODE_ABOVE};
    xcb_configure_window(x.c, x.window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                         place);
}

// Asks to be given the keyboard. Fails harmlessly (an error event, let go)
// while the window is not viewable.
void TakeFocus() { xcb_set_input_focus(x.c, XCB_INPUT_FOCUS_PARENT, x.window, XCB_CURRENT_TIME); }

// The window covers its monitor by itself, over everything, and takes the
// keyboard: without a manager that knows full screen, nobody else would
// place it or keep decorations off it.
void PlaceUnmanaged() {
    const std::uint32_t on = 1;
    xcb_change_window_attributes(x.c, x.window, XCB_CW_OVERRIDE_REDIRECT, &on);
    CoverMonitor();
    x.left_to_manager = false;
}

void MapUnmanaged() {
    PlaceUnmanaged();
    xcb_map_window(x.c, x.window);
    TakeFocus();
}

// A window manager that has neither framed nor mapped the window by then
// has lost it: openbox drops a map asked for while it is starting, and
// ignores one for a window id it wrongly believes it manages already.
constexpr auto ManageBound = std::chrono::seconds(2);

// Leaves the window to the window manager whose mark is `mark`: unmapped,
// full screen asked for, placed on its monitor (where a manager makes it
// full screen), then mapped through the manager, which gives it the keyboard
// and keeps panels below it.
void MapManaged(xcb_window_t mark) {
    const std::uint32_t off = 0;
    xcb_change_window_attributes(x.c, x.window, XCB_CW_OVERRIDE_REDIRECT, &off);
    SetStateFullScreen();
    const std::uint32_t place[] = {static_cast<std::uint32_t>(x.area.x),
                                   static_cast<std::uint32_t>(x.area.y), x.area.width,
                                   x.area.height};
    xcb_configure_window(x.c, x.window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         place);
    // The place as the user's choice: managers that put new windows where
    // the pointer is (fluxbox) keep it, and make it full screen there.
    constexpr std::uint32_t UserPlace = 1 | 2 | 4 | 8;  // US and P position and size
    std::uint32_t hints[18] = {UserPlace, place[0], place[1], place[2], place[3]};
    SetProperty(XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    xcb_map_window(x.c, x.window);
    x.left_to_manager = true;
    x.map_notified = false;
    x.manager_mark = mark;
    x.map_asked_again = false;
    x.manage_deadline = std::chrono::steady_clock::now() + ManageBound;
}

// A window manager came after the window was shown: it ignores windows that
// placed themselves, and takes the keyboard and puts its panels over them,
// so the window becomes its client.
void BecomeClient(xcb_window_t mark) {
    xcb_unmap_window(x.c, x.window);
    x.exposed = false;
    MapManaged(mark);
    x.focus_when_mapped = true;
}

// Sends a window manager's client message about the window to the root.
void AskManager(xcb_atom_t type, const std::uint32_t (&data)[5]) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = x.window;
    message.type = type;
    std::copy(std::begin(data), std::end(data), std::begin(message.data.data32));
    xcb_send_event(x.c, 0, x.screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
}

// With several monitors, the manager is told which one full screen means
// (those that know the message; the others went by where the window was).
void AskForMonitor() {
    if (x.monitors.Count() < 2) return;
    const auto m = static_cast<std::uint32_t>(x.monitors.Index());
    AskManager(x.atoms[NetWmFullscreenMonitors], {m, m, m, m, 1});
}

// The window was mapped by its manager. A manager that came later may keep
// the keyboard for itself: the window asks to be active.
void ManagerMapped() {
    AskForMonitor();
    if (!x.focus_when_mapped) return;
    x.focus_when_mapped = false;
    AskManager(x.atoms[NetActiveWindow], {1, XCB_CURRENT_TIME, 0, 0, 0});
    TakeFocus();
}

// Milliseconds until the window manager's time is up; -1: nothing to await.
int UntilManageBound() {
    if (!x.left_to_manager || x.map_notified || x.framed) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        x.manage_deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// When the window manager's time is up: asks it once more (one that has
// just started may have dropped the first request), then shows the window
// itself.
void TakeOverIfLost() {
    if (UntilManageBound() != 0) return;
    if (!x.map_asked_again) {
        x.map_asked_again = true;
        x.manage_deadline = std::chrono::steady_clock::now() + ManageBound;
        xcb_map_window(x.c, x.window);
        return;
    }
    MapUnmanaged();
}

// Asks which window manager's mark the root holds now; the answer is taken
// by TakeMark.
void AskMark() {
    if (x.mark_sequence != 0) xcb_discard_reply(x.c, x.mark_sequence);
    if (x.redirect_sequence != 0) xcb_discard_reply(x.c, x.redirect_sequence);
    x.redirect_sequence = xcb_get_window_attributes(x.c, x.screen->root).sequence;
    x.mark_sequence = xcb_get_property(x.c, 0, x.screen->root, x.atoms[NetSupportingWmCheck],
                                       XCB_ATOM_WINDOW, 0, 1)
                          .sequence;
}

// Whether a root's attributes reply (null: none) shows a window manager
// there: one holds the substructure redirection. A manager killed leaves
// its mark on the root (i3 does), naming a window that has gone; a window
// left to it would wait for nobody.
bool ManagerHolds(const void* reply) {
    const auto* attributes = static_cast<const xcb_get_window_attributes_reply_t*>(reply);
    return attributes != nullptr &&
           (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
}

// The window's mark in a property reply (null: none); 0 when it holds none.
xcb_window_t MarkIn(const void* reply) {
    const auto* property = static_cast<const xcb_get_property_reply_t*>(reply);
    if (property == nullptr || property->format != 32 || PropertyBytes(property) != 4) return 0;
    xcb_window_t mark = 0;
    std::memcpy(&mark, xcb_get_property_value(property), sizeof mark);
    return mark;
}

// Acts on the answer to AskMark once it has come. A new mark is a window
// manager that came (or replaced the last one): unless it frames the window
// already, the window becomes its client. No mark while the window is left
// to a manager that does not frame it: the manager went, and the window
// covers its monitor itself again. A framed window takes the mark as its
// frame's (a replacement that framed it before the answer came).
void TakeMark() {
    if (x.mark_sequence == 0) return;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (x.redirect_sequence != 0) {
        if (xcb_poll_for_reply(x.c, x.redirect_sequence, &reply, &error) == 0) return;
        x.redirect_sequence = 0;
        std::free(error);
        error = nullptr;
        x.redirect_held = ManagerHolds(reply);
        std::free(reply);
        reply = nullptr;
    }
    if (xcb_poll_for_reply(x.c, x.mark_sequence, &reply, &error) == 0) return;
    x.mark_sequence = 0;
    std::free(error);
    const xcb_window_t mark = x.redirect_held ? MarkIn(reply) : 0;
    std::free(reply);
    if (x.framed) {
        x.manager_mark = mark;
    } else if (mark == 0) {
        if (x.left_to_manager) {
            PlaceUnmanaged();
            TakeFocus();
            x.focus_when_mapped = true;
        }
    } else if (mark != x.manager_mark) {
        BecomeClient(mark);
    }
}

// From frame 1 on, the root's property changes are watched for a window
// manager's mark: not before, so that a manager's busy properties do not
// come between the start's requests. The mark is read again once, for a
// manager that came or went since the start read it.
void WatchMarks() {
    const std::uint32_t root_events =
        XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x.c, x.screen->root, XCB_CW_EVENT_MASK, &root_events);
    x.watching_marks = true;
    AskMark();
}

// Asks for the monitors again (the screen or its monitors changed); the
// answers are taken by TakeMonitors.
void AskMonitors() {
    x.monitors.Ask(x.c, x.screen->root, false);
    x.monitors_asked = true;
}

// Moves the window to the monitor to cover once the answers have come: by
// itself when it places itself, else by its manager's full screen.
void TakeMonitors() {
    if (!x.monitors_asked || !x.monitors.Answered(x.c, x.root_width, x.root_height)) return;
    x.monitors_asked = false;
    if (x.monitors.Covered() == x.area) return;
    x.area = x.monitors.Covered();
    if (!x.left_to_manager) {
        CoverMonitor();
    } else if (x.map_notified) {
        AskForMonitor();
    }
}

// Acts on one event; what it means for the wait for input.
KeyMeaning Handle(const xcb_generic_event_t& e) {
    const std::uint8_t type = e.response_type & 0x7F;
    switch (type) {
        case 0: {
            const auto& error = reinterpret_cast<const xcb_generic_error_t&>(e);
            if ((error.error_code == XCB_WINDOW || error.error_code == XCB_DRAWABLE) &&
                error.resource_id == x.window) {
                Lost();
            }
            return KeyMeaning::None;
        }
        case XCB_EXPOSE: {
            const auto& expose = reinterpret_cast<const xcb_expose_event_t&>(e);
            x.exposed = true;
            x.picture.Expose(x.screen_pixels, x.width, x.height,
                             {expose.x, expose.y, expose.width, expose.height}, x.colours.pixels(),
                             x.colours.background(), expose.count == 0);
            if (expose.count == 0) {
                if (!x.watching_marks) WatchMarks();
                // Out at once, whole: not after whatever events come next.
                xcb_flush(x.c);
            }
            return KeyMeaning::None;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(e);
            if (configure.window == x.window) {
                // The server exposes the whole window after a new size, and
                // that sends it.
                x.width = configure.width;
                x.height = configure.height;
                // Placing itself, nobody else keeps the window over its monitor.
                const bool covers = configure.x == x.area.x && configure.y == x.area.y &&
                                    configure.width == x.area.width &&
                                    configure.height == x.area.height;
                if (!x.framed && !x.left_to_manager && !covers) CoverMonitor();
            } else if (configure.window == x.screen->root) {
                // The screen changed size, and its monitors with it: the
                // window follows (a window manager may do it first, or instead).
                x.root_width = configure.width;
                x.root_height = configure.height;
                AskMonitors();
            }
            return KeyMeaning::None;
        }
        case XCB_REPARENT_NOTIFY: {
            // A window manager frames the window, or gives it back as it leaves.
            const auto& reparent = reinterpret_cast<const xcb_reparent_notify_event_t&>(e);
            if (reparent.window != x.window) return KeyMeaning::None;
            x.framed = reparent.parent != x.screen->root;
            if (!x.framed) {
                // A manager that gives the window back may still hold the
                // redirection while it leaves, and would drop the request to
                // cover the monitor: the window places itself from now on,
                // until the mark shows a new manager.
                PlaceUnmanaged();
                TakeFocus();
                // Not viewable yet if the manager maps it back after this.
                x.focus_when_mapped = true;
                // Whether a new manager is there already (a replacement).
                AskMark();
            }
            return KeyMeaning::None;
        }
        case XCB_MAP_NOTIFY:
            if (reinterpret_cast<const xcb_map_notify_event_t&>(e).window == x.window) {
                // Once for each time the window is left to a manager: a
                // window shown again later (its desktop chosen again) has
                // what the manager gives it.
                const bool first = !x.map_notified;
                x.map_notified = true;
                if (x.left_to_manager) {
                    if (first) ManagerMapped();
                } else if (x.focus_when_mapped) {
                    x.focus_when_mapped = false;
                    TakeFocus();
                }
            }
            return KeyMeaning::None;
        case XCB_UNMAP_NOTIFY:
            // What is sent to an unmapped window is lost: its next Expose
            // sends it whole.
            if (reinterpret_cast<const xcb_unmap_notify_event_t&>(e).window == x.window) {
                x.exposed = false;
            }
            return KeyMeaning::None;
        case XCB_PROPERTY_NOTIFY: {
            // A window manager that comes, goes or is replaced sets or
            // deletes its mark on the root.
            const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(e);
            if (property.window == x.screen->root &&
                property.atom == x.atoms[NetSupportingWmCheck]) {
                AskMark();
            }
            return KeyMeaning::None;
        }
        case XCB_DESTROY_NOTIFY:
            if (reinterpret_cast<const xcb_destroy_notify_event_t&>(e).window == x.window) Lost();
            return KeyMeaning::None;
        case XCB_CLIENT_MESSAGE: {
            const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(e);
            const bool close = message.type == x.atoms[WmProtocols] && message.format == 32 &&
                               message.data.data32[0] == x.atoms[WmDeleteWindow];
            return close ? KeyMeaning::Interrupt : KeyMeaning::None;
        }
        case XCB_KEY_PRESS:
            // Reading the map waits on the server: never during the start.
            if (!x.map_requested) return KeyMeaning::None;
            return x.keys.Press(reinterpret_cast<const xcb_key_press_event_t&>(e));
        case XCB_KEY_RELEASE:
            x.keys.Release(reinterpret_cast<const xcb_key_release_event_t&>(e));
            return KeyMeaning::None;
        default:
            if (x.monitors.IsChange(e)) {
                AskMonitors();
            } else {
                x.keys.Handle(e);
            }
            return KeyMeaning::None;
    }
}

// Handles every event that has come. Returns the first key or close that
// ends a wait; later events stay queued.
KeyMeaning Drain(bool enter_ends_line) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(x.c)) {
        const KeyMeaning meaning = Handle(*e);
        std::free(e);
        if (meaning == KeyMeaning::Interrupt) return meaning;
        if (meaning == KeyMeaning::LineEnd && enter_ends_line) return meaning;
    }
    if (xcb_connection_has_error(x.c) != 0) Lost();
    // Answers read with the events.
    TakeMark();
    TakeMonitors();
    return KeyMeaning::None;
}

// Frame 1 as the window's icon, for task bars and window switchers: its
// width and height, then its pixels, each a CARDINAL.
void SetIcon() {
    constexpr std::uint32_t Side = WindowIconSize;
    std::uint32_t icon[2 + Side * Side] = {Side, Side};
    std::copy(std::begin(WindowIcon), std::end(WindowIcon), icon + 2);
    SetProperty(x.atoms[NetWmIcon], XCB_ATOM_CARDINAL, 32, 2 + Side * Side, icon);
}

// Waits for every answer to what was sent so far: false, with the reason
// noted, when the display fell silent.
bool AwaitAnswers() {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    const Answer answer = AwaitReply(x.c, xcb_get_input_focus(x.c).sequence, &reply, &error);
    std::free(reply);
    std::free(error);
    if (answer == Answer::Lost) Lost();
    if (answer == Answer::Silent) {
        NoteSilent(DisplayName());
        return false;
    }
    return true;
}

// The screen and its visual; false, with the reason noted, when the set-up
// describes none.
bool TakeScreen(int number) {
    const xcb_setup_t* setup = xcb_get_setup(x.c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        NoteFailure("the %s has no screen %d", DisplayName(), number);
        return false;
    }
    x.screen = screens.data;
    x.root_width = x.screen->width_in_pixels;
    x.root_height = x.screen->height_in_pixels;
    const xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(x.screen); d.rem > 0 && visual == nullptr;
         xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == x.screen->root_visual) visual = v.data;
        }
    }
    if (visual == nullptr) {
        NoteFailure("the %s describes no visual for screen %d", DisplayName(), number);
        return false;
    }
    x.visual = *visual;
    x.max_request = std::size_t{setup->maximum_request_length} * 4;
    return true;
}

// The first batch: what needs no answer to be asked for.
void SendFirstBatch() {
    xcb_connection_t* c = x.c;
    Keys::Prefetch(c);
    Monitors::Prefetch(c);
    for (int i = 0; i < AtomCount; ++i) {
        x.atom_cookies[i] = xcb_intern_atom(
            c, 0, static_cast<std::uint16_t>(std::strlen(AtomNames[i])), AtomNames[i]);
    }
    const xcb_window_t root = x.screen->root;
    // An invisible pointer over the window: a cursor whose mask is all clear.
    const xcb_pixmap_t blank = xcb_generate_id(c);
    xcb_create_pixmap(c, 1, blank, root, 1, 1);
    const xcb_gcontext_t clear = xcb_generate_id(c);
    const std::uint32_t zero = 0;
    xcb_create_gc(c, clear, blank, XCB_GC_FOREGROUND, &zero);
    const xcb_rectangle_t dot{0, 0, 1, 1};
    xcb_poly_fill_rectangle(c, blank, clear, 1, &dot);
    xcb_free_gc(c, clear);
    const xcb_cursor_t cursor = xcb_generate_id(c);
    xcb_create_cursor(c, cursor, blank, blank, 0, 0, 0, 0, 0, 0, 0, 0);
    xcb_free_pixmap(c, blank);

    x.window = xcb_generate_id(c);
    const std::uint32_t values[] = {x.screen->black_pixel,
                                    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE,
                                    cursor};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, x.window, root, 0, 0, x.screen->width_in_pixels,
                      x.screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      x.screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_CURSOR,
                      values);
    xcb_free_cursor(c, cursor);
    x.gc = xcb_generate_id(c);
    xcb_create_gc(c, x.gc, x.window, 0, nullptr);
    // The screen's size changes reach the root window.
    const std::uint32_t root_events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &root_events);

    SetProperty(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof Title - 1, Title);
    constexpr char Class[] = "morph\0morph";  // instance and class
    SetProperty(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof Class, Class);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    SetProperty(XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                static_cast<std::uint32_t>(std::strlen(host)), host);
    const std::uint32_t hints[9] = {1, 1};  // InputHint: the window takes keys
    SetProperty(XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    xcb_flush(c);
}

bool Detect() {
    Forget();
    int number = 0;
    x.c = Connect(number);
    if (x.c == nullptr) return false;
    const Watched watched;
    if (!TakeScreen(number)) {
        Forget();
        return false;
    }
    SendFirstBatch();
    return true;
}

bool Open(const DriverMode& mode, const Rgb* palette, const Surface& screen) {
    if (x.c == nullptr || x.opened) return false;
    const Watched watched;
    if (!AwaitAnswers()) return false;
    xcb_connection_t* c = x.c;
    for (int i = 0; i < AtomCount; ++i) {
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, x.atom_cookies[i], nullptr);
        x.atoms[i] = atom == nullptr ? xcb_atom_t{XCB_ATOM_NONE} : atom->atom;
        std::free(atom);
    }

    // The second batch, the window manager's mark last: its answer comes
    // after any error of the rest.
    x.keys.Start(c);
    constexpr std::uint32_t Length = sizeof Title - 1;
    SetProperty(x.atoms[NetWmName], x.atoms[Utf8String], 8, Length, Title);
    const auto pid = static_cast<std::uint32_t>(getpid());
    SetProperty(x.atoms[NetWmPid], XCB_ATOM_CARDINAL, 32, 1, &pid);
    SetProperty(x.atoms[WmProtocols], XCB_ATOM_ATOM, 32, 1, &x.atoms[WmDeleteWindow]);
    SetStateFullScreen();
    SetIcon();
    x.monitors.Ask(c, x.screen->root, true);
    // Answered before the mark below, so taken without a wait of their own.
    x.colours.Ask(c, *x.screen, x.visual, palette, mode.colours);
    const auto redirect = xcb_get_window_attributes(c, x.screen->root);
    const auto mark = xcb_get_property(c, 0, x.screen->root, x.atoms[NetSupportingWmCheck],
                                       XCB_ATOM_WINDOW, 0, 1);
    void* answer = nullptr;
    xcb_generic_error_t* error = nullptr;
    const Answer got = AwaitReply(c, mark.sequence, &answer, &error);
    std::free(error);
    if (got == Answer::Lost) {
        std::free(answer);
        Lost();
    }
    if (got == Answer::Silent) {
        NoteSilent(DisplayName());
        return false;
    }
    // Answered before the mark, so there already.
    void* attributes = nullptr;
    xcb_generic_error_t* refused = nullptr;
    xcb_poll_for_reply(c, redirect.sequence, &attributes, &refused);
    std::free(refused);
    const xcb_window_t manager = ManagerHolds(attributes) ? MarkIn(answer) : 0;
    std::free(attributes);
    std::free(answer);
    // Answered before the mark. Where Xinerama has to be asked after
    // RandR, the window covers the whole screen until it answers.
    x.area = {0, 0, x.root_width, x.root_height};
    x.monitors_asked = !x.monitors.Answered(c, x.root_width, x.root_height);
    if (!x.monitors_asked) x.area = x.monitors.Covered();

    x.screen_pixels = screen;
    x.framed = false;
    x.colours.Take(c, x.window);
    x.picture.Start(c, x.window, x.gc, x.max_request);
    x.opened = true;
    // Errors of the batches, the window destroyed or asked to close.
    x.interrupt_pending = Drain(false) == KeyMeaning::Interrupt;
    x.map_notified = false;
    x.manager_mark = manager;
    if (manager != 0) {
        MapManaged(manager);
    } else {
        MapUnmanaged();
    }
    x.map_requested = true;
    x.width = x.area.width;
    x.height = x.area.height;
    x.exposed = false;
    xcb_flush(c);
    return true;
}

// Until the first Expose nothing is sent: that Expose sends the whole
// window as it then is, once. The screen is drawn on only between waits, so
// what an Expose meets in it is what was last presented.
void Present(const ClipRect& dirty) {
    if (!x.opened || !x.exposed) return;
    const Watched watched;
    x.picture.Redraw(x.screen_pixels, x.width, x.height, dirty, x.colours.pixels(),
                     x.colours.background());
    xcb_flush(x.c);
}

InputWait AwaitEvents(int input_fd, int interrupt_fd, bool window_enter_ends_line) {
    if (!x.opened) return PollInput(input_fd, interrupt_fd);
    if (x.interrupt_pending) {
        x.interrupt_pending = false;
        return InputWait::Interrupt;
    }
    const Watched watched;
    for (;;) {
        // Events that came while the frame was drawn count first, as lines
        // typed ahead at the terminal do.
        switch (Drain(window_enter_ends_line)) {
            case KeyMeaning::Interrupt:
                return InputWait::Interrupt;
            case KeyMeaning::LineEnd:
                return InputWait::LineEnd;
            case KeyMeaning::None:
                break;
        }
        TakeOverIfLost();
        xcb_flush(x.c);
        Readiness readable;
        {
            const Watched own_wait(false);
            readable = WaitReadable(input_fd, interrupt_fd, xcb_get_file_descriptor(x.c),
                                    UntilManageBound());
        }
        if (readable.interrupt) return InputWait::Interrupt;
        if (readable.display) continue;
        if (readable.input) return InputWait::Ready;
    }
}

// A window manager still taking the window when it vanishes can keep it on
// its list for good (openbox does), and the next start, given the same
// window id by the server, is then never mapped. So a window left to a
// manager is only let go once the manager has mapped it, or after a bound.
void AwaitMapNotify() {
    constexpr auto Bound = std::chrono::milliseconds(500);
    const auto deadline = std::chrono::steady_clock::now() + Bound;
    xcb_flush(x.c);
    while (!x.map_notified && xcb_connection_has_error(x.c) == 0) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(x.c)) {
            const auto& map = *reinterpret_cast<const xcb_map_notify_event_t*>(e);
            if ((e->response_type & 0x7F) == XCB_MAP_NOTIFY && map.window == x.window) {
                x.map_notified = true;
            }
            std::free(e);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (x.map_notified || left.count() <= 0) return;
        pollfd fd{xcb_get_file_descriptor(x.c), POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) == 0) return;
    }
}

// The server frees the window and its GC when the connection ends: nothing
// else needs asking for.
void Close() {
    const Watched watched;
    if (x.opened && x.left_to_manager) AwaitMapNotify();
    Forget();
}

bool Named() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

}  // namespace

}  // namespace x11

extern const Backend X11Backend{"X11",        x11::Named,       x11::Detect, x11::Open,
                                x11::Present, x11::AwaitEvents, x11::Close};

}  // namespace graphics

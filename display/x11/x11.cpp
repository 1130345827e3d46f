// SPDX-License-Identifier: MIT
// The X11 back end, on XCB: one window over the whole screen, sent what
// changed and what the server exposes as filled rectangles of the palette's
// colours (picture.h), in pixel values of whatever visual the screen has
// (colours.h). No pixels travel.
//
// The start sends everything it can before it waits for anything: detect
// connects and sends the first batch (atoms, the keyboard extension query,
// the window and its names), open waits for those answers once, sends the
// second batch (the window manager's mark, the rest of the properties) and
// waits once more, then maps the window. Its pixels go out at the first Expose, and not
// before: until the window is shown they would be lost.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "display/backend.h"
#include "display/x11/colours.h"
#include "display/x11/connect.h"
#include "display/x11/keyboard.h"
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
    AtomCount
};
constexpr const char* AtomNames[AtomCount] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_NAME",
    "UTF8_STRING",  "_NET_WM_PID",      "_NET_WM_ICON",  "_NET_SUPPORTING_WM_CHECK",
};

struct State {
    xcb_connection_t* c = nullptr;
    const xcb_screen_t* screen = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    xcb_intern_atom_cookie_t atom_cookies[AtomCount]{};
    xcb_atom_t atoms[AtomCount]{};
    xcb_visualtype_t visual{};    // the screen's root visual
    std::size_t max_request = 0;  // bytes
    // The window's size, and whether the server has exposed it: before
    // that, pixels sent to it would be lost.
    int width = 0;
    int height = 0;
    bool exposed = false;
    bool opened = false;
    bool mapped = false;
    bool close_asked = false;  // during the start, for the first wait
    // The screen's size, and whether a window manager's frame holds the window.
    std::uint16_t root_width = 0;
    std::uint16_t root_height = 0;
    bool framed = false;
    // Whether a window manager was left to map the window, whether it has,
    // and until when it may take to.
    bool managed = false;
    bool shown = false;
    std::chrono::steady_clock::time_point manage_deadline{};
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
    x.mapped = false;
    x.exposed = false;
}

[[noreturn]] void Lost() {
    Forget();
    EndOnLostDisplay();
}

// Asks for the window to cover the screen, on top.
void CoverScreen() {
    const std::uint32_t place[] = {0, 0, x.root_width, x.root_height, XCB_STACK_MODE_ABOVE};
    xcb_configure_window(x.c, x.window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                         place);
}

// Maps the window past any window manager. Without one that knows full
// screen, nobody else would place the window or keep decorations off it.
void MapUnmanaged() {
    const std::uint32_t on = 1;
    xcb_change_window_attributes(x.c, x.window, XCB_CW_OVERRIDE_REDIRECT, &on);
    xcb_map_window(x.c, x.window);
    xcb_set_input_focus(x.c, XCB_INPUT_FOCUS_PARENT, x.window, XCB_CURRENT_TIME);
    x.managed = false;
}

// A window manager that has neither framed nor mapped the window by then
// has lost it: openbox drops a map asked for while it is starting, and
// ignores one for a window id it wrongly believes it manages already.
constexpr auto ManageBound = std::chrono::seconds(2);

// Milliseconds until the window manager's time is up; -1: nothing to await.
int UntilManageBound() {
    if (!x.managed || x.shown || x.framed) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        x.manage_deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Shows the window itself if the window manager's time is up.
void TakeOverIfLost() {
    if (UntilManageBound() != 0) return;
    MapUnmanaged();
    CoverScreen();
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
            return KeyMeaning::None;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(e);
            if (configure.window == x.window) {
                // The server exposes the whole window after a new size, and
                // that sends it.
                x.width = configure.width;
                x.height = configure.height;
                // Unframed, nobody else keeps the window over the screen.
                const bool covers = configure.x == 0 && configure.y == 0 &&
                                    configure.width == x.root_width &&
                                    configure.height == x.root_height;
                if (!x.framed && !covers) CoverScreen();
            } else if (configure.window == x.screen->root) {
                // The screen changed size: the window follows (a window
                // manager may do it first, or instead).
                x.root_width = configure.width;
                x.root_height = configure.height;
                if (configure.width != x.width || configure.height != x.height) {
                    CoverScreen();
                }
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
                // cover the screen: the window places itself from now on.
                const std::uint32_t on = 1;
                xcb_change_window_attributes(x.c, x.window, XCB_CW_OVERRIDE_REDIRECT, &on);
                CoverScreen();
            }
            return KeyMeaning::None;
        }
        case XCB_MAP_NOTIFY:
            if (reinterpret_cast<const xcb_map_notify_event_t&>(e).window == x.window) {
                x.shown = true;
            }
            return KeyMeaning::None;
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
            if (!x.mapped) return KeyMeaning::None;
            return x.keys.Press(reinterpret_cast<const xcb_key_press_event_t&>(e));
        case XCB_KEY_RELEASE:
            x.keys.Release(reinterpret_cast<const xcb_key_release_event_t&>(e));
            return KeyMeaning::None;
        default:
            x.keys.Handle(e);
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
    return KeyMeaning::None;
}

void SetProperty(xcb_atom_t property, xcb_atom_t type, std::uint8_t format, std::uint32_t count,
                 const void* data) {
    xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, x.window, property, type, format, count, data);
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
    SetProperty(x.atoms[NetWmState], XCB_ATOM_ATOM, 32, 1, &x.atoms[NetWmStateFullscreen]);
    SetIcon();
    // Answered before the mark below, so taken without a wait of their own.
    x.colours.Ask(c, *x.screen, x.visual, palette, mode.colours);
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
    const auto* property = static_cast<xcb_get_property_reply_t*>(answer);
    const bool managed =
        property != nullptr && property->format == 32 && PropertyBytes(property) == 4;
    std::free(answer);

    x.screen_pixels = screen;
    x.framed = false;
    x.colours.Take(c, x.window);
    x.picture.Start(c, x.window, x.gc, x.max_request);
    x.opened = true;
    // Errors of the batches, the window destroyed or asked to close.
    x.close_asked = Drain(false) == KeyMeaning::Interrupt;
    x.shown = false;
    if (managed) {
        xcb_map_window(c, x.window);
        x.managed = true;
        x.manage_deadline = std::chrono::steady_clock::now() + ManageBound;
    } else {
        MapUnmanaged();
    }
    x.mapped = true;
    x.width = x.screen->width_in_pixels;
    x.height = x.screen->height_in_pixels;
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
    if (x.close_asked) {
        x.close_asked = false;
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
void AwaitShown() {
    constexpr auto Bound = std::chrono::milliseconds(500);
    const auto deadline = std::chrono::steady_clock::now() + Bound;
    xcb_flush(x.c);
    while (!x.shown && xcb_connection_has_error(x.c) == 0) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(x.c)) {
            const auto& map = *reinterpret_cast<const xcb_map_notify_event_t*>(e);
            if ((e->response_type & 0x7F) == XCB_MAP_NOTIFY && map.window == x.window) {
                x.shown = true;
            }
            std::free(e);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (x.shown || left.count() <= 0) return;
        pollfd fd{xcb_get_file_descriptor(x.c), POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) == 0) return;
    }
}

// The server frees the window and its GC when the connection ends: nothing
// else needs asking for.
void Close() {
    const Watched watched;
    if (x.opened && x.managed) AwaitShown();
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

// SPDX-License-Identifier: MIT
#include "tests/support/x_window.h"

#include <chrono>
#include <thread>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// The window's title: WM_NAME, else _NET_WM_NAME (all that some clients
// set, weston's own window among them).
std::string Title(Display* dpy, Window window) {
    std::string title;
    char* name = nullptr;
    if (XFetchName(dpy, window, &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
        return title;
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    // The length counts 32-bit units, so at most 1024 bytes of the title are read. A property of
    // another type yields no items, and the title stays empty.
    if (XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &items, &after,
                           &value) == Success &&
        value != nullptr) {
        if (format == 8) title.assign(reinterpret_cast<const char*>(value), items);
        XFree(value);
    }
    return title;
}

// The top-level window titled `title`, or 0.
Window FindWindow(Display* dpy, const std::string& title) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    // Lists the root's direct children. A window that a window manager has put into a frame is not
    // among them.
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    // The server lists children from the bottom of the stack up, so of two windows with the same
    // title the lower one is taken.
    for (unsigned i = 0; i < count && found == 0; ++i) {
        if (Title(dpy, children[i]) == title) found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Sends a synthetic event straight to the window. The server's keyboard does not change, so the
// caller must supply the modifier state, and the client can tell the event by its send_event flag.
// FakeKey is the counterpart that goes through the server's keyboard.
void SendKey(Display* dpy, Window window, KeyCode code, unsigned state, bool press) {
    XKeyEvent event{};
    event.type = press ? KeyPress : KeyRelease;
    event.display = dpy;
    event.window = window;
    event.root = DefaultRootWindow(dpy);
    event.subwindow = None;
    event.time = CurrentTime;
    event.same_screen = True;
    event.keycode = code;
    event.state = state;
    XSendEvent(dpy, window, True, press ? KeyPressMask : KeyReleaseMask,
               reinterpret_cast<XEvent*>(&event));
}

// Types the key `code` on the server's own keyboard (XTest), with Control
// held when `control`.
void FakeKey(Display* dpy, unsigned code, bool control) {
    const KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L);
    // Control goes down before the key and up after it; the server works out the modifier state of
    // the key's events from that order.
    if (control) XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    if (control) XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
}

// Gives `window` the keyboard focus unless it has it: a change of focus is
// one more thing its client acts on (weston's X11 back end takes the
// compositor's keyboard away from its clients and back).
void Focus(Display* dpy, Window window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus != window) XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
}

// Opens `display`, finds the window titled `title` and hands both to `act`.
template <typename Act>
bool OnWindow(const std::string& display, const std::string& title, std::string& error, Act act) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) {
        error = "cannot open display " + display;
        return false;
    }
    const Window window = FindWindow(dpy, title);
    if (window == 0) {
        error = "no window titled " + title;
        XCloseDisplay(dpy);
        return false;
    }
    act(dpy, window);
    // Waits until the server has handled what `act` sent. The result true thus means that the
    // window was found and the requests were processed, not that its client has reacted.
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

}  // namespace

// Finds the key by its keysym name, such as "Return", and sends synthetic press and release
// events. An unknown name is refused before the display is opened.
bool PressKey(const std::string& display, const std::string& title, const std::string& key,
              bool control, std::string& error) {
    const KeySym sym = XStringToKeysym(key.c_str());
    if (sym == NoSymbol) {
        error = "no key " + key;
        return false;
    }
    return OnWindow(display, title, error, [&](Display* dpy, Window window) {
        XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
        const KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L);
        const KeyCode code = XKeysymToKeycode(dpy, sym);
        // An event's state is that of the moment before it: with Control, its press carries 0, the
        // key's press and release carry ControlMask, and so does Control's release.
        if (control) SendKey(dpy, window, ctrl, 0, true);
        const unsigned state = control ? ControlMask : 0;
        SendKey(dpy, window, code, state, true);
        SendKey(dpy, window, code, state, false);
        if (control) SendKey(dpy, window, ctrl, ControlMask, false);
    });
}

bool FocusWindow(const std::string& display, const std::string& title, std::string& error) {
    return OnWindow(display, title, error, Focus);
}

// The same sequence as PressKey for a raw keycode, with no keysym lookup, so a key without a
// symbol can be sent as well. A keycode has eight bits: 300 would arrive as 44.
bool PressKeyCode(const std::string& display, const std::string& title, int code, bool control,
                  std::string& error) {
    return OnWindow(display, title, error, [&](Display* dpy, Window window) {
        XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
        const KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L);
        if (control) SendKey(dpy, window, ctrl, 0, true);
        const unsigned state = control ? ControlMask : 0;
        SendKey(dpy, window, static_cast<KeyCode>(code), state, true);
        SendKey(dpy, window, static_cast<KeyCode>(code), state, false);
        if (control) SendKey(dpy, window, ctrl, ControlMask, false);
    });
}

// Gives 0, which is no valid keycode, when the display cannot be opened or no key of the server's
// map carries the symbol.
int KeyCodeOf(const std::string& display, const std::string& key) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return 0;
    const int code = XKeysymToKeycode(dpy, XStringToKeysym(key.c_str()));
    XCloseDisplay(dpy);
    return code;
}

// Only looks: a test that took the redirection itself, even for a moment,
// would make a window manager starting meanwhile give up.
bool WindowManagerRuns(const std::string& display) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return false;
    XWindowAttributes root{};
    const bool read = XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &root) != 0;
    XCloseDisplay(dpy);
    // all_event_masks joins the selections of all clients. The server grants
    // SubstructureRedirectMask on the root to one client at a time, and holding it is what makes a
    // client the window manager.
    return read && (root.all_event_masks & SubstructureRedirectMask) != 0;
}

// Tells how a window manager treats the window: "client" when it is in _NET_CLIENT_LIST,
// "override-redirect" when it is unlisted and bypasses the manager, "neither" when it is unlisted
// without that flag. A listed window with the flag is reported as both.
std::string ManagerStanding(const std::string& display, const std::string& title) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return "cannot open display " + display;
    // A listed window is framed, no longer a child of the root.
    Window window = 0;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_CLIENT_LIST", False),
                           0, 1024, False, XA_WINDOW, &type, &format, &items, &after,
                           &value) == Success &&
        value != nullptr) {
        // Xlib hands out format 32 items as longs, whatever their size, which is why the data can
        // be read as an array of Window. Any other format is skipped by the loop's condition.
        const auto* clients = reinterpret_cast<const Window*>(value);
        for (unsigned long i = 0; format == 32 && i < items && window == 0; ++i) {
            if (Title(dpy, clients[i]) == title) window = clients[i];
        }
        XFree(value);
    }
    const bool listed = window != 0;
    // An unlisted window is looked for among the root's children instead; `listed` is fixed first,
    // because `window` may be set again here.
    if (!listed) window = FindWindow(dpy, title);
    XWindowAttributes attributes{};
    // The attributes are copied into a local struct, so the connection can be closed before they
    // are read.
    const bool found = window != 0 && XGetWindowAttributes(dpy, window, &attributes) != 0;
    XCloseDisplay(dpy);
    if (!found) return "no such window";
    const bool override_redirect = attributes.override_redirect != 0;
    if (listed) return override_redirect ? "listed, override-redirect" : "client";
    return override_redirect ? "override-redirect" : "neither";
}

// Both sizes must be positive: X refuses zero, and the cast would turn a negative one into a huge
// number. Under a window manager the request is redirected to it, so success here does not prove
// the new size.
bool ResizeWindow(const std::string& display, const std::string& title, int width, int height,
                  std::string& error) {
    return OnWindow(display, title, error, [&](Display* dpy, Window window) {
        XResizeWindow(dpy, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    });
}

// Unlike PressKey, this types on the server's keyboard, so the client sees ordinary key events.
// They go to whichever window has the focus, hence the call to Focus first.
bool TypeKey(const std::string& display, const std::string& title, const std::string& key,
             bool control, std::string& error) {
    const KeySym sym = XStringToKeysym(key.c_str());
    if (sym == NoSymbol) {
        error = "no key " + key;
        return false;
    }
    return OnWindow(display, title, error, [&](Display* dpy, Window window) {
        Focus(dpy, window);
        FakeKey(dpy, XKeysymToKeycode(dpy, sym), control);
    });
}

bool TypeKeyCode(const std::string& display, const std::string& title, int code, bool control,
                 std::string& error) {
    return OnWindow(display, title, error, [&](Display* dpy, Window window) {
        Focus(dpy, window);
        FakeKey(dpy, static_cast<unsigned>(code), control);
    });
}

// `group` counts from 0, so 1 is the second layout. The lock is state of the server's keyboard: it
// outlasts this connection and affects later tests on the same display until another group is
// locked.
bool LockGroup(const std::string& display, int group, std::string& error) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) {
        error = "cannot open display " + display;
        return false;
    }
    const bool locked = XkbLockGroup(dpy, XkbUseCoreKbd, static_cast<unsigned>(group)) != 0;
    // Sends the buffered request and waits for the server, so the group is in force when the
    // function returns.
    XSync(dpy, False);
    XCloseDisplay(dpy);
    if (!locked) error = "XkbLockGroup failed";
    return locked;
}

// Sends the events in the order given, each with its own state; no modifier or release is added. A
// test can thus leave a key pressed or send a release alone. An empty list just moves the focus.
bool SendKeyEvents(const std::string& display, const std::string& title,
                   const std::vector<KeyEvent>& events, std::string& error) {
    return OnWindow(display, title, error, [&](Display* dpy, Window window) {
        XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
        for (const KeyEvent& e : events) {
            SendKey(dpy, window, static_cast<KeyCode>(e.code), e.state, e.press);
        }
    });
}

// Looks up no window and leaves the focus alone, so the key goes wherever the server's keyboard
// points at that moment.
bool TypeKeyAtFocus(const std::string& display, const std::string& key, bool control,
                    std::string& error) {
    const KeySym sym = XStringToKeysym(key.c_str());
    if (sym == NoSymbol) {
        error = "no key " + key;
        return false;
    }
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) {
        error = "cannot open display " + display;
        return false;
    }
    FakeKey(dpy, XKeysymToKeycode(dpy, sym), control);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

// Asks the client to close the window, as a window manager's close button does. The client may
// refuse or ask its user first, so the window can still be there on return.
bool CloseWindow(const std::string& display, const std::string& title, std::string& error) {
    return OnWindow(display, title, error, [](Display* dpy, Window window) {
        XClientMessageEvent event{};
        event.type = ClientMessage;
        event.window = window;
        event.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
        event.format = 32;
        event.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
        event.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client selected.
        XSendEvent(dpy, window, False, NoEventMask, reinterpret_cast<XEvent*>(&event));
    });
}

bool AwaitWindow(const std::string& display, const std::string& title, int timeout_ms) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return false;
    bool found = false;
    // Counts the sleeps, not the time spent in queries, so the real wait can be longer than
    // timeout_ms. A timeout of 0 still looks once, and 100 looks up to 11 times, at 0, 10 and so
    // on to 100.
    for (int waited = 0; !found && waited <= timeout_ms; waited += 10) {
        found = FindWindow(dpy, title) != 0;
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XCloseDisplay(dpy);
    return found;
}

bool AwaitFocus(const std::string& display, const std::string& title, int timeout_ms) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return false;
    // The focus may be on a window that goes before its title is read.
    const XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    bool found = false;
    for (int waited = 0; !found && waited <= timeout_ms; waited += 10) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        // None and PointerRoot are special values, not windows, and have no title to read. The
        // title compared is that of the focused window itself, not of a parent.
        found = focus != None && focus != PointerRoot && Title(dpy, focus) == title;
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Brings in errors still under way while they are ignored; after the next line they would
    // reach the former handler.
    XSync(dpy, False);
    XSetErrorHandler(before);
    XCloseDisplay(dpy);
    return found;
}

// The server closes the connection of the client that created the window, so the client loses all
// its windows at once, without a WM_DELETE_WINDOW message.
bool KillWindowClient(const std::string& display, const std::string& title, std::string& error) {
    return OnWindow(display, title, error,
                    [](Display* dpy, Window window) { XKillClient(dpy, window); });
}

// Destroys the window from outside while its client stays connected, unlike KillWindowClient.
bool DestroyWindowTitled(const std::string& display, const std::string& title, std::string& error) {
    return OnWindow(display, title, error,
                    [](Display* dpy, Window window) { XDestroyWindow(dpy, window); });
}

// The connection stays open in dpy_ for the life of the object, because the server destroys a
// client's window when its connection closes. If the display cannot be opened, dpy_ is left alone
// and there is no cover.
ScreenCover::ScreenCover(const std::string& display) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return;
    dpy_ = dpy;
    const int screen = DefaultScreen(dpy);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // no window manager moves it
    attributes.background_pixel = WhitePixel(dpy, screen);
    // The value mask names the fields of `attributes` that count; a field set without its bit is
    // ignored.
    const Window window = XCreateWindow(
        dpy, RootWindow(dpy, screen), 0, 0, static_cast<unsigned>(DisplayWidth(dpy, screen)),
        static_cast<unsigned>(DisplayHeight(dpy, screen)), 0, CopyFromParent, InputOutput,
        CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    // Raised once, at this moment: a window mapped or raised later can still come out above it.
    XMapRaised(dpy, window);
    XSync(dpy, False);
    window_ = window;
}

ScreenCover::~ScreenCover() {
    if (dpy_ == nullptr) return;
    auto* dpy = static_cast<Display*>(dpy_);
    if (window_ != 0) XDestroyWindow(dpy, window_);
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

// Poses as a window manager: it announces itself through _NET_SUPPORTING_WM_CHECK and takes the
// root's redirection, but handles no events. The display should have no other manager, as the
// server refuses a second holder of the redirection.
LosingWindowManager::LosingWindowManager(const std::string& display) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return;
    dpy_ = dpy;
    const Window root = DefaultRootWindow(dpy);
    const Window check = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
    const Atom mark = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    // The root and the check window both name the check window; readers compare the two to tell a
    // live manager from a stale mark.
    for (const Window w : {root, check}) {
        XChangeProperty(dpy, w, mark, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check), 1);
    }
    XSelectInput(dpy, root, SubstructureRedirectMask);
    XSync(dpy, False);
    // Asked over a second connection, so the XSync before it is needed for the server to have the
    // selection by then.
    up_ = WindowManagerRuns(display);
}

LosingWindowManager::~LosingWindowManager() {
    // Closing the connection gives up the redirection and destroys the check window. The property
    // on the root stays and then names a window that is gone.
    if (dpy_ != nullptr) XCloseDisplay(static_cast<Display*>(dpy_));
}

// Uses up the default colour map by taking private cells one at a time until the server has none
// left; a larger request would fail as a whole and leave cells over. With 254 free cells, taken_
// grows by 254. The cells belong to this connection, so the destructor frees them by closing it.
FullColourMap::FullColourMap(const std::string& display) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return;
    dpy_ = dpy;
    const Colormap map = DefaultColormap(dpy, DefaultScreen(dpy));
    unsigned long pixel = 0;
    while (XAllocColorCells(dpy, map, False, nullptr, 0, &pixel, 1) != 0) ++taken_;
    XSync(dpy, False);
}

FullColourMap::~FullColourMap() {
    if (dpy_ != nullptr) XCloseDisplay(static_cast<Display*>(dpy_));
}

std::uint32_t NearestColour(const std::string& display, std::uint32_t rgb) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return 0;
    XColor c{};
    // Times 257 spreads 8 bits over 16: 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF, so that full
    // intensity stays full.
    c.red = static_cast<unsigned short>((rgb >> 16 & 0xFF) * 257);
    c.green = static_cast<unsigned short>((rgb >> 8 & 0xFF) * 257);
    c.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
    std::uint32_t got = 0;
    // On success the server writes the colour it really gave back into `c`, which may differ from
    // the one asked for. The high byte of each channel is kept: 0x1212 gives 0x12. A failure
    // returns 0, the same value as black.
    if (XAllocColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &c) != 0) {
        got = std::uint32_t{c.red} >> 8 << 16 | std::uint32_t{c.green} >> 8 << 8 |
              std::uint32_t{c.blue} >> 8;
    }
    XCloseDisplay(dpy);
    return got;
}

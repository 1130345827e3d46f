// SPDX-License-Identifier: MIT
// Test support: acting on a program's window on a private X server as a
// user would: keys pressed in it, its close button, another window passing
// over it. Linked with libX11; only tests use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Presses and releases `key` (an X keysym name: "Return", "KP_Enter", "c")
// in the top-level window titled `title`, with Control held when `control`.
// False, with `error` set, when there is no such window.
bool PressKey(const std::string& display, const std::string& title, const std::string& key,
              bool control, std::string& error);

// The same with the key given by its code (a key that types no Latin
// letter in the layout in force has no keysym name to find it by).
bool PressKeyCode(const std::string& display, const std::string& title, int code, bool control,
                  std::string& error);

// The code of the key that types `key` (a keysym name) in the layout in
// force, 0 when none does.
int KeyCodeOf(const std::string& display, const std::string& key);

// Whether a window manager runs on `display`: some client has the root
// window's substructure redirection.
bool WindowManagerRuns(const std::string& display);

// How the window manager holds the window titled `title`: "client" when
// the window is on the root's _NET_CLIENT_LIST and not override-redirect,
// "override-redirect" when it is only override-redirect, else what it is
// ("listed, override-redirect", "neither", "no such window").
std::string ManagerStanding(const std::string& display, const std::string& title);

// Gives the top-level window titled `title` a new size.
bool ResizeWindow(const std::string& display, const std::string& title, int width, int height,
                  std::string& error);

// The same typed on the server's own keyboard (XTest) with the window
// focused: real key events, which change the server's keyboard state as a
// user's typing does. For clients that read that state rather than each
// event's (weston's X11 back end, for Control).
bool TypeKey(const std::string& display, const std::string& title, const std::string& key,
             bool control, std::string& error);

// The same by key code (a key whose symbol differs between the layouts).
bool TypeKeyCode(const std::string& display, const std::string& title, int code, bool control,
                 std::string& error);

// Locks the keyboard's layout group (0: the first), as a layout switch does.
bool LockGroup(const std::string& display, int group, std::string& error);

// Key events sent to the window titled `title` one by one, as given, each
// pressed or released with `state` as its modifiers: sequences no real
// keyboard makes the server send in that order (a press with no release
// before the next, as a held key's repeats).
struct KeyEvent {
    int code;
    bool press;
    unsigned state;
};
bool SendKeyEvents(const std::string& display, const std::string& title,
                   const std::vector<KeyEvent>& events, std::string& error);

// The same typed on the server's keyboard wherever the focus is now, as a
// user types at the screen: the key reaches the window only if its window
// manager (or the window itself) gave it the focus.
bool TypeKeyAtFocus(const std::string& display, const std::string& key, bool control,
                    std::string& error);

// True once the keyboard focus is in the window titled `title` (a window
// manager's client window, framed or not), waiting at most `timeout_ms`.
bool AwaitFocus(const std::string& display, const std::string& title, int timeout_ms);

// Gives the window titled `title` the keyboard focus.
bool FocusWindow(const std::string& display, const std::string& title, std::string& error);

// Asks the window titled `title` to close, as a window manager's close
// button does (WM_DELETE_WINDOW).
bool CloseWindow(const std::string& display, const std::string& title, std::string& error);

// True once a top-level window titled `title` exists, waiting at most
// `timeout_ms` for it.
bool AwaitWindow(const std::string& display, const std::string& title, int timeout_ms);

// Makes the server close the connection of the client that created the
// window titled `title`, as xkill does.
bool KillWindowClient(const std::string& display, const std::string& title, std::string& error);

// Destroys the window titled `title` from another client.
bool DestroyWindowTitled(const std::string& display, const std::string& title, std::string& error);

// A white window over the whole screen while it lives; the windows under it
// are exposed when it goes.
class ScreenCover {
public:
    explicit ScreenCover(const std::string& display);
    ~ScreenCover();
    ScreenCover(const ScreenCover&) = delete;
    ScreenCover& operator=(const ScreenCover&) = delete;
    bool shown() const { return window_ != 0; }

private:
    void* dpy_ = nullptr;
    unsigned long window_ = 0;
};

// A window manager that takes the display and then loses every window: it
// holds the root window's substructure redirection and the EWMH mark
// (_NET_SUPPORTING_WM_CHECK), and never acts on a map request, as openbox
// does with one that comes while it starts.
class LosingWindowManager {
public:
    explicit LosingWindowManager(const std::string& display);
    ~LosingWindowManager();
    LosingWindowManager(const LosingWindowManager&) = delete;
    LosingWindowManager& operator=(const LosingWindowManager&) = delete;
    bool up() const { return up_; }

private:
    void* dpy_ = nullptr;
    bool up_ = false;
};

// Another client that holds every free cell of the screen's default colour
// map while it lives, so that no colour can be allocated there.
class FullColourMap {
public:
    explicit FullColourMap(const std::string& display);
    ~FullColourMap();
    FullColourMap(const FullColourMap&) = delete;
    FullColourMap& operator=(const FullColourMap&) = delete;
    // How many cells it took.
    int taken() const { return taken_; }

private:
    void* dpy_ = nullptr;
    int taken_ = 0;
};

// The colour (0xRRGGBB) the server gives for `rgb` in the screen's default
// colour map: the nearest it has, on a screen whose colours are fixed.
std::uint32_t NearestColour(const std::string& display, std::uint32_t rgb);

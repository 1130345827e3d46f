// SPDX-License-Identifier: MIT
// The display connection under SDL's window. The functions of the windowing
// libraries are taken from the copies SDL itself loaded (dlopen with
// RTLD_NOLOAD): the program loads no library of its own for this, and where
// SDL runs without one (the console) nothing here is used.
#include "display/connection.h"

#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstring>

namespace graphics {

namespace {

// A function of a library the process has already loaded, or nullptr.
template <typename Function>
Function Loaded(void* library, const char* name) {
    void* symbol = library == nullptr ? nullptr : dlsym(library, name);
    Function function = nullptr;
    static_assert(sizeof function == sizeof symbol);
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

void* AlreadyLoaded(const char* soname) { return dlopen(soname, RTLD_LAZY | RTLD_NOLOAD); }

enum class Kind { Console, Wayland };

struct WaylandCalls {
    int (*get_fd)(wl_display*) = nullptr;
    int (*prepare_read)(wl_display*) = nullptr;
    int (*read_events)(wl_display*) = nullptr;
    int (*cancel_read)(wl_display*) = nullptr;
    int (*flush)(wl_display*) = nullptr;
    int (*get_error)(wl_display*) = nullptr;
};

struct Connection {
    Kind kind = Kind::Console;
    SDL_Window* watched = nullptr;
    int fd = -1;
    wl_display* wl = nullptr;
    WaylandCalls w;
};

Connection connection;

bool WatchWayland(const SDL_SysWMinfo& info) {
    void* library = AlreadyLoaded("libwayland-client.so.0");
    WaylandCalls& w = connection.w;
    w.get_fd = Loaded<decltype(w.get_fd)>(library, "wl_display_get_fd");
    w.prepare_read = Loaded<decltype(w.prepare_read)>(library, "wl_display_prepare_read");
    w.read_events = Loaded<decltype(w.read_events)>(library, "wl_display_read_events");
    w.cancel_read = Loaded<decltype(w.cancel_read)>(library, "wl_display_cancel_read");
    w.flush = Loaded<decltype(w.flush)>(library, "wl_display_flush");
    w.get_error = Loaded<decltype(w.get_error)>(library, "wl_display_get_error");
    if (library != nullptr) dlclose(library);
    if (w.get_fd == nullptr || w.prepare_read == nullptr || w.read_events == nullptr ||
        w.cancel_read == nullptr || w.flush == nullptr || w.get_error == nullptr ||
        info.info.wl.display == nullptr) {
        return false;
    }
    connection.wl = info.info.wl.display;
    connection.fd = w.get_fd(connection.wl);
    return connection.fd >= 0;
}

}  // namespace

void WatchConnection(SDL_Window* window) {
    if (connection.watched == window) return;
    connection = Connection{};
    connection.watched = window;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return;
    if (info.subsystem == SDL_SYSWM_WAYLAND && WatchWayland(info)) {
        connection.kind = Kind::Wayland;
    } else {
        connection.fd = -1;
    }
}

bool ConnectionWatched(SDL_Window* window) { return connection.watched == window; }

bool ConnectionHasServer() { return connection.kind != Kind::Console; }

int ConnectionFd() { return connection.fd; }

bool PrepareSleep() {
    switch (connection.kind) {
        case Kind::Wayland:
            // Fails while the default queue holds events not yet dispatched.
            if (connection.w.prepare_read(connection.wl) != 0) return false;
            connection.w.flush(connection.wl);
            return true;
        case Kind::Console:
            break;
    }
    return true;
}

void FinishSleep(bool readable) {
    if (connection.kind != Kind::Wayland) return;
    if (readable) {
        connection.w.read_events(connection.wl);
    } else {
        connection.w.cancel_read(connection.wl);
    }
}

void NoteDrained() {}

bool ConnectionLost() {
    return connection.kind == Kind::Wayland && connection.w.get_error(connection.wl) != 0;
}

}  // namespace graphics

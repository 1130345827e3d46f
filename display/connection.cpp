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

enum class Kind { Console, X11 };

struct X11Calls {
    int (*connection_number)(Display*) = nullptr;
    int (*events_queued)(Display*, int) = nullptr;
    unsigned long (*next_request)(Display*) = nullptr;
    XIOErrorHandler (*set_io_error_handler)(XIOErrorHandler) = nullptr;
    XErrorHandler (*set_error_handler)(XErrorHandler) = nullptr;
};

struct Connection {
    Kind kind = Kind::Console;
    SDL_Window* watched = nullptr;
    int fd = -1;
    Display* x_display = nullptr;
    Window x_window = 0;
    // The request number at the last drain: a request since then may have
    // read events off the socket (every reply wait does), so that the
    // descriptor no longer shows them.
    unsigned long drained_request = 0;
    X11Calls x;
    // Set by the event filter when the server reports our window destroyed.
    bool window_destroyed = false;
    SDL_EventFilter next_filter = nullptr;
    void* next_filter_data = nullptr;
};

Connection connection;

// Xlib's own default ends the process with status 1 and leaves the exit hook
// to spin on the dead socket; any failure of the connection ends the run here.
int OnIOError(Display*) { EndOnLostSdlDisplay(); }

// A protocol error about our window means that it is gone (destroyed by
// another client); any other error is one that SDL did not guard itself
// against, and costs nothing to ignore.
int OnError(Display*, XErrorEvent* error) {
    if (error->resourceid == connection.x_window) EndOnLostSdlDisplay();
    return 0;
}

// Sees the X events SDL hands on as window-manager events, for the one SDL
// itself ignores: our window destroyed. They are dropped from the queue.
int Filter(void* data, SDL_Event* event) {
    if (event->type == SDL_SYSWMEVENT) {
        const SDL_SysWMmsg* message = event->syswm.msg;
        if (message != nullptr && message->subsystem == SDL_SYSWM_X11) {
            const XEvent& x = message->msg.x11.event;
            if (x.type == DestroyNotify && x.xdestroywindow.window == connection.x_window) {
                connection.window_destroyed = true;
            }
        }
        return 0;
    }
    (void)data;
    return connection.next_filter == nullptr
               ? 1
               : connection.next_filter(connection.next_filter_data, event);
}

bool WatchX11(const SDL_SysWMinfo& info) {
    void* library = AlreadyLoaded("libX11.so.6");
    X11Calls& x = connection.x;
    x.connection_number = Loaded<decltype(x.connection_number)>(library, "XConnectionNumber");
    x.events_queued = Loaded<decltype(x.events_queued)>(library, "XEventsQueued");
    x.next_request = Loaded<decltype(x.next_request)>(library, "XNextRequest");
    x.set_io_error_handler =
        Loaded<decltype(x.set_io_error_handler)>(library, "XSetIOErrorHandler");
    x.set_error_handler = Loaded<decltype(x.set_error_handler)>(library, "XSetErrorHandler");
    if (library != nullptr) dlclose(library);  // SDL keeps it loaded
    if (x.connection_number == nullptr || x.events_queued == nullptr || x.next_request == nullptr ||
        x.set_io_error_handler == nullptr || x.set_error_handler == nullptr ||
        info.info.x11.display == nullptr) {
        return false;
    }
    connection.x_display = info.info.x11.display;
    connection.x_window = info.info.x11.window;
    connection.fd = x.connection_number(connection.x_display);
    x.set_io_error_handler(OnIOError);
    x.set_error_handler(OnError);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    return connection.fd >= 0;
}

}  // namespace

void WatchConnection(SDL_Window* window) {
    if (connection.watched == window) return;
    connection = Connection{};
    connection.watched = window;
    SDL_GetEventFilter(&connection.next_filter, &connection.next_filter_data);
    if (connection.next_filter == Filter) connection.next_filter = nullptr;
    SDL_SetEventFilter(Filter, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return;
    if (info.subsystem == SDL_SYSWM_X11 && WatchX11(info)) {
        connection.kind = Kind::X11;
    } else {
        connection.fd = -1;
    }
}

bool ConnectionWatched(SDL_Window* window) { return connection.watched == window; }

bool ConnectionHasServer() { return connection.kind != Kind::Console; }

int ConnectionFd() { return connection.fd; }

bool PrepareSleep() {
    switch (connection.kind) {
        case Kind::X11:
            // QueuedAlready (0): what Xlib holds, without reading the socket.
            return connection.x.events_queued(connection.x_display, 0) == 0 &&
                   connection.x.next_request(connection.x_display) == connection.drained_request;
        case Kind::Console:
            break;
    }
    return true;
}

void FinishSleep(bool) {}

void NoteDrained() {
    if (connection.kind == Kind::X11) {
        connection.drained_request = connection.x.next_request(connection.x_display);
    }
}

bool ConnectionLost() { return connection.window_destroyed; }

}  // namespace graphics

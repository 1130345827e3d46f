// SPDX-License-Identifier: MIT
#include "display/window_manager.h"

#include <SDL_syswm.h>
#include <dlfcn.h>

namespace graphics {

namespace {

// The few calls needed, taken from the libX11 that SDL has already loaded:
// the program itself does not link it.
struct Xlib {
    using InternAtom = Atom (*)(Display*, const char*, Bool);
    using DefaultRootWindow = Window (*)(Display*);
    using GetWindowProperty = int (*)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*,
                                      unsigned long*, unsigned long*, unsigned char**);
    using Free = int (*)(void*);
    using ErrorHandler = int (*)(Display*, XErrorEvent*);
    using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
    using Sync = int (*)(Display*, Bool);

    InternAtom intern_atom = nullptr;
    DefaultRootWindow default_root_window = nullptr;
    GetWindowProperty get_window_property = nullptr;
    Free free = nullptr;
    SetErrorHandler set_error_handler = nullptr;
    Sync sync = nullptr;
};

// Looks `name` up in `library` and stores it in `f`, whose own type supplies the cast. A missing
// symbol gives false, so a chain of calls joined by && stops at the first one absent.
template <class F>
bool Find(void* library, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(library, name));
    return f != nullptr;
}

// Shared with CatchError through a global because an Xlib error handler is given no pointer of the
// caller's.
bool Caught = false;

// Stands in for Xlib's default handler, which prints the error and exits the process. Xlib ignores
// the returned value.
int CatchError(Display*, XErrorEvent*) {
    Caught = true;
    return 0;
}

// The window that `property` of `window` names, or 0.
Window NamedWindow(const Xlib& x, Display* display, Window window, Atom property) {
    constexpr Atom WindowType = 33;  // XA_WINDOW
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window named = 0;
    // Success alone proves little: a property that is absent also returns it, with type None and
    // format 0. The length of 1 is in 32-bit units, enough for one window id.
    if (x.get_window_property(display, window, property, 0, 1, False, WindowType, &type, &format,
                              &count, &after, &data) == Success &&
        type == WindowType && format == 32 && count == 1 && data != nullptr) {
        // Xlib hands format 32 items over as longs, even where a long has 64 bits, so the read
        // must be that wide.
        named = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) x.free(data);
    return named;
}

}  // namespace

bool X11WindowManagerRuns(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL requires the version to be filled in before the call below.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return false;
    }
    // RTLD_NOLOAD yields a handle only if the library is already in the process. It still takes a
    // reference, which the dlclose below gives back.
    void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    Xlib x;
    bool runs = false;
    if (Find(library, "XInternAtom", x.intern_atom) &&
        Find(library, "XDefaultRootWindow", x.default_root_window) &&
        Find(library, "XGetWindowProperty", x.get_window_property) &&
        Find(library, "XFree", x.free) && Find(library, "XSetErrorHandler", x.set_error_handler) &&
        Find(library, "XSync", x.sync)) {
        Display* display = info.info.x11.display;
        // True means look up without creating: if the atom does not exist, no window can carry the
        // property.
        const Atom check = x.intern_atom(display, "_NET_SUPPORTING_WM_CHECK", True);
        const Window named =
            check == None ? 0 : NamedWindow(x, display, x.default_root_window(display), check);
        if (named != 0) {
            // A manager that has gone leaves the name of a window that is
            // no more: asking that one must not end the run.
            x.sync(display, False);
            // The sync above has already delivered errors from earlier requests to the previous
            // handler, so they cannot count here.
            Caught = false;
            const Xlib::ErrorHandler previous = x.set_error_handler(CatchError);
            const Window itself = NamedWindow(x, display, named, check);
            x.sync(display, False);
            x.set_error_handler(previous);
            // If the root names 0x400001, that window must name 0x400001 too. An id since reused
            // by an ordinary window raises no error but normally yields 0, which does not match.
            runs = !Caught && itself == named;
        }
    }
    dlclose(library);
    return runs;
}

}  // namespace graphics

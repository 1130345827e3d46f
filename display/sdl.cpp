// SPDX-License-Identifier: MIT
// The display back end on SDL2: one full-screen window on X11 or the Linux
// console (KMS/DRM). The indexed screen is shown through the palette,
// scaled by the largest whole factor that fits, centred on black. Scaling is
// done here, pixel by pixel, into the window's own surface: no GPU filtering
// can blur or shift a pixel.
#include "display/backend.h"
#include "display/connection.h"
#include "graphics/failure.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "display/paint.h"

#include "display/probe.h"
#include "display/start_guard.h"
#include "display/window_manager.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace graphics {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Sanitized builds only: SDL and the libraries it loads (libdbus, libdecor,
// fontconfig, ...) keep allocations until the process ends, some in
// libraries already unloaded by then. They are not ours to free, so the
// leak checker does not count what is allocated while SDL runs.
class LibraryAllocations {
public:
    LibraryAllocations() { __lsan_disable(); }
    ~LibraryAllocations() { __lsan_enable(); }
    LibraryAllocations(const LibraryAllocations&) = delete;
    LibraryAllocations& operator=(const LibraryAllocations&) = delete;
};
#else
class LibraryAllocations {
public:
    LibraryAllocations() {}
};
#endif

// How long a display may take to answer the probe, and then to let the
// library start, before it counts as unreachable.
constexpr auto AnswerLimit = std::chrono::milliseconds(1000);

struct SdlState {
    const char* video_driver = nullptr;  // the SDL driver DetectDisplay found working
    SDL_Window* window = nullptr;
    Surface screen{};
    Rgb palette[256]{};
    int colours = 0;
    bool exit_hook = false;
    // The window surface last painted: a new one (after a resize) holds
    // nothing yet and must be painted whole.
    SDL_Surface* painted = nullptr;
    int painted_width = 0;
    int painted_height = 0;
};

SdlState backend;

// The one SDL video driver for a session. Trusting SDL's own choice could
// land on its dummy or offscreen driver, which show nothing.
const char* VideoDriver(Session session) {
    switch (session) {
        case Session::X11:
            return "x11";
        case Session::Console:
            break;
    }
    return "kmsdrm";
}

// Without a session bus to be found, libdbus (which SDL loads) would start
// one by running dbus-launch from PATH; a program that only shows pictures
// starts no other program. An address it cannot use makes it give up at once.
void KeepDBusFromLaunching() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
        struct stat bus {};
        char path[4096];
        std::snprintf(path, sizeof path, "%s/bus", runtime);
        if (stat(path, &bus) == 0 && S_ISSOCK(bus.st_mode)) return;  // libdbus uses it
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
}

bool StartVideo(const char* video_driver) {
    KeepDBusFromLaunching();
    // SIGINT stays the program's; the environment must not pick another driver.
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, video_driver, SDL_HINT_OVERRIDE);
    // The show stays up while the user types at the terminal beside it.
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0", SDL_HINT_OVERRIDE);
    // X11 has a window framebuffer of its own (shared memory images), which
    // needs no OpenGL. The console has none and takes SDL's texture
    // framebuffer, which is still one texel per window pixel.
    if (std::strcmp(video_driver, "x11") == 0) {
        SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    SDL_Quit();
    return false;
}

// Whether the console can be taken, within the limit. There is no protocol
// to ask, so the attempt runs in a child process: a device that hangs would
// hang this one for good, and the child is killed if it is late. The child
// ignores the end requests meant for the program, so an early Ctrl-C ends
// the program and is not taken for a missing console.
bool ProbeConsole() {
    int answer[2];
    if (pipe2(answer, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(answer[0]);
        close(answer[1]);
        return false;
    }
    if (pid == 0) {
        close(answer[0]);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_IGN);
        const char ok = StartVideo("kmsdrm") ? 1 : 0;
        if (ok != 0) SDL_Quit();  // the console gets its keyboard back before the answer
        [[maybe_unused]] const ssize_t n = write(answer[1], &ok, 1);
        _exit(0);
    }
    close(answer[1]);
    const auto deadline = std::chrono::steady_clock::now() + AnswerLimit;
    char ok = 0;
    bool answered = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{answer[0], POLLIN, 0};
        const int n = poll(&fd, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (n < 0 && errno == EINTR) continue;
        answered = n > 0 && read(answer[0], &ok, 1) == 1;
        break;
    }
    close(answer[0]);
    if (!answered) kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    return answered && ok == 1;
}

// What painting keeps between paints: the window's pixel values of the
// palette and what the window shows, so that a paint touches only what
// changed since the last.
struct PaintState {
    Uint32 colour[256]{};
    ScreenPainter painter;
};

PaintState paint_state;

// Shows the screen pixels within `area` that changed since the last paint;
// with `whole`, sends all of the window again (it was exposed or resized).
// A window surface SDL has made anew (after a resize) is painted whole: it is
// told by its user data, which SDL leaves null and the first paint marks,
// since a new surface may well come at the old one's address.
void Paint(ClipRect area, bool whole) {
    SDL_Surface* target = SDL_GetWindowSurface(backend.window);
    if (target == nullptr) return;
    const bool fresh = target->userdata != &paint_state || target != backend.painted ||
                       target->w != backend.painted_width || target->h != backend.painted_height;
    if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return;
    const WindowPixels pixels{static_cast<Uint8*>(target->pixels), target->w, target->h,
                              target->pitch, target->format->BytesPerPixel};
    WindowRect changed[ScreenPainter::MaxRects];
    int count = 0;
    if (fresh) {
        for (int i = 0; i < 256; ++i) {
            const Rgb c = i < backend.colours ? backend.palette[i] : Rgb{0, 0, 0};
            paint_state.colour[i] = SDL_MapRGB(target->format, c.r, c.g, c.b);
        }
        paint_state.painter.PaintWhole(pixels, backend.screen, paint_state.colour,
                                       SDL_MapRGB(target->format, 0, 0, 0));
        target->userdata = &paint_state;
    } else {
        if (whole) area = {0, 0, backend.screen.width - 1, backend.screen.height - 1};
        count = paint_state.painter.PaintChanged(pixels, backend.screen, area, paint_state.colour,
                                                 changed);
    }
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
    backend.painted = target;
    backend.painted_width = target->w;
    backend.painted_height = target->h;
    if (fresh || whole) {
        changed[0] = {0, 0, target->w, target->h};
        count = 1;
    }
    if (count == 0) return;
    SDL_Rect rects[ScreenPainter::MaxRects];
    for (int i = 0; i < count; ++i) {
        rects[i] = {changed[i].x, changed[i].y, changed[i].w, changed[i].h};
    }
    SDL_UpdateWindowSurfaceRects(backend.window, rects, count);
}

void Repaint() { Paint({0, 0, backend.screen.width - 1, backend.screen.height - 1}, true); }

// The end of the process must not leave a console in graphics mode or with
// its keyboard taken, whichever way the program ends.
void RestoreAtExit() {
    if (backend.window == nullptr) return;
    [[maybe_unused]] const LibraryAllocations library;
    backend.window = nullptr;
    SDL_Quit();
}

// Acts on one window event. True when it ends the wait, with `result` set.
bool HandleEvent(const SDL_Event& event, bool enter_ends_line, InputWait& result) {
    switch (event.type) {
        case SDL_QUIT:
            result = InputWait::Interrupt;
            return true;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    result = InputWait::Interrupt;
                    return true;
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_MOVED:
                case SDL_WINDOWEVENT_RESIZED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_DISPLAY_CHANGED:
                    Repaint();
                    return false;
                default:
                    return false;
            }
        case SDL_KEYDOWN: {
            if (event.key.repeat != 0) return false;  // one press, one line
            const SDL_Keycode key = event.key.keysym.sym;
            const bool ctrl = (event.key.keysym.mod & KMOD_CTRL) != 0;
            if (ctrl && (key == SDLK_c || key == SDLK_PAUSE)) {
                result = InputWait::Interrupt;
                return true;
            }
            if (enter_ends_line && (key == SDLK_RETURN || key == SDLK_KP_ENTER)) {
                result = InputWait::LineEnd;
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

// Shows the window, hidden so far, full screen. On X11, SDL waits up to
// 100 ms after asking for full screen or back, until it sees the window
// change, and a window manager also takes its time over a resize: so the
// window is made half the display's size, which a manager's full screen
// changes at once, and where no manager runs it is made as big as the
// display and borderless, which is full screen already, without asking.
void ShowFullScreen(SDL_Window* window, const SDL_Rect& bounds) {
    const bool x11 = std::strcmp(backend.video_driver, "x11") == 0;
    if (x11 && !X11WindowManagerRuns(window)) {
        SDL_SetWindowSize(window, bounds.w, bounds.h);
    } else {
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    SDL_ShowWindow(window);
}

// Without a connection descriptor to sleep on (the console), the wait pumps
// SDL's events this often: about once a refresh.
constexpr int UnwatchedPumpMs = 16;

// When Drain last pumped, in SDL's milliseconds.
Uint64 last_drain = 0;

// Whether a wait without a connection descriptor is due to pump again: not
// for every block of a long line, only once an interval has passed.
bool UnwatchedPumpDue() { return SDL_GetTicks64() - last_drain >= UnwatchedPumpMs; }

// Pumps SDL's events once and acts on each. True when one ends the wait,
// with `result` set.
bool Drain(bool enter_ends_line, InputWait& result) {
    last_drain = SDL_GetTicks64();
    SDL_PumpEvents();
    if (ConnectionLost()) EndOnLostSdlDisplay();
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        if (HandleEvent(event, enter_ends_line, result)) return true;
    }
    NoteDrained();
    return false;
}

// The wait ends the run: on a display server nothing is left to give back
// (the server frees the window when the process goes), and a server that has
// stopped answering must not hold the exit, so the exit hook makes no call
// into SDL. A console still gets its keyboard and mode back there.
InputWait Interrupted() {
    if (ConnectionHasServer()) backend.window = nullptr;
    return InputWait::Interrupt;
}

}  // namespace

[[noreturn]] void EndOnLostSdlDisplay() {
    // Nothing may call into SDL after this: the connection is dead or the
    // window gone, and SDL_Quit would wait on them for good.
    backend.window = nullptr;
    EndOnLostDisplay();
}

namespace {

bool Detect(Session session) {
    backend.video_driver = nullptr;
    bool found = false;
    switch (session) {
        case Session::X11:
            found = ProbeX11(AnswerLimit);
            break;
        case Session::Console:
            found = ProbeConsole();
            if (!found) {
                NoteFailure(
                    "no display: neither DISPLAY nor WAYLAND_DISPLAY is set, and no console can "
                    "be opened");
            }
            break;
    }
    if (found) backend.video_driver = VideoDriver(session);
    return found;
}

Session session_opened = Session::Console;

bool Open(const DriverMode& mode, const Rgb* palette, const Surface& screen) {
    [[maybe_unused]] const LibraryAllocations library;
    if (backend.video_driver == nullptr || backend.window != nullptr) return false;
    char name[512];
    std::snprintf(name, sizeof name, "%s", DisplayName(session_opened));
    // The display answered the probe; one that falls silent now must not
    // hang the start, nor a crash in its library end the run by a signal.
    const StartGuard guard(AnswerLimit, name);
    const bool started = StartVideo(backend.video_driver);
    EndProbe();
    if (!started) {
        NoteFailure("the %s cannot be opened: %s", name, SDL_GetError());
        return false;
    }
    SDL_Rect bounds{0, 0, mode.width, mode.height};
    SDL_GetDisplayBounds(0, &bounds);
    const int shrink = std::strcmp(backend.video_driver, "x11") == 0 ? 2 : 1;  // ShowFullScreen
    SDL_Window* window =
        SDL_CreateWindow("morph", bounds.x, bounds.y, std::max(1, bounds.w / shrink),
                         std::max(1, bounds.h / shrink), SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
    if (window != nullptr) ShowFullScreen(window, bounds);
    if (window == nullptr || SDL_GetWindowSurface(window) == nullptr) {
        NoteFailure("no window can be shown on the %s: %s", name, SDL_GetError());
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_Quit();
        return false;
    }
    backend.window = window;
    WatchConnection(window);  // before the first paint: a failure there ends the run too
    backend.painted = nullptr;
    backend.screen = screen;
    backend.colours = std::clamp(mode.colours, 0, 256);
    std::copy(palette, palette + backend.colours, backend.palette);
    SDL_ShowCursor(SDL_DISABLE);
    SDL_StopTextInput();
    if (!backend.exit_hook) backend.exit_hook = std::atexit(RestoreAtExit) == 0;
    // The window events of its start (shown, resized, exposed) each asked
    // for the whole window to be painted: the one paint here answers them all.
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_WINDOWEVENT);
    Repaint();
    return true;
}

void Present(const ClipRect& dirty) {
    if (backend.window == nullptr) return;
    [[maybe_unused]] const LibraryAllocations library;
    // Lets SDL see a new window size before the surface is fetched.
    SDL_PumpEvents();
    Paint(dirty, false);
}

InputWait AwaitEvents(int input_fd, int interrupt_fd, bool window_enter_ends_line) {
    if (backend.window == nullptr) return PollInput(input_fd, interrupt_fd, -1);
    [[maybe_unused]] const LibraryAllocations library;
    if (!ConnectionWatched(backend.window)) WatchConnection(backend.window);
    InputWait result = InputWait::Ready;
    // One sleep on the input, the interrupt and the display connection
    // together; SDL's events are pumped only when the connection has
    // something, so a wait that the input ends at once costs one poll.
    for (;;) {
        if (ConnectionLost()) EndOnLostSdlDisplay();
        // Events that came while the frame was drawn count first, as lines
        // typed ahead at the terminal do; they may lie in SDL's or the
        // connection's queue already, where the descriptor does not show them.
        const bool sleep = !SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) && PrepareSleep();
        const int display_fd = sleep ? ConnectionFd() : -1;
        const int timeout = !sleep ? 0 : display_fd < 0 ? UnwatchedPumpMs : -1;
        const Readiness readable = WaitReadable(input_fd, interrupt_fd, display_fd, timeout);
        if (sleep) FinishSleep(readable.display);
        if (readable.interrupt) return Interrupted();
        if (!sleep || readable.display || (display_fd < 0 && UnwatchedPumpDue())) {
            if (Drain(window_enter_ends_line, result)) {
                return result == InputWait::Interrupt ? Interrupted() : result;
            }
        }
        if (readable.input) return InputWait::Ready;
    }
}

void Close() {
    EndProbe();
    if (backend.window == nullptr) return;
    [[maybe_unused]] const LibraryAllocations library;
    SDL_DestroyWindow(backend.window);
    backend.window = nullptr;
    SDL_Quit();
}

bool X11Named() { return SessionOf() == Session::X11; }
bool ConsoleNamed() { return true; }
bool DetectX11() { return Detect(session_opened = Session::X11); }
bool DetectConsole() { return Detect(session_opened = Session::Console); }

}  // namespace

// SDL's drivers, until each system has a back end of its own.
extern const Backend SdlX11Backend{"X11", X11Named, DetectX11, Open, Present, AwaitEvents, Close};
extern const Backend SdlConsoleBackend{"console", ConsoleNamed, DetectConsole, Open,
                                       Present,   AwaitEvents,  Close};

}  // namespace graphics

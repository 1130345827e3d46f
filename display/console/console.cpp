// SPDX-License-Identifier: MIT
// The display back end on the Linux console: the kernel's mode-setting
// interface (libdrm), one dumb buffer in the output's own mode, the screen
// scaled into it by the largest whole factor and centred on black. Input
// stays the terminal's: standard input gives the lines and Ctrl-C is the
// terminal's interrupt. What is taken (the CRTC, the terminal's switching)
// is given back by close, which the exit runs too; a killed run leaves
// only the card's descriptor, and the kernel gives the console back when it
// closes.
#include <sys/epoll.h>
#include <unistd.h>
#include <xf86drm.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "display/backend.h"
#include "display/console/card.h"
#include "display/console/terminal.h"
#include "display/paint.h"
#include "graphics/failure.h"

namespace graphics {

namespace {

struct ConsoleState {
    console::Card card;
    console::Terminal terminal;
    // Which terminal shows, followed when the terminal's switching is not
    // ours to hold back: the card is let go while another one shows.
    console::ShownTerminal shown_terminal;
    // The card is ours and shows the buffer: false while another terminal
    // has it.
    bool shown = false;
    Surface screen{};
    std::uint32_t colour[256]{};
    ScreenPainter painter;
    // What the wait watches beside the input: the requests' pipe, the
    // kernel's device events and the terminal shown, in one epoll set.
    int devices = -1;
    int watch = -1;
    bool exit_hook = false;
};

ConsoleState state;

WindowPixels Buffer() {
    const console::Card& card = state.card;
    return {card.pixels, card.mode.hdisplay, card.mode.vdisplay, static_cast<int>(card.pitch), 4};
}

void StopWatching() {
    if (state.watch >= 0) close(state.watch);
    if (state.devices >= 0) close(state.devices);
    state.watch = state.devices = -1;
    state.shown_terminal.Close();
}

// One descriptor for the wait: readable when a request, a device event or
// a switch of the terminal shown has come. state.watch stays -1 when no set
// can be made (the pipe is then watched alone).
void StartWatching() {
    state.watch = epoll_create1(EPOLL_CLOEXEC);
    state.devices = console::WatchDevices();
    if (state.watch < 0) return;
    for (const int fd : {console::RequestFd(), state.devices}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (fd >= 0) epoll_ctl(state.watch, EPOLL_CTL_ADD, fd, &event);
    }
    state.shown_terminal.WatchIn(state.watch);
}

// Whether the program's terminal shows now: always, when it is on no
// virtual terminal (a serial line, ssh) or cannot tell.
bool TerminalShown() {
    if (state.terminal.Controlled()) return state.terminal.Active();
    if (state.shown_terminal.Fd() < 0) return true;
    const int shown = state.shown_terminal.Read();
    return shown == 0 || shown == state.terminal.Number();
}

void Close() {
    StopWatching();
    // Restoring the CRTC needs the card; while another terminal has it, the
    // kernel gave that one its own picture already.
    console::ReleaseCard(state.card, state.shown);
    state.shown = false;
    // A release asked for just now is let through before switching goes
    // back to the kernel, which would forget it.
    while (console::NextRequest() == console::Request::Release) state.terminal.AllowRelease();
    state.terminal.GiveBack();
    console::StopCatchingRequests();
}

// The card is gone, or another program keeps it: close gives back what can
// still be given back (on a card unplugged the CRTC's restore just fails).
[[noreturn]] void Lost() {
    Close();
    EndOnLostDisplay();
}

// Shows the buffer again once the card is ours; another program that took
// the card meanwhile and keeps it has it for good.
void Reshow() {
    if (state.shown) return;
    if (drmSetMaster(state.card.fd) != 0 || !console::ShowBuffer(state.card)) Lost();
    state.shown = true;
}

// Lets the card go, for another terminal or program to use.
void Hide(bool restore) {
    if (!state.shown) return;
    if (restore) console::RestoreCrtc(state.card);
    drmDropMaster(state.card.fd);
    state.shown = false;
}

// Follows a switch that was not asked for: the screen is left to the
// terminal shown, and taken back with the picture when ours is.
void Follow() {
    if (state.terminal.Controlled() || state.shown_terminal.Fd() < 0) return;
    if (TerminalShown()) {
        Reshow();
    } else {
        Hide(true);
    }
}

// Answers the requests that wait on the pipe.
void Answer() {
    for (;;) {
        switch (console::NextRequest()) {
            case console::Request::None:
                return;
            case console::Request::Release:
                Hide(false);
                state.terminal.AllowRelease();
                break;
            case console::Request::Acquire:
                state.terminal.AcknowledgeAcquire();
                Reshow();
                break;
            case console::Request::Stop:
                // The shell that takes over must be seen, and the terminals
                // switch freely while the run is stopped.
                Hide(true);
                state.terminal.GiveBack();
                console::StopHere();
                state.terminal.Take();
                if (TerminalShown()) Reshow();
                break;
        }
    }
}

bool Named() { return true; }

bool Detect() {
    Close();
    char reason[256];
    if (console::FindCard("/dev/dri", state.card, reason, sizeof reason)) return true;
    NoteFailure(
        "no display: neither DISPLAY nor WAYLAND_DISPLAY is set, and no console can be opened: "
        "%s",
        reason);
    return false;
}

bool Open(const DriverMode& mode, const Rgb* palette, const Surface& screen) {
    console::Card& card = state.card;
    if (card.fd < 0 || card.pixels != nullptr) return false;
    char reason[256];
    if (!console::MakeBuffer(card, reason, sizeof reason)) {
        NoteFailure("the console cannot be shown: %s", reason);
        return false;
    }
    XrgbPalette(palette, mode.colours, state.colour);
    state.screen = screen;
    state.painter.PaintWhole(Buffer(), screen, state.colour, 0);
    if (console::CatchRequests() && !state.terminal.Take() && state.terminal.Number() != 0) {
        state.shown_terminal.Open(console::ShownTerminal::KernelFile);
    }
    StartWatching();
    if (!state.exit_hook) state.exit_hook = std::atexit(Close) == 0;
    // Started on a terminal that is not the one shown: the picture waits
    // for the user to switch to it.
    if (!TerminalShown()) {
        drmDropMaster(card.fd);
        return true;
    }
    if (!console::ShowBuffer(card)) {
        NoteFailure("the console cannot be shown: %s refuses the mode %dx%d", card.path,
                    card.mode.hdisplay, card.mode.vdisplay);
        return false;
    }
    state.shown = true;
    return true;
}

void Present(const ClipRect& dirty) {
    if (state.card.pixels == nullptr) return;
    WindowRect changed[ScreenPainter::MaxRects];
    const int count =
        state.painter.PaintChanged(Buffer(), state.screen, dirty, state.colour, changed);
    if (!state.shown || count == 0) return;
    drmModeClip clips[ScreenPainter::MaxRects];
    for (int i = 0; i < count; ++i) {
        const WindowRect& r = changed[i];
        clips[i] = {static_cast<std::uint16_t>(r.x), static_cast<std::uint16_t>(r.y),
                    static_cast<std::uint16_t>(r.x + r.w), static_cast<std::uint16_t>(r.y + r.h)};
    }
    if (!console::MarkDirty(state.card, clips, count)) Lost();
}

InputWait AwaitRequestsAndInput(int input_fd, int interrupt_fd, bool) {
    for (;;) {
        const int watched = state.watch >= 0 ? state.watch : console::RequestFd();
        const Readiness readable = WaitReadable(input_fd, interrupt_fd, watched, -1);
        if (readable.interrupt) return InputWait::Interrupt;
        if (readable.display) {
            if (state.devices >= 0 && console::CardRemoved(state.devices, state.card)) Lost();
            Answer();
            Follow();
        }
        if (readable.input) return InputWait::Ready;
    }
}

}  // namespace

extern const Backend ConsoleBackend{"console", Named, Detect, Open, Present, AwaitRequestsAndInput,
                                    Close};

}  // namespace graphics

// SPDX-License-Identifier: MIT
// The display of the session: picks the back end whose display the
// environment names and forwards the graphics layer's display calls to it.
#include "display/session.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/backend.h"
#include "graphics/failure.h"

namespace graphics {

// The back ends this program is built with (display/<system>/).
extern const Backend WaylandBackend;
extern const Backend X11Backend;
extern const Backend ConsoleBackend;

namespace {

// In the order they are tried: on a Wayland session Wayland first, which
// shows exact pixels at any output scale where Xwayland's would be scaled,
// then X11. The console is tried only when no display server is named:
// taking the console from under a session would be wrong.
const Backend* const Servers[] = {&WaylandBackend, &X11Backend};
const Backend* const Console = &ConsoleBackend;

const Backend* chosen = nullptr;
bool opened = false;

// Why each named server tried so far was passed over, in the order tried,
// on one line: "<reason>; <reason>".
void AddReason(std::string& reasons, const Backend& backend) {
    if (!reasons.empty()) reasons += "; ";
    const char* reason = NotedFailure();
    if (reason[0] != '\0') {
        reasons += reason;
    } else {
        reasons += std::string("the ") + backend.name + " display could not be used";
    }
    ClearFailure();
}

const char* DetectDisplay() {
    if (chosen != nullptr) chosen->close();
    chosen = nullptr;
    opened = false;
    bool named = false;
    std::string passed_over;
    for (const Backend* backend : Servers) {
        if (!backend->named()) continue;
        named = true;
        ClearFailure();
        if (!backend->detect()) {
            AddReason(passed_over, *backend);
            continue;
        }
        ClearFailure();
        if (!passed_over.empty()) {
            // The run goes on, on another display than the one the session
            // names first: one line says why, in the failure's words.
            NoteFailure("%s; using %s", passed_over.c_str(), backend->name);
            ReportFailure("");
        }
        chosen = backend;
        return "VGA";
    }
    if (named) {
        NoteFailure("%s", passed_over.c_str());  // each one tried, named
        return nullptr;
    }
    if (!Console->detect()) return nullptr;
    chosen = Console;
    return "VGA";
}

bool OpenDisplay(const DriverMode& mode, const Rgb* palette, const Surface& screen) {
    if (chosen == nullptr || opened) return false;
    opened = chosen->open(mode, palette, screen);
    if (!opened) {
        chosen->close();
        chosen = nullptr;
    }
    return opened;
}

void PresentDisplay(const ClipRect& dirty) {
    if (opened) chosen->present(dirty);
}

InputWait AwaitDisplayInput(int input_fd, int interrupt_fd, bool window_enter_ends_line) {
    if (!opened) return PollInput(input_fd, interrupt_fd);
    return chosen->await_input(input_fd, interrupt_fd, window_enter_ends_line);
}

void CloseDisplay() {
    if (chosen != nullptr) chosen->close();
    chosen = nullptr;
    opened = false;
}

}  // namespace

const Display SessionDisplay = {DetectDisplay, OpenDisplay, PresentDisplay, AwaitDisplayInput,
                                CloseDisplay};

[[noreturn]] void EndOnLostDisplay() {
    chosen = nullptr;
    opened = false;
    ClearFailure();  // a reason noted earlier in the run is not why it ends
    ReportFailure("the display connection was lost");
    std::exit(255);
}

[[noreturn]] void EndOnInterruptedStart() {
    chosen = nullptr;
    opened = false;
    std::exit(255);
}

}  // namespace graphics

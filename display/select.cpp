// SPDX-License-Identifier: MIT
// The display of the session: picks the back end whose display the
// environment names and forwards the graphics layer's display calls to it.
#include "graphics/display.h"

#include <cstdio>
#include <cstdlib>

#include "display/backend.h"
#include "graphics/failure.h"

namespace graphics {

// The back ends this program is built with (display/<system>/).
extern const Backend SdlX11Backend;
extern const Backend SdlWaylandBackend;
extern const Backend ConsoleBackend;

namespace {

// In the order they are tried. The console is tried only when no display
// server is named: taking the console from under a session would be wrong.
const Backend* const Servers[] = {&SdlX11Backend, &SdlWaylandBackend};
const Backend* const Console = &ConsoleBackend;

const Backend* chosen = nullptr;
bool opened = false;

}  // namespace

const char* DetectDisplay() {
    if (chosen != nullptr) chosen->close();
    chosen = nullptr;
    opened = false;
    for (const Backend* backend : Servers) {
        if (!backend->named()) continue;
        if (!backend->detect()) return nullptr;
        chosen = backend;
        return "VGA";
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
    if (!opened) return PollInput(input_fd, interrupt_fd, -1);
    return chosen->await_input(input_fd, interrupt_fd, window_enter_ends_line);
}

void CloseDisplay() {
    if (chosen != nullptr) chosen->close();
    chosen = nullptr;
    opened = false;
}

[[noreturn]] void EndOnLostDisplay() {
    chosen = nullptr;
    opened = false;
    NoteFailure("the display connection was lost");
    ReportFailure("the display connection was lost");
    std::exit(255);
}

}  // namespace graphics

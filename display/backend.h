// SPDX-License-Identifier: MIT
// One display system's back end: a few entry points that show the in-memory
// screen full screen and wait for input beside it. Each system (X11, Wayland,
// the Linux console) has one, in a folder of its own, on that system's own
// client library. The graphics layer never sees them: display/select.cpp
// fills the table of graphics/display.h (display/session.h) by picking the
// back end for the session and forwarding to it.
//
// Rules every back end keeps:
// - Errors are values. Nothing here prints, except through NoteFailure (the
//   reason InitGraph's failure reports) and EndOnLostDisplay; nothing exits
//   the process but EndOnLostDisplay and EndOnInterruptedStart.
// - Pixels: the screen (8-bit indexed, the mode's size) is shown through the
//   palette, scaled by the largest whole factor that fits the display's
//   device pixels, centred on black (display/paint.h).
// - What was taken from the system (a mode, a terminal setting) is given back
//   by close, and on every way out that runs code; nothing is taken that a
//   killed process could not give back.
#pragma once

#include "graphics/driver_file.h"
#include "graphics/input_wait.h"
#include "graphics/raster.h"

namespace graphics {

struct Backend {
    // For messages: "X11", "Wayland", "console".
    const char* name;

    // Whether the environment names a display of this system at all
    // (DISPLAY; WAYLAND_DISPLAY or WAYLAND_SOCKET; the console: always).
    bool (*named)();

    // Reaches the display (connects, or opens the device) and keeps what it
    // reached for open. False when it cannot, with the reason noted
    // (NoteFailure) and nothing left open.
    bool (*detect)();

    // Shows `screen` (the mode's size) full screen through `palette` (the
    // mode's colours) and paints it, or (X11) has it painted at the window's
    // first Expose. False when it cannot: the reason
    // is noted and the display is left as it was. `screen` stays valid, and
    // at the same address, until close.
    bool (*open)(const DriverMode& mode, const Rgb* palette, const Surface& screen);

    // Shows the pixels of the screen inside `dirty` (inclusive bounds).
    void (*present)(const ClipRect& dirty);

    // Blocks, using no CPU, until the input or the interrupt descriptor is
    // readable or the user acts in the window (graphics/input_wait.h), while
    // repainting what the display asks for (exposed, resized). A lost
    // connection ends the run through EndOnLostDisplay.
    InputWait (*await_input)(int input_fd, int interrupt_fd, bool window_enter_ends_line);

    // Closes the window and gives the display back as it was before open (or
    // releases what detect reached, when open never ran). Safe to call twice.
    void (*close)();
};

// Ends the run when the display is gone (the server ended, the connection
// was killed, the window destroyed, the device removed): "morph: the display
// connection was lost" on standard error, nothing on standard output, exit
// status 255 through the normal exit. The back end must have forgotten its
// connection first, so that no exit handler calls into it.
[[noreturn]] void EndOnLostDisplay();

// Ends the run when an end request comes while detect or open wait on the
// display (StartInterruptFd, graphics/input_wait.h): status 255, nothing
// written, as an interrupt ends it. The back end must have forgotten its
// connection first, as for EndOnLostDisplay.
[[noreturn]] void EndOnInterruptedStart();

}  // namespace graphics

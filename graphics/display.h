// SPDX-License-Identifier: MIT
// The display the layer shows its screen on: a table of entry points that
// the program hands the layer before InitGraph. The layer knows no windowing
// library and links none; display/ offers the session's table.
#pragma once

#include "graphics/driver_file.h"
#include "graphics/input_wait.h"
#include "graphics/raster.h"

namespace graphics {

struct Display {
    // Name of the driver for the display that can be reached, or nullptr when
    // none can. Answers quickly even when the display is unreachable or dead.
    const char* (*detect)();

    // Opens the full-screen window showing `screen` (the mode's size) through
    // `palette`. False when it cannot; the display is then left as it was.
    bool (*open)(const DriverMode& mode, const Rgb* palette, const Surface& screen);

    // Shows the pixels of the screen inside `dirty` (inclusive bounds).
    void (*present)(const ClipRect& dirty);

    // AwaitInput for an open display: also repaints when the window is
    // exposed or resized while it waits. After Interrupt the caller ends the
    // run: on a display server the window is then left for the server to
    // free, so that the exit makes no call into a display that may have
    // stopped answering. When the connection is lost (the server ended, the
    // window destroyed) it ends the run itself: status 255 and one line on
    // standard error.
    InputWait (*await_input)(int input_fd, int interrupt_fd, bool window_enter_ends_line);

    // Closes the window and gives the display back as it was before open (or
    // releases what detect reached).
    void (*close)();
};

// The display that InitGraph detects and opens from now on; call it while
// graphics is off. Without one (nullptr, as at the start) InitGraph finds no
// display and fails with NoDisplay.
void UseDisplay(const Display* display);

}  // namespace graphics

// SPDX-License-Identifier: MIT
// The display back end: shows the in-memory screen full screen on a real
// display. Only this module knows the windowing library; the drawing code
// never sees it.
#pragma once

#include "graphics/driver_file.h"
#include "graphics/input_wait.h"
#include "graphics/raster.h"

namespace graphics {

// Name of the driver for the display that can be reached, or nullptr when
// none can. Answers quickly even when the display is unreachable or dead.
const char* DetectDisplay();

// Opens the full-screen window showing `screen` (the mode's size) through
// `palette`. False when it cannot; the display is then left as it was.
bool OpenDisplay(const DriverMode& mode, const Rgb* palette, const Surface& screen);

// Shows the pixels of the screen inside `dirty` (inclusive bounds).
void PresentDisplay(const ClipRect& dirty);

// AwaitInput for an open display: also repaints when the window is exposed
// or resized while it waits. After Interrupt the caller ends the run: on a
// display server the window is then left for the server to free, so that
// the exit makes no call into a display that may have stopped answering.
// When the connection is lost (the server ended, the window destroyed) it
// ends the run itself: status 255 and one line on standard error.
InputWait AwaitDisplayInput(int input_fd, int interrupt_fd, bool window_enter_ends_line);

// Closes the window and gives the display back as it was before OpenDisplay.
void CloseDisplay();

}  // namespace graphics

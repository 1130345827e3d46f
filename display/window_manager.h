// SPDX-License-Identifier: MIT
// Whether a window manager looks after the windows of an X display.
#pragma once

#include <SDL.h>

namespace graphics {

// True when an EWMH window manager runs on the X display of `window` (the
// root window's _NET_SUPPORTING_WM_CHECK names a live window that names
// itself). False on any other display, or when that cannot be found out.
bool X11WindowManagerRuns(SDL_Window* window);

}  // namespace graphics

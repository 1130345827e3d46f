// SPDX-License-Identifier: MIT
// The display of the session, for the graphics layer (graphics/display.h):
// the back end whose display the environment names, Wayland or X11, else
// the Linux console (display/select.cpp). A program that shows the screen
// hands it over with graphics::UseDisplay(&graphics::SessionDisplay) before
// InitGraph.
#pragma once

#include "graphics/display.h"

namespace graphics {

extern const Display SessionDisplay;

}  // namespace graphics

// SPDX-License-Identifier: MIT
// The colours the pictures are written in: the palette of the driver file
// the program ships (data/VGA.BGI), built into the tool, so that a picture
// shows each index in the colour the program's screen shows it.
#pragma once

#include <array>

#include "graphics/driver_file.h"

// The 16 colours a picture may use, index 0 first.
using Palette = std::array<graphics::Rgb, 16>;

// The built-in driver file's first 16 colours. False when that file does not
// parse or has fewer than 16 (the build then ships a broken file).
bool DriverPalette(Palette& palette);

// SPDX-License-Identifier: MIT
// The program's icon: frame 1 (the truck), cropped to what it draws and
// fitted into a square, in the screen's own colours on its black. The menu
// icons (morph-frames --icon) and the window icon the display back ends set
// (the generated window_icon.h) both come from here.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/palette.h"
#include "tools/png_io.h"

// The frame's lit pixels (any index but 0), cropped to their bounds and
// fitted into size x size, centred, square pixels kept. Shrunk, an icon
// pixel takes the first lit pixel of the screen pixels it covers, so that a
// one-pixel line stays visible at any size; grown, each screen pixel becomes
// a block of the largest whole factor that fits, crisp as the program shows
// it. A frame with nothing lit gives an all-black square. size >= 1.
IndexedImage FrameIcon(const IndexedImage& frame, int size);

// Frame 1 as the program draws it on its 640 x 480 screen, made into the
// icon. Opens and closes graphics in memory.
IndexedImage TruckIcon(int size);

// The icon's pixels as 0xAARRGGBB, opaque, rows top to bottom.
std::vector<std::uint32_t> IconArgb(const IndexedImage& icon, const Palette& palette);

// SPDX-License-Identifier: MIT
// The seven frames side by side, cropped to the figure, numbered.
#pragma once

#include "tools/png_io.h"

// The part of the 640 x 480 screen that holds the figure (x 40 to 288,
// y 180 to 288) with a margin of 8 pixels, inclusive bounds.
inline constexpr int SheetCropLeft = 32;
inline constexpr int SheetCropTop = 172;
inline constexpr int SheetCropRight = 296;
inline constexpr int SheetCropBottom = 296;

// Four frames in the first row, three in the second, each framed in dark grey
// with its number under it in white. `frames` holds frames 1 to 7.
IndexedImage ContactSheet(const IndexedImage (&frames)[7]);

// SPDX-License-Identifier: MIT
// A slow reference for the rasterizers of graphics/raster.h: the same
// contracts and the same pixels, by the plainest means (the whole curve
// walked for every question, an inside test for every pixel of the box).
// For tests and fuzzing only.
#pragma once

#include <cstdint>

#include "graphics/raster.h"

namespace graphics::reference {

void RasterLine(const Surface& surface, const ClipRect& clip, int x1, int y1, int x2, int y2,
                std::uint8_t colour);

ArcEnds EllipseArcEnds(int cx, int cy, unsigned start, unsigned end, unsigned rx, unsigned ry);

ArcEnds RasterEllipseArc(const Surface& surface, const ClipRect& clip, int cx, int cy,
                         unsigned start, unsigned end, unsigned rx, unsigned ry,
                         std::uint8_t colour);

void RasterSectorFill(const Surface& surface, const ClipRect& clip, int cx, int cy, unsigned start,
                      unsigned end, unsigned rx, unsigned ry, const ArcEnds& ends,
                      const FillPattern& pattern, std::uint8_t colour);

// The whole of Sector: the fill, then the arc and the two radii over it.
ArcEnds RasterSector(const Surface& surface, const ClipRect& clip, int cx, int cy, unsigned start,
                     unsigned end, unsigned rx, unsigned ry, const FillPattern& pattern,
                     std::uint8_t fill_colour, std::uint8_t colour);

}  // namespace graphics::reference

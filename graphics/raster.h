// SPDX-License-Identifier: MIT
// Rasterizers for the drawing operations, on an 8-bit indexed surface.
// Integer only. Every function clips to the rectangle it is given, which must
// lie inside the surface; shapes clipped away entirely draw nothing.
#pragma once

#include <cstdint>

namespace graphics {

struct Surface {
    std::uint8_t* pixels;  // width * height bytes, row after row
    int width;
    int height;
};

// Inclusive pixel bounds.
struct ClipRect {
    int left;
    int top;
    int right;
    int bottom;
};

// An 8 x 8 fill pattern: bit 7 of row[y % 8] is the leftmost pixel of x % 8.
struct FillPattern {
    std::uint8_t row[8];
};

// The fill patterns by number, as SetFillStyle takes them.
inline constexpr FillPattern FillPatterns[12] = {
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // empty: background colour
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // solid
    {{0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}},  // horizontal lines
    {{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}},  // light slashes
    {{0x03, 0x06, 0x0C, 0x18, 0x30, 0x60, 0xC0, 0x81}},  // slashes
    {{0xC0, 0x60, 0x30, 0x18, 0x0C, 0x06, 0x03, 0x81}},  // back slashes
    {{0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}},  // light back slashes
    {{0xFF, 0x88, 0x88, 0x88, 0xFF, 0x88, 0x88, 0x88}},  // hatch
    {{0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}},  // cross hatch
    {{0xCC, 0x33, 0xCC, 0x33, 0xCC, 0x33, 0xCC, 0x33}},  // interleaved
    {{0x80, 0x00, 0x08, 0x00, 0x80, 0x00, 0x08, 0x00}},  // wide dots
    {{0x88, 0x00, 0x22, 0x00, 0x88, 0x00, 0x22, 0x00}},  // close dots
};

// The arc's two end pixels, absolute, in drawing order.
struct ArcEnds {
    int start_x;
    int start_y;
    int end_x;
    int end_y;
};

// Line from (x1, y1) to (x2, y2): both ends lit, one pixel per step along the
// major axis, the same pixels whichever end comes first.
void RasterLine(const Surface& surface, const ClipRect& clip, int x1, int y1, int x2, int y2,
                std::uint8_t colour);

// Where the arc of Ellipse would start and end: the ellipse pixels nearest the
// true end points.
ArcEnds EllipseArcEnds(int cx, int cy, unsigned start, unsigned end, unsigned rx, unsigned ry);

// Arc of the ellipse with radii rx, ry about (cx, cy), counter-clockwise from
// `start` to `end` degrees; through 0 when end < start, whole when the sweep
// reaches 360. Returns its end pixels.
ArcEnds RasterEllipseArc(const Surface& surface, const ClipRect& clip, int cx, int cy,
                         unsigned start, unsigned end, unsigned rx, unsigned ry,
                         std::uint8_t colour);

// RasterEllipseArc's pixels alone, for callers that need no end points: a
// whole ellipse then costs no search for them.
void RasterEllipse(const Surface& surface, const ClipRect& clip, int cx, int cy, unsigned start,
                   unsigned end, unsigned rx, unsigned ry, std::uint8_t colour);

// Paints the interior of the slice bounded by that arc and the two radii from
// (cx, cy) to `ends`: pixels strictly inside both the true ellipse and the
// wedge. Set bits of the pattern take `colour`, clear bits colour 0. The
// outline itself is left for the caller to draw over it.
void RasterSectorFill(const Surface& surface, const ClipRect& clip, int cx, int cy, unsigned start,
                      unsigned end, unsigned rx, unsigned ry, const ArcEnds& ends,
                      const FillPattern& pattern, std::uint8_t colour);

// The whole of Sector: the interior filled as RasterSectorFill does, then
// the arc and the two radii from (cx, cy) to its ends drawn over it in
// `colour`. Returns the arc's end pixels.
ArcEnds RasterSector(const Surface& surface, const ClipRect& clip, int cx, int cy, unsigned start,
                     unsigned end, unsigned rx, unsigned ry, const FillPattern& pattern,
                     std::uint8_t fill_colour, std::uint8_t colour);

}  // namespace graphics

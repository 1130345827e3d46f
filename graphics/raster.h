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

// Paints the interior of the slice bounded by that arc and the two radii from
// (cx, cy) to `ends`: pixels strictly inside both the true ellipse and the
// wedge. Set bits of the pattern take `colour`, clear bits colour 0. The
// outline itself is left for the caller to draw over it.
void RasterSectorFill(const Surface& surface, const ClipRect& clip, int cx, int cy, unsigned start,
                      unsigned end, unsigned rx, unsigned ry, const ArcEnds& ends,
                      const FillPattern& pattern, std::uint8_t colour);

}  // namespace graphics

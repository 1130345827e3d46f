// SPDX-License-Identifier: MIT
// The rasterizers as first written: walk everything, test every pixel. Slow
// and plainly right; the fast ones in graphics/ must light the same pixels.
#include "tests/support/reference_raster.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <utility>

namespace graphics::reference {

namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

// Floor of a / b for b > 0 and any sign of a.
i64 FloorDiv(i64 a, i64 b) {
    i64 q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
}

i64 CeilDiv(i64 a, i64 b) { return -FloorDiv(-a, b); }

bool Inside(const ClipRect& clip, i64 x, i64 y) {
    return x >= clip.left && x <= clip.right && y >= clip.top && y <= clip.bottom;
}

void Plot(const Surface& surface, const ClipRect& clip, i64 x, i64 y, std::uint8_t colour) {
    if (Inside(clip, x, y)) {
        surface.pixels[static_cast<std::size_t>(y * surface.width + x)] = colour;
    }
}

// Degrees as sweep arithmetic: the arc covers start .. start + sweep, with
// sweep in 0 ..= 360.
struct Sweep {
    unsigned start;  // 0 .. 359
    unsigned sweep;  // 0 .. 360
};

Sweep MakeSweep(unsigned start, unsigned end) {
    if (end >= start) {
        return {start % 360, end - start >= 360 ? 360u : end - start};
    }
    // An end below the start runs on through 0.
    unsigned s = start % 360;
    unsigned e = end % 360;
    unsigned sweep = (e + 360 - s) % 360;
    return {s, sweep == 0 ? 360u : sweep};
}

bool SweepContains(const Sweep& sw, unsigned angle) {
    return (angle + 360 - sw.start) % 360 <= sw.sweep;
}

double Radians(unsigned degrees) {
    return static_cast<double>(degrees % 360) * (std::numbers::pi / 180.0);
}

// Visits the first quadrant of the ellipse (rx, ry > 0) from (0, ry) to
// (rx, 0), in mathematical orientation (y up), with the integer midpoint
// method. Each step moves x up or y down or both, so x - y strictly grows.
template <class Visit>
void WalkQuadrant(i64 rx, i64 ry, Visit&& visit) {
    const i64 rx2 = rx * rx;
    const i64 ry2 = ry * ry;
    i64 x = 0;
    i64 y = ry;
    i64 px = 0;            // 2 ry^2 x
    i64 py = 2 * rx2 * y;  // 2 rx^2 y
    // Region 1, slope above -1: x steps every pixel. d = 4 F(x + 1, y - 1/2).
    i64 d = 4 * ry2 - 4 * rx2 * ry + rx2;
    while (px < py) {
        visit(x, y);
        ++x;
        px += 2 * ry2;
        if (d < 0) {
            d += 4 * (px + ry2);
        } else {
            --y;
            py -= 2 * rx2;
            d += 4 * (px - py + ry2);
        }
    }
    // Region 2: y steps every pixel. d = 4 F(x + 1/2, y - 1). The terms can
    // exceed 64 bits for the largest radii while their sum does not, so it is
    // formed in wrapping unsigned arithmetic.
    {
        const u64 ux = static_cast<u64>(x), uy = static_cast<u64>(y);
        const u64 urx2 = static_cast<u64>(rx2), ury2 = static_cast<u64>(ry2);
        const u64 t =
            (2 * ux + 1) * (2 * ux + 1) * ury2 + 4 * urx2 * (uy - 1) * (uy - 1) - 4 * urx2 * ury2;
        d = static_cast<i64>(t);
    }
    while (y > 0) {
        visit(x, y);
        --y;
        py -= 2 * rx2;
        if (d > 0) {
            d += 4 * (rx2 - py);
        } else {
            ++x;
            px += 2 * ry2;
            d += 4 * (px - py + rx2);
        }
    }
    // Thin ellipses reach y = 0 before x = rx; the rest of the tip lies on
    // the axis.
    for (; x <= rx; ++x) visit(x, i64{0});
}

// Position of an ellipse pixel in counter-clockwise order from angle 0:
// quadrant * (rx + ry + 1) + rank within the quadrant. (x, y) are the
// first-quadrant values the pixel was mirrored from. Axis pixels belong to
// one quadrant only: q0 and q2 own those with y = 0, q1 and q3 those with x = 0.
struct EllipsePixel {
    i64 dx;  // offset from the centre, screen orientation
    i64 dy;
    i64 pos;
};

template <class Visit>
void WalkEllipse(i64 rx, i64 ry, Visit&& visit) {
    const i64 span = rx + ry + 1;
    WalkQuadrant(rx, ry, [&](i64 x, i64 y) {
        const i64 k = x - y;  // grows from -ry to rx along the walk
        if (x > 0) visit(EllipsePixel{x, -y, 0 * span + (rx - k)});
        if (y > 0) visit(EllipsePixel{-x, -y, 1 * span + (k + ry)});
        if (x > 0) visit(EllipsePixel{-x, y, 2 * span + (rx - k)});
        if (y > 0) visit(EllipsePixel{x, y, 3 * span + (k + ry)});
    });
}

struct Nearest {
    double best = std::numeric_limits<double>::infinity();
    i64 dx = 0;
    i64 dy = 0;
    i64 pos = 0;

    void Offer(const EllipsePixel& p, double tx, double ty) {
        const double ex = static_cast<double>(p.dx) - tx;
        const double ey = static_cast<double>(p.dy) - ty;
        const double dist = ex * ex + ey * ey;
        if (dist < best || (dist == best && p.pos < pos)) {
            best = dist;
            dx = p.dx;
            dy = p.dy;
            pos = p.pos;
        }
    }
};

struct ArcPlan {
    ArcEnds ends;
    i64 from;    // first position drawn
    i64 length;  // positions drawn after `from`, counter-clockwise
    bool full;
    i64 cycle;  // number of positions round the whole ellipse
};

// Where an arc of a proper ellipse (rx, ry > 0) starts, ends, and which
// positions it covers.
ArcPlan PlanArc(int cx, int cy, const Sweep& sw, i64 rx, i64 ry) {
    const double s = Radians(sw.start);
    const double e = Radians(sw.start + sw.sweep);
    // True end points, screen orientation.
    const double sx = static_cast<double>(rx) * std::cos(s),
                 sy = -static_cast<double>(ry) * std::sin(s);
    const double ex = static_cast<double>(rx) * std::cos(e),
                 ey = -static_cast<double>(ry) * std::sin(e);
    Nearest first, last;
    WalkEllipse(rx, ry, [&](const EllipsePixel& p) {
        first.Offer(p, sx, sy);
        last.Offer(p, ex, ey);
    });
    ArcPlan plan{};
    plan.cycle = 4 * (rx + ry + 1);
    plan.ends = {cx + static_cast<int>(first.dx), cy + static_cast<int>(first.dy),
                 cx + static_cast<int>(last.dx), cy + static_cast<int>(last.dy)};
    const i64 ccw = ((last.pos - first.pos) % plan.cycle + plan.cycle) % plan.cycle;
    plan.full = sw.sweep >= 360;
    plan.from = first.pos;
    plan.length = ccw;
    if (!plan.full) {
        if (sw.sweep >= 270 && ccw < plan.cycle / 2) {
            // A nearly whole arc on a tiny ellipse whose ends share a pixel.
            plan.full = true;
        } else if (sw.sweep <= 90 && ccw > plan.cycle / 2) {
            // A tiny arc whose nearest end pixels came out in reverse order.
            plan.from = last.pos;
            plan.length = plan.cycle - ccw;
        }
    }
    return plan;
}

// Arc of an ellipse with a zero radius: a segment along the other axis, or a point.
ArcEnds DegenerateArc(const Surface* surface, const ClipRect* clip, int cx, int cy, const Sweep& sw,
                      i64 rx, i64 ry, std::uint8_t colour) {
    const unsigned e = sw.start + sw.sweep;
    auto x_at = [&](unsigned a) {
        return static_cast<i64>(std::lround(static_cast<double>(rx) * std::cos(Radians(a))));
    };
    auto y_at = [&](unsigned a) {
        return -static_cast<i64>(std::lround(static_cast<double>(ry) * std::sin(Radians(a))));
    };
    const ArcEnds ends{cx + static_cast<int>(x_at(sw.start)), cy + static_cast<int>(y_at(sw.start)),
                       cx + static_cast<int>(x_at(e)), cy + static_cast<int>(y_at(e))};
    if (surface == nullptr) return ends;
    // The covered range along the segment: its ends, widened to an extreme
    // where the arc passes the angle that reaches it.
    i64 lo_x = std::min(ends.start_x, ends.end_x) - cx,
        hi_x = std::max(ends.start_x, ends.end_x) - cx;
    i64 lo_y = std::min(ends.start_y, ends.end_y) - cy,
        hi_y = std::max(ends.start_y, ends.end_y) - cy;
    if (SweepContains(sw, 0)) hi_x = rx;
    if (SweepContains(sw, 180)) lo_x = -rx;
    if (SweepContains(sw, 90)) lo_y = -ry;
    if (SweepContains(sw, 270)) hi_y = ry;
    reference::RasterLine(*surface, *clip, static_cast<int>(cx + lo_x), static_cast<int>(cy + lo_y),
                          static_cast<int>(cx + hi_x), static_cast<int>(cy + hi_y), colour);
    return ends;
}

}  // namespace

void RasterLine(const Surface& surface, const ClipRect& clip, int x1, int y1, int x2, int y2,
                std::uint8_t colour) {
    const bool x_major = std::abs(x2 - x1) >= std::abs(y2 - y1);
    // Walk from the end with the smaller major coordinate, so that the pixels
    // depend on the two points only, not on their order.
    if (x_major ? x1 > x2 : y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // a: major axis, b: minor axis.
    const i64 a0 = x_major ? x1 : y1;
    const i64 b0 = x_major ? y1 : x1;
    const i64 da = x_major ? x2 - x1 : y2 - y1;  // >= 0
    const i64 db_signed = x_major ? y2 - y1 : x2 - x1;
    const i64 db = db_signed < 0 ? -db_signed : db_signed;
    const i64 sb = db_signed < 0 ? -1 : 1;
    const i64 a_min = x_major ? clip.left : clip.top, a_max = x_major ? clip.right : clip.bottom;
    const i64 b_min = x_major ? clip.top : clip.left, b_max = x_major ? clip.bottom : clip.right;

    if (da == 0) {
        Plot(surface, clip, x1, y1, colour);
        return;
    }
    // Step i (0 ..= da) lights a0 + i on the major axis and b0 + sb * off(i)
    // on the minor, off(i) = floor((2 i db + da) / (2 da)): the nearest pixel,
    // halves rounded away from the start. Clip the range of i once, here.
    i64 lo = std::max<i64>(0, a_min - a0);
    i64 hi = std::min<i64>(da, a_max - a0);
    if (db == 0) {
        if (b0 < b_min || b0 > b_max) return;
    } else {
        const i64 off_lo = sb > 0 ? b_min - b0 : b0 - b_max;
        const i64 off_hi = sb > 0 ? b_max - b0 : b0 - b_min;
        lo = std::max(lo, CeilDiv(2 * da * off_lo - da, 2 * db));
        hi = std::min(hi, FloorDiv(2 * da * (off_hi + 1) - da - 1, 2 * db));
    }
    if (lo > hi) return;

    const i64 num = 2 * lo * db + da;
    const i64 off = num / (2 * da);
    i64 rem = num - off * 2 * da;
    const i64 width = surface.width;
    const i64 major_step = x_major ? 1 : width;
    const i64 minor_step = x_major ? sb * width : sb;
    i64 index = x_major ? (b0 + sb * off) * width + (a0 + lo) : (a0 + lo) * width + (b0 + sb * off);
    for (i64 i = lo; i <= hi; ++i) {
        surface.pixels[static_cast<std::size_t>(index)] = colour;
        index += major_step;
        rem += 2 * db;
        if (rem >= 2 * da) {
            rem -= 2 * da;
            index += minor_step;
        }
    }
}

ArcEnds EllipseArcEnds(int cx, int cy, unsigned start, unsigned end, unsigned rx, unsigned ry) {
    const Sweep sw = MakeSweep(start, end);
    if (rx == 0 || ry == 0) return DegenerateArc(nullptr, nullptr, cx, cy, sw, rx, ry, 0);
    return PlanArc(cx, cy, sw, rx, ry).ends;
}

ArcEnds RasterEllipseArc(const Surface& surface, const ClipRect& clip, int cx, int cy,
                         unsigned start, unsigned end, unsigned rx, unsigned ry,
                         std::uint8_t colour) {
    const Sweep sw = MakeSweep(start, end);
    if (rx == 0 || ry == 0) return DegenerateArc(&surface, &clip, cx, cy, sw, rx, ry, colour);
    const ArcPlan plan = PlanArc(cx, cy, sw, rx, ry);
    WalkEllipse(rx, ry, [&](const EllipsePixel& p) {
        const i64 along = ((p.pos - plan.from) % plan.cycle + plan.cycle) % plan.cycle;
        if (plan.full || along <= plan.length) Plot(surface, clip, cx + p.dx, cy + p.dy, colour);
    });
    return plan.ends;
}

void RasterSectorFill(const Surface& surface, const ClipRect& clip, int cx, int cy, unsigned start,
                      unsigned end, unsigned rx, unsigned ry, const ArcEnds& ends,
                      const FillPattern& pattern, std::uint8_t colour) {
    if (rx == 0 || ry == 0) return;  // no interior
    const Sweep sw = MakeSweep(start, end);
    // Radius directions in mathematical orientation (y up).
    const i64 ax = ends.start_x - cx, ay = cy - ends.start_y;
    const i64 bx = ends.end_x - cx, by = cy - ends.end_y;
    const i64 cross_ab = ax * by - ay * bx;
    const i64 dot_ab = ax * bx + ay * by;
    auto in_wedge = [&](i64 px, i64 py) {
        const i64 c_ap = ax * py - ay * px;  // > 0: p lies counter-clockwise of A
        const i64 c_pb = px * by - py * bx;  // > 0: p lies clockwise of B
        if (cross_ab > 0) return c_ap > 0 && c_pb > 0;
        if (cross_ab < 0) return !(c_ap <= 0 && c_pb <= 0);
        if (dot_ab < 0) return c_ap > 0;  // a half ellipse
        // Both radii point the same way: a whole ellipse less that radius, or nothing.
        return sw.sweep >= 180 && !(c_ap == 0 && ax * px + ay * py >= 0);
    };
    const u64 urx2 = u64{rx} * rx, ury2 = u64{ry} * ry, limit = urx2 * ury2;
    const i64 top = std::max<i64>(clip.top, i64{cy} - ry),
              bottom = std::min<i64>(clip.bottom, i64{cy} + ry);
    const i64 left = std::max<i64>(clip.left, i64{cx} - rx),
              right = std::min<i64>(clip.right, i64{cx} + rx);
    for (i64 y = top; y <= bottom; ++y) {
        const i64 py = cy - y;
        const u64 row_term = static_cast<u64>(py * py) * urx2;
        if (row_term >= limit) continue;
        const std::uint8_t bits = pattern.row[y & 7];
        std::uint8_t* row = surface.pixels + y * surface.width;
        for (i64 x = left; x <= right; ++x) {
            const i64 px = x - cx;
            // Strictly inside: px^2 ry^2 + py^2 rx^2 < rx^2 ry^2, without overflow.
            if (static_cast<u64>(px * px) * ury2 >= limit - row_term) continue;
            if (!in_wedge(px, py)) continue;
            row[x] = ((bits >> (7 - (x & 7))) & 1) ? colour : 0;
        }
    }
}

ArcEnds RasterSector(const Surface& surface, const ClipRect& clip, int cx, int cy, unsigned start,
                     unsigned end, unsigned rx, unsigned ry, const FillPattern& pattern,
                     std::uint8_t fill_colour, std::uint8_t colour) {
    const ArcEnds ends = reference::EllipseArcEnds(cx, cy, start, end, rx, ry);
    reference::RasterSectorFill(surface, clip, cx, cy, start, end, rx, ry, ends, pattern,
                                fill_colour);
    reference::RasterEllipseArc(surface, clip, cx, cy, start, end, rx, ry, colour);
    reference::RasterLine(surface, clip, cx, cy, ends.start_x, ends.start_y, colour);
    reference::RasterLine(surface, clip, cx, cy, ends.end_x, ends.end_y, colour);
    return ends;
}

}  // namespace graphics::reference

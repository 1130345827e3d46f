// SPDX-License-Identifier: MIT
// Lines by an exact integer error term; ellipses by the integer midpoint walk
// of one quadrant, mirrored four ways; sector fills row by row. Each shape is
// clipped once, at its entry, and costs what can show of it, not its size.
#include "graphics/raster.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

namespace graphics {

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

// Degrees as sweep arithmetic: the arc covers start .. start + sweep, with
// sweep in 0 ..= 360.
struct Sweep {
    unsigned start;  // 0 .. 359
    unsigned sweep;  // 0 .. 360
};

Sweep MakeSweep(unsigned start, unsigned end) {
    if (end >= start) return {start % 360, end - start >= 360 ? 360u : end - start};
    // An end below the start runs on through 0.
    const unsigned s = start % 360, sweep = (end % 360 + 360 - s) % 360;
    return {s, sweep == 0 ? 360u : sweep};
}

bool SweepContains(const Sweep& sw, unsigned angle) {
    return (angle + 360 - sw.start) % 360 <= sw.sweep;
}

double Radians(unsigned degrees) {
    return static_cast<double>(degrees % 360) * (std::numbers::pi / 180.0);
}

// ------------------------------------------------------------ the quadrant
//
// The first quadrant of the ellipse (rx, ry > 0) from (0, ry) to (rx, 0), in
// mathematical orientation (y up), by the integer midpoint method: region 1
// (slope above -1) steps x every pixel, region 2 steps y every pixel, and a
// thin ellipse that reaches y = 0 early ends on the axis up to x = rx. Every
// step moves x up or y down or both, so x, -y and x - y all grow along it.

struct QPixel {
    i64 x;
    i64 y;
};

// A box of the quadrant: first-quadrant x and y, and the rank k = x - y.
// Along the walk Reached turns true once and Passed turns true once, later:
// the pixels inside the box are one run of the walk.
struct QBox {
    i64 x0, x1;
    i64 y0, y1;
    i64 k0, k1;

    bool Empty() const { return x0 > x1 || y0 > y1 || k0 > k1; }
    bool Reached(i64 x, i64 y) const { return x >= x0 && y <= y1 && x - y >= k0; }
    bool Passed(i64 x, i64 y) const { return x > x1 || y < y0 || x - y > k1; }
};

struct WalkState {
    i64 x, y;
    i64 d;       // region 1: 4 F(x + 1, y - 1/2); region 2: 4 F(x + 1/2, y - 1)
    i64 px, py;  // 2 ry^2 x, 2 rx^2 y
    int region;  // 1, 2, 3 (the axis tail), 4 (done)
};

// A quadrant short enough is stepped from its start to the box; a longer one
// is entered through closed forms: each column's pixel in region 1 and each
// row's in region 2, exact where the walk keeps to them, and between them the
// stretch round the slope -1 point, walked once with every 64th pixel kept.
constexpr i64 SteppedLength = 512;
constexpr i64 CheckpointEvery = 64;

// The radii and the walk's steps, apart from the rest of the quadrant so that
// a visit can copy them, with the box and the state, into locals whose address
// is never taken: each pixel stored, which may alias anything, would
// otherwise make every step load them again.
struct Curve {
    i64 rx, ry, rx2, ry2;

    // Both next values of d are formed from the last and one is picked: each
    // d then waits on the last one's sign alone.
    void Step1(WalkState& s) const {
        ++s.x;
        s.px += 2 * ry2;
        const i64 stay = s.d + 4 * (s.px + ry2);
        const i64 down = s.d + 4 * (s.px + ry2 - s.py + 2 * rx2);
        const bool step = s.d >= 0;
        s.d = step ? down : stay;
        s.y -= step;
        s.py -= step ? 2 * rx2 : 0;
        if (s.px >= s.py) {
            s.d = D2(s.x, s.y);
            s.region = s.y > 0 ? 2 : s.x > rx ? 4 : 3;
        }
    }
    void Step2(WalkState& s) const {
        --s.y;
        s.py -= 2 * rx2;
        const i64 stay = s.d + 4 * (rx2 - s.py);
        const i64 right = s.d + 4 * (rx2 - s.py + s.px + 2 * ry2);
        const bool step = s.d <= 0;
        s.d = step ? right : stay;
        s.x += step;
        s.px += step ? 2 * ry2 : 0;
        if (s.y == 0) s.region = s.x > rx ? 4 : 3;
    }
    void Step3(WalkState& s) const {  // the axis tail
        if (++s.x > rx) s.region = 4;
    }
    void Step(WalkState& s) const {
        if (s.region == 1) return Step1(s);
        if (s.region == 2) return Step2(s);
        Step3(s);  // never called when done
    }

    static u64 U(i64 v) { return static_cast<u64>(v); }

    // 4 F(hx / 2, hy / 2) = ry^2 hx^2 + rx^2 hy^2 - 4 rx^2 ry^2. The terms can
    // exceed 64 bits for the largest radii while the sum, near the curve,
    // does not; so they are formed in wrapping unsigned arithmetic.
    i64 F4(i64 hx, i64 hy) const {
        return static_cast<i64>(U(ry2) * U(hx) * U(hx) + U(rx2) * U(hy) * U(hy) -
                                4 * U(rx2) * U(ry2));
    }
    i64 D1(i64 x, i64 y) const { return F4(2 * x + 2, 2 * y - 1); }
    i64 D2(i64 x, i64 y) const { return F4(2 * x + 1, 2 * y - 2); }
};

class Quadrant : Curve {
public:
    Quadrant(i64 x_radius, i64 y_radius)
        : Curve{x_radius, y_radius, x_radius * x_radius, y_radius * y_radius} {
        if (rx + ry > SteppedLength) Plan();
    }

    // Calls visit(x, y) for every walk pixel inside the box, in walk order.
    template <class Visitor>
    void Visit(const QBox& box, Visitor visit) const {
        if (box.Empty()) return;
        const WalkState entry = Enter(box);
        const Curve c = *this;
        const QBox b = box;
        const Visitor v = visit;
        WalkState s = entry;
        // A loop for each region, each with its own step.
        for (; s.region == 1 && !b.Passed(s.x, s.y); c.Step1(s)) v(s.x, s.y);
        for (; s.region == 2 && !b.Passed(s.x, s.y); c.Step2(s)) v(s.x, s.y);
        for (; s.region == 3 && !b.Passed(s.x, s.y); c.Step3(s)) v(s.x, s.y);
    }

private:
    WalkState Start() const { return At(0, ry); }

    // The state at a pixel of the walk in region 1 or 2, told apart by the
    // walk's own test.
    WalkState At(i64 x, i64 y) const {
        if (ry2 * x < rx2 * y) return {x, y, D1(x, y), 2 * ry2 * x, 2 * rx2 * y, 1};
        return {x, y, D2(x, y), 2 * ry2 * x, 2 * rx2 * y, 2};
    }

    // Region 1's pixel in column x: the lowest y whose upper midpoint
    // (x, y + 1/2) is not inside. The square root lands within a pixel; the
    // exact tests settle it.
    i64 ColumnY(i64 x) const {
        const double t = static_cast<double>(ry) * std::sqrt(static_cast<double>(rx2 - x * x)) /
                         static_cast<double>(rx);
        i64 y = std::clamp<i64>(static_cast<i64>(std::ceil(t - 0.5)), 0, ry);
        while (y < ry && F4(2 * x, 2 * y + 1) < 0) ++y;
        while (y > 0 && F4(2 * x, 2 * y - 1) >= 0) --y;
        return y;
    }

    // Region 2's pixel in row y: the highest x whose left midpoint
    // (x - 1/2, y) is not outside.
    i64 RowX(i64 y) const {
        const double t = static_cast<double>(rx) * std::sqrt(static_cast<double>(ry2 - y * y)) /
                         static_cast<double>(ry);
        i64 x = std::clamp<i64>(static_cast<i64>(std::floor(t + 0.5)), 0, rx);
        while (x < rx && F4(2 * x + 1, 2 * y) <= 0) ++x;
        while (x > 0 && F4(2 * x - 1, 2 * y) > 0) --x;
        return x;
    }

    // Region 2's walk below row c_top_: it waits at c_x_ until the closed
    // form passes it, then keeps to the closed form.
    i64 Region2X(i64 y) const { return std::max(c_x_, RowX(y)); }

    // The least n in lo ..= hi for which `test`, false and then true, holds;
    // hi when none does.
    template <class Test>
    static i64 FirstOf(i64 lo, i64 hi, Test test) {
        while (lo < hi) {
            const i64 mid = lo + (hi - lo) / 2;
            if (test(mid)) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        return lo;
    }

    // Finds the columns 0 ..= a_end_ where region 1 is its closed form, walks
    // the stretch after them, and stops where region 2 is its
    // closed form (rows c_top_ down to 1) or the walk reaches the axis.
    void Plan() {
        const double fx2 = static_cast<double>(rx2), fy2 = static_cast<double>(ry2);
        // Up to two columns before the slope -1 point each column's pixel is
        // at most one below the last, so the walk keeps to the closed form
        // while it stays in region 1 (as column 0 always is).
        const i64 hi = std::min<i64>(static_cast<i64>(fx2 / std::sqrt(fx2 + fy2)) - 2, rx);
        if (hi >= 0) {
            a_end_ = FirstOf(
                0, hi, [&](i64 x) { return x == hi || ry2 * (x + 1) >= rx2 * ColumnY(x + 1); });
        }
        WalkState s = a_end_ >= 0 ? At(a_end_, ColumnY(a_end_)) : Start();
        for (; s.region == 1 || s.region == 2; Step(s)) {
            // Where the walk is on the closed form or ahead of it (x >= RowX
            // y), and the curve is steeper than 45 degrees wherever the walk
            // can next move (2 rx^2 y < ry^2 (2 x - 1), the curve's x being
            // at least x - 1/2 there), each row's x is within one of the
            // last's: the walk waits until the closed form reaches it, then
            // keeps to it.
            if (s.region == 2 && 2 * rx2 * s.y < ry2 * (2 * s.x - 1) &&
                (s.x >= rx || F4(2 * s.x + 1, 2 * s.y) > 0)) {
                c_top_ = s.y;
                c_x_ = s.x;
                break;
            }
            if (stretch_length_++ % CheckpointEvery == 0) checkpoints_.push_back({s.x, s.y});
            stretch_last_ = {s.x, s.y};
        }
    }

    // The walk's state at its first pixel inside the box, or done.
    WalkState Enter(const QBox& box) const {
        // Only the last pixel, (rx, 0), as where an arc ends on the axis.
        if (box.k0 >= rx) return {rx, 0, 0, 0, 0, 3};
        WalkState s = Start();
        if (rx + ry <= SteppedLength || box.Reached(s.x, s.y)) {
            while (s.region != 4 && !box.Reached(s.x, s.y)) Step(s);
            return s;
        }
        if (a_end_ >= 0 && box.Reached(a_end_, ColumnY(a_end_))) {
            const i64 x = FirstOf(0, a_end_, [&](i64 c) { return box.Reached(c, ColumnY(c)); });
            return At(x, ColumnY(x));
        }
        if (stretch_length_ > 0 && box.Reached(stretch_last_.x, stretch_last_.y)) {
            // Stepped from the last checkpoint before the first one reached.
            auto reached = [&](i64 i) {
                const QPixel& p = checkpoints_[static_cast<std::size_t>(i)];
                return box.Reached(p.x, p.y);
            };
            const auto last = static_cast<i64>(checkpoints_.size()) - 1;
            i64 i = FirstOf(0, last, reached);
            if (reached(i) && i > 0) --i;
            s = At(checkpoints_[static_cast<std::size_t>(i)].x,
                   checkpoints_[static_cast<std::size_t>(i)].y);
            while (!box.Reached(s.x, s.y)) Step(s);
            return s;
        }
        if (c_top_ >= 1 && box.Reached(Region2X(1), 1)) {
            // Rows from c_top_ down.
            const i64 y = c_top_ - FirstOf(0, c_top_ - 1, [&](i64 i) {
                              return box.Reached(Region2X(c_top_ - i), c_top_ - i);
                          });
            return At(Region2X(y), y);
        }
        // The axis tail, from where the walk reaches it.
        s = c_top_ >= 1           ? At(Region2X(1), 1)
            : stretch_length_ > 0 ? At(stretch_last_.x, stretch_last_.y)
                                  : Start();
        while (s.region == 1 || s.region == 2) Step(s);
        if (s.region != 3 || box.y1 < 0) return {0, 0, 0, 0, 0, 4};
        s.x = std::max({s.x, box.x0, box.k0});
        if (s.x > rx) s.region = 4;
        return s;
    }

    i64 a_end_ = -1;
    i64 c_top_ = 0;
    i64 c_x_ = 0;
    i64 stretch_length_ = 0;
    QPixel stretch_last_{};
    std::vector<QPixel> checkpoints_;  // stretch pixels 0, 64, 128 ...
};

// ------------------------------------------------------------ the ellipse
//
// Position of an ellipse pixel in counter-clockwise order from angle 0:
// quadrant * (rx + ry + 1) + rank within the quadrant. Axis pixels belong to
// one quadrant only: q0 and q2 own those with y = 0, q1 and q3 those with
// x = 0. Mirror q puts (x, y) at (sx x, sy y) on screen (y down); its rank
// runs with k = x - y (q1, q3) or against it (q0, q2).
struct Mirror {
    int sx, sy;
    bool needs_x;  // owns pixels with x > 0 (else y > 0)
    bool rank_up;  // rank = k + ry (else rx - k)
};
constexpr Mirror Mirrors[4] = {
    {1, -1, true, false}, {-1, -1, false, true}, {-1, 1, true, false}, {1, 1, false, true}};

// The box of mirror q that lands inside [left, right] x [top, bottom]
// (offsets from the centre, screen orientation), every rank.
QBox MirrorBox(const Mirror& m, i64 rx, i64 ry, i64 left, i64 right, i64 top, i64 bottom) {
    QBox b{};
    b.x0 = std::max<i64>(m.sx > 0 ? left : -right, m.needs_x ? 1 : 0);
    b.x1 = std::min(m.sx > 0 ? right : -left, rx);
    b.y0 = std::max<i64>(m.sy > 0 ? top : -bottom, m.needs_x ? 0 : 1);
    b.y1 = std::min(m.sy > 0 ? bottom : -top, ry);
    b.k0 = -ry;
    b.k1 = rx;
    return b;
}

struct Nearest {
    double best = std::numeric_limits<double>::infinity();
    i64 dx = 0;
    i64 dy = 0;
    i64 pos = 0;
};

// Every ellipse pixel lies within a pixel or so of the true curve, so the one
// nearest a true point is within this many pixels of it on each axis.
constexpr double NearReach = 3.0;

// The ellipse pixel nearest (tx, ty), ties to the lowest position.
Nearest NearestPixel(const Quadrant& quadrant, i64 rx, i64 ry, double tx, double ty) {
    const i64 span = rx + ry + 1;
    const auto left = static_cast<i64>(std::ceil(tx - NearReach)),
               right = static_cast<i64>(std::floor(tx + NearReach));
    const auto top = static_cast<i64>(std::ceil(ty - NearReach)),
               bottom = static_cast<i64>(std::floor(ty + NearReach));
    Nearest n;
    for (int q = 0; q < 4; ++q) {
        const Mirror& m = Mirrors[q];
        quadrant.Visit(MirrorBox(m, rx, ry, left, right, top, bottom), [&](i64 x, i64 y) {
            const i64 k = x - y, dx = m.sx * x, dy = m.sy * y;
            const i64 pos = q * span + (m.rank_up ? k + ry : rx - k);
            const double ex = static_cast<double>(dx) - tx, ey = static_cast<double>(dy) - ty;
            const double dist = ex * ex + ey * ey;
            if (dist < n.best || (dist == n.best && pos < n.pos)) n = {dist, dx, dy, pos};
        });
    }
    return n;
}

// The pixel nearest the true point of the angle. A multiple of 90 degrees
// points at an axis end of the ellipse, which the walk always lights (its
// first and last pixels; checked for every pair of radii to 1200, and every
// ry to 6000 beside the widest rx): the nearest, with no search.
Nearest EndPixel(const Quadrant& quadrant, i64 rx, i64 ry, unsigned degrees) {
    const i64 span = rx + ry + 1;
    switch (degrees % 360) {
        case 0:
            return {0, rx, 0, 0};
        case 90:
            return {0, 0, -ry, span};
        case 180:
            return {0, -rx, 0, 2 * span};
        case 270:
            return {0, 0, ry, 3 * span};
        default:  // the true point, screen orientation
            return NearestPixel(quadrant, rx, ry,
                                static_cast<double>(rx) * std::cos(Radians(degrees)),
                                -static_cast<double>(ry) * std::sin(Radians(degrees)));
    }
}

struct ArcPlan {
    ArcEnds ends;
    i64 from;    // first position drawn
    i64 length;  // positions drawn after `from`, counter-clockwise
    bool full;
    i64 cycle;  // number of positions round the whole ellipse
};

// Where an arc of a proper ellipse (rx, ry > 0) starts, ends, and which
// positions it covers.
ArcPlan PlanArc(const Quadrant& quadrant, int cx, int cy, const Sweep& sw, i64 rx, i64 ry) {
    const Nearest first = EndPixel(quadrant, rx, ry, sw.start);
    const Nearest last = EndPixel(quadrant, rx, ry, sw.start + sw.sweep);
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

// Plots the pixels of the planned arc that fall inside the clip: per mirror,
// the box of the clip, cut to the ranks the arc covers there.
void DrawArc(const Quadrant& quadrant, const ArcPlan& plan, const Surface& surface,
             const ClipRect& clip, i64 cx, i64 cy, i64 rx, i64 ry, std::uint8_t colour) {
    const i64 span = rx + ry + 1;
    for (int q = 0; q < 4; ++q) {
        const Mirror& m = Mirrors[q];
        const QBox box =
            MirrorBox(m, rx, ry, clip.left - cx, clip.right - cx, clip.top - cy, clip.bottom - cy);
        if (box.Empty()) continue;
        std::uint8_t* const pixels = surface.pixels;
        const i64 centre = cy * surface.width + cx;
        const i64 row_step = m.sy * i64{surface.width}, column_step = m.sx;
        auto plot = [=](i64 x, i64 y) { pixels[centre + y * row_step + x * column_step] = colour; };
        if (plan.full) {
            quadrant.Visit(box, plot);
            continue;
        }
        // The arc's positions from .. from + length, unrolled onto two turns,
        // as ranks of this quadrant: up to two ranges.
        const i64 base = q * span;
        for (i64 turn = -plan.cycle; turn <= plan.cycle; turn += plan.cycle) {
            const i64 lo = std::max(plan.from + turn, base) - base;
            const i64 hi = std::min(plan.from + plan.length + turn, base + span - 1) - base;
            if (lo > hi) continue;
            QBox b = box;
            b.k0 = std::max(b.k0, m.rank_up ? lo - ry : rx - hi);
            b.k1 = std::min(b.k1, m.rank_up ? hi - ry : rx - lo);
            quadrant.Visit(b, plot);
        }
    }
}

// ------------------------------------------------------------ the fill

constexpr i64 Unbounded = i64{1} << 40;

struct Span {
    i64 lo, hi;  // inclusive; empty when lo > hi
};

// {p : a p + b > 0}, or {p : a p + b <= 0} when `closed_complement`.
Span HalfLine(i64 a, i64 b, bool closed_complement) {
    if (a == 0) return (b > 0) == closed_complement ? Span{1, 0} : Span{-Unbounded, Unbounded};
    if (a > 0) {
        // a p > -b  <=>  p > -b / a.
        const i64 edge = FloorDiv(-b, a);
        return closed_complement ? Span{-Unbounded, edge} : Span{edge + 1, Unbounded};
    }
    // a p > -b  <=>  p < b / -a.
    const i64 edge = CeilDiv(b, -a);
    return closed_complement ? Span{edge, Unbounded} : Span{-Unbounded, edge - 1};
}

Span Meet(Span a, Span b) { return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)}; }

// The wedge from radius A to radius B counter-clockwise (mathematical
// orientation): on each row, the spans of offsets from the centre that the
// per-pixel test of the slice accepts, solved for the row at once.
struct Wedge {
    i64 ax, ay, bx, by;
    i64 cross, dot;
    bool wide;  // sweep of 180 or more

    // The spans on the row with offset py (y up): 0, 1 or 2 of them.
    int Row(i64 py, Span out[2]) const {
        // c_ap = ax py - ay px > 0: p lies counter-clockwise of A.
        // c_pb = px by - py bx > 0: p lies clockwise of B.
        if (cross > 0) {
            out[0] = Meet(HalfLine(-ay, ax * py, false), HalfLine(by, -bx * py, false));
            return 1;
        }
        Span outside{1, 0};  // the row less these
        if (cross < 0) {
            outside = Meet(HalfLine(-ay, ax * py, true), HalfLine(by, -bx * py, true));
        } else if (dot < 0) {  // a half ellipse
            out[0] = HalfLine(-ay, ax * py, false);
            return 1;
        } else if (!wide) {
            return 0;  // both radii point the same way: nothing
        } else if (ay != 0) {
            // A whole ellipse less radius A, where c_ap == 0 and the dot with
            // A is not negative: at px = ax py / ay only.
            if ((ax * py) % ay == 0 && ax * (ax * py / ay) + ay * py >= 0) {
                outside = {ax * py / ay, ax * py / ay};
            }
        } else if (ax * py == 0) {
            // Every px of the row is on the line of A; the ray is its half.
            outside = ax > 0   ? Span{0, Unbounded}
                      : ax < 0 ? Span{-Unbounded, 0}
                               : Span{-Unbounded, Unbounded};
        }
        if (outside.lo > outside.hi) {
            out[0] = {-Unbounded, Unbounded};
            return 1;
        }
        out[0] = {-Unbounded, outside.lo - 1};
        out[1] = {outside.hi + 1, Unbounded};
        return 2;
    }
};

// Writes x0 ..= x1 of `row` with the pattern row `bits`: one memset when the
// pattern is flat, as the figure's fills are.
void PatternRun(std::uint8_t* row, i64 x0, i64 x1, std::uint8_t bits, std::uint8_t colour) {
    if (bits == 0xFF || bits == 0x00) {
        std::memset(row + x0, bits == 0xFF ? colour : 0, static_cast<std::size_t>(x1 - x0 + 1));
        return;
    }
    for (i64 x = x0; x <= x1; ++x) row[x] = ((bits >> (7 - (x & 7))) & 1) ? colour : 0;
}

// The slice's interior, row by row: the wedge's spans met with the half
// width strictly inside the true ellipse.
void FillSector(const Surface& surface, const ClipRect& clip, i64 cx, i64 cy, const Sweep& sw,
                i64 rx, i64 ry, const ArcEnds& ends, const FillPattern& pattern,
                std::uint8_t colour) {
    const i64 ax = ends.start_x - cx, ay = cy - ends.start_y;
    const i64 bx = ends.end_x - cx, by = cy - ends.end_y;
    const Wedge wedge{ax, ay, bx, by, ax * by - ay * bx, ax * bx + ay * by, sw.sweep >= 180};
    const u64 urx2 = static_cast<u64>(rx * rx), ury2 = static_cast<u64>(ry * ry);
    const double ratio = static_cast<double>(rx) / static_cast<double>(ry);
    const i64 left = std::max<i64>(clip.left - cx, 1 - rx),
              right = std::min<i64>(clip.right - cx, rx - 1);
    const i64 top = std::max<i64>(clip.top, cy - ry + 1),
              bottom = std::min<i64>(clip.bottom, cy + ry - 1);
    for (i64 y = top; y <= bottom; ++y) {
        const i64 py = cy - y;
        Span spans[2];
        const int count = wedge.Row(py, spans);
        bool any = false;
        for (int i = 0; i < count; ++i) {
            spans[i] = Meet(spans[i], {left, right});
            any = any || spans[i].lo <= spans[i].hi;
        }
        if (!any) continue;
        // Strictly inside: px^2 ry^2 < rx^2 (ry^2 - py^2), the products in 64
        // bits. The square root's floor is within one of the half width; one
        // exact test each way settles it (room > 0, so w = 0 always passes).
        const u64 room = ury2 - static_cast<u64>(py * py), limit = urx2 * room;
        auto inside = [&](i64 v) { return static_cast<u64>(v * v) * ury2 < limit; };
        i64 w = static_cast<i64>(ratio * std::sqrt(static_cast<double>(room)));
        w -= !inside(w);
        w += inside(w + 1);
        std::uint8_t* row = surface.pixels + y * surface.width;
        for (int i = 0; i < count; ++i) {
            const i64 lo = std::max(spans[i].lo, -w), hi = std::min(spans[i].hi, w);
            if (lo <= hi) PatternRun(row, cx + lo, cx + hi, pattern.row[y & 7], colour);
        }
    }
}

// Arc of an ellipse with a zero radius: a segment along the other axis, or a
// point. Draws it when `surface` is given.
ArcEnds DegenerateArc(const Surface* surface, const ClipRect* clip, int cx, int cy, const Sweep& sw,
                      i64 rx, i64 ry, std::uint8_t colour) {
    auto x_at = [&](unsigned a) {
        return cx + static_cast<int>(std::lround(static_cast<double>(rx) * std::cos(Radians(a))));
    };
    auto y_at = [&](unsigned a) {
        return cy - static_cast<int>(std::lround(static_cast<double>(ry) * std::sin(Radians(a))));
    };
    const unsigned e = sw.start + sw.sweep;
    const ArcEnds ends{x_at(sw.start), y_at(sw.start), x_at(e), y_at(e)};
    if (surface == nullptr) return ends;
    // The covered range along the segment: its ends, widened to an extreme
    // where the arc passes the angle that reaches it.
    i64 lo_x = std::min(ends.start_x, ends.end_x), hi_x = std::max(ends.start_x, ends.end_x);
    i64 lo_y = std::min(ends.start_y, ends.end_y), hi_y = std::max(ends.start_y, ends.end_y);
    if (SweepContains(sw, 0)) hi_x = cx + rx;
    if (SweepContains(sw, 180)) lo_x = cx - rx;
    if (SweepContains(sw, 90)) lo_y = cy - ry;
    if (SweepContains(sw, 270)) hi_y = cy + ry;
    RasterLine(*surface, *clip, static_cast<int>(lo_x), static_cast<int>(lo_y),
               static_cast<int>(hi_x), static_cast<int>(hi_y), colour);
    return ends;
}

}  // namespace

void RasterLine(const Surface& surface, const ClipRect& clip, int x1, int y1, int x2, int y2,
                std::uint8_t colour) {
    // Rows and columns, most of what is drawn, go straight to their pixels;
    // a single point is a row.
    if (y1 == y2) {
        if (y1 < clip.top || y1 > clip.bottom) return;
        const int lo = std::max(std::min(x1, x2), clip.left),
                  hi = std::min(std::max(x1, x2), clip.right);
        if (lo <= hi) {
            std::memset(surface.pixels + static_cast<i64>(y1) * surface.width + lo, colour,
                        static_cast<std::size_t>(hi - lo + 1));
        }
        return;
    }
    if (x1 == x2) {
        if (x1 < clip.left || x1 > clip.right) return;
        const int lo = std::max(std::min(y1, y2), clip.top),
                  hi = std::min(std::max(y1, y2), clip.bottom);
        if (lo > hi) return;
        std::uint8_t* p = surface.pixels + static_cast<i64>(lo) * surface.width + x1;
        for (int y = lo; y <= hi; ++y, p += surface.width) *p = colour;
        return;
    }
    const bool x_major = std::abs(x2 - x1) >= std::abs(y2 - y1);
    // Walk from the end with the smaller major coordinate, so that the pixels
    // depend on the two points only, not on their order.
    if (x_major ? x1 > x2 : y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // a: major axis, b: minor axis; da > 0 and db > 0 here.
    const i64 a0 = x_major ? x1 : y1, b0 = x_major ? y1 : x1;
    const i64 da = x_major ? x2 - x1 : y2 - y1;
    const i64 db_signed = x_major ? y2 - y1 : x2 - x1;
    const i64 db = std::abs(db_signed), sb = db_signed < 0 ? -1 : 1;
    const i64 a_min = x_major ? clip.left : clip.top, a_max = x_major ? clip.right : clip.bottom;
    const i64 b_min = x_major ? clip.top : clip.left, b_max = x_major ? clip.bottom : clip.right;
    // Step i (0 ..= da) lights a0 + i on the major axis and b0 + sb * off(i)
    // on the minor, off(i) = floor((2 i db + da) / (2 da)): the nearest pixel,
    // halves rounded away from the start. The range of i is clipped here.
    const i64 off_lo = sb > 0 ? b_min - b0 : b0 - b_max;
    const i64 off_hi = sb > 0 ? b_max - b0 : b0 - b_min;
    const i64 lo = std::max({i64{0}, a_min - a0, CeilDiv(2 * da * off_lo - da, 2 * db)});
    const i64 hi = std::min({da, a_max - a0, FloorDiv(2 * da * (off_hi + 1) - da - 1, 2 * db)});
    if (lo > hi) return;

    const i64 num = 2 * lo * db + da, off = num / (2 * da);
    const i64 width = surface.width;
    const i64 major_step = x_major ? 1 : width, minor_step = x_major ? sb * width : sb;
    i64 index = x_major ? (b0 + sb * off) * width + (a0 + lo) : (a0 + lo) * width + (b0 + sb * off);
    // error = remainder - 2 da: the minor axis steps when it reaches 0. Both
    // next values are formed and one picked, as in the ellipse's steps.
    i64 error = num - off * 2 * da - 2 * da;
    for (i64 i = lo; i <= hi; ++i) {
        surface.pixels[index] = colour;
        const i64 stay = error + 2 * db;
        const bool step = stay >= 0;
        error = step ? stay - 2 * da : stay;
        index += step ? major_step + minor_step : major_step;
    }
}

ArcEnds EllipseArcEnds(int cx, int cy, unsigned start, unsigned end, unsigned rx, unsigned ry) {
    const Sweep sw = MakeSweep(start, end);
    if (rx == 0 || ry == 0) return DegenerateArc(nullptr, nullptr, cx, cy, sw, rx, ry, 0);
    return PlanArc(Quadrant(rx, ry), cx, cy, sw, rx, ry).ends;
}

ArcEnds RasterEllipseArc(const Surface& surface, const ClipRect& clip, int cx, int cy,
                         unsigned start, unsigned end, unsigned rx, unsigned ry,
                         std::uint8_t colour) {
    const Sweep sw = MakeSweep(start, end);
    if (rx == 0 || ry == 0) return DegenerateArc(&surface, &clip, cx, cy, sw, rx, ry, colour);
    const Quadrant quadrant(rx, ry);
    const ArcPlan plan = PlanArc(quadrant, cx, cy, sw, rx, ry);
    DrawArc(quadrant, plan, surface, clip, cx, cy, rx, ry, colour);
    return plan.ends;
}

void RasterEllipse(const Surface& surface, const ClipRect& clip, int cx, int cy, unsigned start,
                   unsigned end, unsigned rx, unsigned ry, std::uint8_t colour) {
    if (MakeSweep(start, end).sweep < 360 || rx == 0 || ry == 0) {
        RasterEllipseArc(surface, clip, cx, cy, start, end, rx, ry, colour);
        return;
    }
    // A whole ellipse: no end points to seek.
    ArcPlan plan{};
    plan.full = true;
    DrawArc(Quadrant(rx, ry), plan, surface, clip, cx, cy, rx, ry, colour);
}

void RasterSectorFill(const Surface& surface, const ClipRect& clip, int cx, int cy, unsigned start,
                      unsigned end, unsigned rx, unsigned ry, const ArcEnds& ends,
                      const FillPattern& pattern, std::uint8_t colour) {
    if (rx == 0 || ry == 0) return;  // no interior
    FillSector(surface, clip, cx, cy, MakeSweep(start, end), rx, ry, ends, pattern, colour);
}

ArcEnds RasterSector(const Surface& surface, const ClipRect& clip, int cx, int cy, unsigned start,
                     unsigned end, unsigned rx, unsigned ry, const FillPattern& pattern,
                     std::uint8_t fill_colour, std::uint8_t colour) {
    const Sweep sw = MakeSweep(start, end);
    ArcEnds ends{};
    if (rx == 0 || ry == 0) {
        // No interior: the arc is a segment.
        ends = DegenerateArc(&surface, &clip, cx, cy, sw, rx, ry, colour);
    } else {
        // One quadrant and one plan for the fill, the arc and the radii.
        const Quadrant quadrant(rx, ry);
        const ArcPlan plan = PlanArc(quadrant, cx, cy, sw, rx, ry);
        ends = plan.ends;
        FillSector(surface, clip, cx, cy, sw, rx, ry, ends, pattern, fill_colour);
        DrawArc(quadrant, plan, surface, clip, cx, cy, rx, ry, colour);
    }
    RasterLine(surface, clip, cx, cy, ends.start_x, ends.start_y, colour);
    RasterLine(surface, clip, cx, cy, ends.end_x, ends.end_y, colour);
    return ends;
}

}  // namespace graphics

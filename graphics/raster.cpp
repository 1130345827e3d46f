// SPDX-License-Identifier: MIT
#include "graphics/raster.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <tuple>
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

// cos and sin of each whole degree, as std::cos and std::sin give them.
struct DegreeTable {
    double cos[360];
    double sin[360];
    DegreeTable() {
        for (unsigned d = 0; d < 360; ++d) {
            cos[d] = std::cos(Radians(d));
            sin[d] = std::sin(Radians(d));
        }
    }
};

const DegreeTable& Degrees() {
    static const DegreeTable table;
    return table;
}

// ------------------------------------------------------------ the quadrant
//
// The first quadrant of the ellipse (rx, ry > 0) from (0, ry) to (rx, 0), in
// mathematical orientation (y up), by the integer midpoint method: region 1
// (slope above -1) steps x every pixel, region 2 steps y every pixel, and a
// thin ellipse that reaches y = 0 early ends on the axis up to x = rx. Every
// step moves x up or y down or both, so x, -y and x - y all grow along it;
// any condition built from lower bounds on them is false, then true.
//
// Only the parts that can show are walked. Small ellipses are walked once
// into a table; for large ones the walk is entered in the middle: away from
// the slope -1 point it follows a closed form (each column's pixel in region
// 1, each row's in region 2), checked exactly with the same integer tests the
// steps make, and only the stretch round that point is stepped through.

// The last N results of a computation that depends on its key alone, for
// this thread: a picture asks for the same few again and again (the figure's
// dome, wheels and legs in every frame). Values keep their storage when a
// slot is reused.
template <typename Key, typename Value, unsigned N>
class KeptResults {
public:
    // The value kept for `key`, or nullptr.
    Value* Find(const Key& key) {
        for (Slot& slot : slots_) {
            if (slot.valid && slot.key == key) return &slot.value;
        }
        return nullptr;
    }

    // The oldest slot's value, to be filled and then kept with Keep.
    Value& Oldest() {
        Slot& slot = slots_[next_ % N];
        slot.valid = false;  // unusable until filled
        return slot.value;
    }

    void Keep(const Key& key) {
        Slot& slot = slots_[next_++ % N];
        slot.key = key;
        slot.valid = true;
    }

private:
    struct Slot {
        Key key{};
        bool valid = false;
        Value value{};
    };
    Slot slots_[N];
    unsigned next_ = 0;
};

struct QPixel {
    i64 x;
    i64 y;
};

// A box of the quadrant walk: first-quadrant x and y, and the rank k = x - y.
struct QBox {
    i64 x0, x1;
    i64 y0, y1;
    i64 k0, k1;

    bool Empty() const { return x0 > x1 || y0 > y1 || k0 > k1; }
    // Along the walk, Reached turns true once and Passed turns true once, later.
    bool Reached(i64 x, i64 y) const { return x >= x0 && y <= y1 && x - y >= k0; }
    bool Passed(i64 x, i64 y) const { return x > x1 || y < y0 || x - y > k1; }
};

// One step of the walk, exactly as the midpoint method takes it.
struct WalkState {
    i64 x, y;
    i64 d;       // region 1: 4 F(x + 1, y - 1/2); region 2: 4 F(x + 1/2, y - 1)
    i64 px, py;  // 2 ry^2 x, 2 rx^2 y
    int region;  // 1, 2, 3 (the axis tail), 4 (done)
};

class Quadrant {
public:
    Quadrant(i64 rx, i64 ry) : rx_(rx), ry_(ry), rx2_(rx * rx), ry2_(ry * ry) {}

    i64 rx() const { return rx_; }
    i64 ry() const { return ry_; }

    WalkState Start() const {
        WalkState s{0, ry_, 4 * ry2_ - 4 * rx2_ * ry_ + rx2_, 0, 2 * rx2_ * ry_, 1};
        return s;
    }

    void Step(WalkState& s) const {
        switch (s.region) {
            case 1:
                return Step1(s);
            case 2:
                return Step2(s);
            case 3:
                return Step3(s);
            default:
                return;
        }
    }

    void Step1(WalkState& s) const {
        // Either way without a branch: the choice is a coin toss.
        ++s.x;
        s.px += 2 * ry2_;
        if (s.d < 0) {
            s.d += 4 * (s.px + ry2_);
        } else {
            --s.y;
            s.py -= 2 * rx2_;
            s.d += 4 * (s.px - s.py + ry2_);
        }
        if (s.px >= s.py) {
            s.d = D2(s.x, s.y);
            s.region = s.y > 0 ? 2 : 3;
            if (s.region == 3 && s.x > rx_) s.region = 4;
        }
    }

    void Step2(WalkState& s) const {
        --s.y;
        s.py -= 2 * rx2_;
        if (s.d > 0) {
            s.d += 4 * (rx2_ - s.py);
        } else {
            ++s.x;
            s.px += 2 * ry2_;
            s.d += 4 * (s.px - s.py + rx2_);
        }
        if (s.y == 0) s.region = s.x > rx_ ? 4 : 3;
    }

    void Step3(WalkState& s) const {
        ++s.x;
        if (s.x > rx_) s.region = 4;
    }

    // 4 F(x + 1, y - 1/2) and 4 F(x + 1/2, y - 1). The terms can exceed 64 bits
    // for the largest radii while the sum, near the curve, does not; so they
    // are formed in wrapping unsigned arithmetic.
    i64 D1(i64 x, i64 y) const {
        const u64 ux = static_cast<u64>(x), uy = static_cast<u64>(y);
        const u64 t = 4 * U(ry2_) * (ux + 1) * (ux + 1) + U(rx2_) * (2 * uy - 1) * (2 * uy - 1) -
                      4 * U(rx2_) * U(ry2_);
        return static_cast<i64>(t);
    }
    i64 D2(i64 x, i64 y) const {
        const u64 ux = static_cast<u64>(x), uy = static_cast<u64>(y);
        const u64 t = (2 * ux + 1) * (2 * ux + 1) * U(ry2_) + 4 * U(rx2_) * (uy - 1) * (uy - 1) -
                      4 * U(rx2_) * U(ry2_);
        return static_cast<i64>(t);
    }

    WalkState Region1At(i64 x, i64 y) const {
        return {x, y, D1(x, y), 2 * ry2_ * x, 2 * rx2_ * y, 1};
    }
    WalkState Region2At(i64 x, i64 y) const {
        return {x, y, D2(x, y), 2 * ry2_ * x, 2 * rx2_ * y, 2};
    }

    // Region 1's pixel in column x: the lowest y whose upper midpoint
    // (x, y + 1/2) is not inside, 4 F(x, y + 1/2) >= 0.
    i64 ColumnY(i64 x) const {
        const double t = static_cast<double>(ry_) * std::sqrt(static_cast<double>(rx2_ - x * x)) /
                         static_cast<double>(rx_);
        i64 y = std::clamp<i64>(static_cast<i64>(std::ceil(t - 0.5)), 0, ry_);
        while (y < ry_ && F4(2 * x, 2 * y + 1) < 0) ++y;
        while (y > 0 && F4(2 * x, 2 * y - 1) >= 0) --y;
        return y;
    }

    // Region 2's pixel in row y: the highest x whose left midpoint
    // (x - 1/2, y) is not outside, 4 F(x - 1/2, y) <= 0.
    i64 RowX(i64 y) const {
        const double t = static_cast<double>(rx_) * std::sqrt(static_cast<double>(ry2_ - y * y)) /
                         static_cast<double>(ry_);
        i64 x = std::clamp<i64>(static_cast<i64>(std::floor(t + 0.5)), 0, rx_);
        while (x < rx_ && F4(2 * x + 1, 2 * y) <= 0) ++x;
        while (x > 0 && F4(2 * x - 1, 2 * y) > 0) --x;
        return x;
    }

    // Whether x is RowX(y), by the same two tests RowX settles on.
    bool IsRowX(i64 x, i64 y) const {
        return (x >= rx_ || F4(2 * x + 1, 2 * y) > 0) && (x <= 0 || F4(2 * x - 1, 2 * y) <= 0);
    }

private:
    static u64 U(i64 v) { return static_cast<u64>(v); }
    // 4 F(hx / 2, hy / 2) = ry^2 hx^2 + rx^2 hy^2 - 4 rx^2 ry^2, near the curve.
    i64 F4(i64 hx, i64 hy) const {
        const u64 t = U(ry2_) * U(hx) * U(hx) + U(rx2_) * U(hy) * U(hy) - 4 * U(rx2_) * U(ry2_);
        return static_cast<i64>(t);
    }

    i64 rx_, ry_, rx2_, ry2_;
};

// Walks of up to this many pixels are made once into a table.
constexpr i64 TableLimit = 4096;

// The walk of one quadrant, ready to give the pixels inside any box.
class QuadrantWalk {
public:
    QuadrantWalk(i64 rx, i64 ry) : q_(rx, ry) {
        if (rx + ry + 1 <= TableLimit) {
            // The last few walks of this thread are kept, by radii: a picture
            // draws the same few ellipses again and again (the figure's dome
            // and wheels in every frame), and a walk depends on its radii
            // alone. A draw holds one walk at a time. On the heap: static
            // thread storage this large would be taken from every thread's
            // stack, small ones too (a watchdog's).
            static thread_local KeptResults<std::pair<i64, i64>, std::vector<QPixel>, 4> kept;
            const std::vector<QPixel>* walk = kept.Find({rx, ry});
            if (walk == nullptr) {
                std::vector<QPixel>& pixels = kept.Oldest();
                pixels.resize(static_cast<std::size_t>(rx + ry + 1));
                QPixel* const out = pixels.data();
                std::size_t n = 0;
                // Region by region: a loop each, no dispatch per step.
                WalkState s = q_.Start();
                for (; s.region == 1; q_.Step1(s)) out[n++] = {s.x, s.y};
                for (; s.region == 2; q_.Step2(s)) out[n++] = {s.x, s.y};
                for (; s.region == 3; q_.Step3(s)) out[n++] = {s.x, s.y};
                pixels.resize(n);
                kept.Keep({rx, ry});
                walk = &pixels;
            }
            const QPixel* const buffer = walk->data();
            const std::size_t n = walk->size();
            table_ = buffer;
            table_end_ = table_ + n;
            // Only the first pixel has x = 0, only the axis tail y = 0.
            on_axis_ = table_end_;
            while (on_axis_ != table_ && on_axis_[-1].y == 0) --on_axis_;
        } else {
            PlanLarge();
        }
    }

    // Calls visit(x, y) for every walk pixel inside the box, in walk order.

    // Whether (rx, 0) is a pixel of the walk, as far as can be told without
    // a search: a tabled walk's last pixel.
    bool EndsOnAxis() const {
        return table_ != nullptr && table_end_[-1].x == q_.rx() && table_end_[-1].y == 0;
    }

    // When the box holds the whole tabled quadrant but for the axis pixels it
    // leaves out, the run of table pixels inside it: no test per pixel.
    bool WholeQuadrant(const QBox& box, const QPixel*& first, const QPixel*& end) const {
        const i64 rx = q_.rx(), ry = q_.ry();
        if (table_ == nullptr || !(box.x0 <= 1 && box.x1 >= rx && box.y0 <= 1 && box.y1 >= ry &&
                                   box.k0 <= -ry && box.k1 >= rx)) {
            return false;
        }
        first = table_ + (box.x0 <= 0 ? 0 : 1);
        end = box.y0 <= 0 ? table_end_ : on_axis_;
        return true;
    }

    // The box, the table's end and the visitor are copied in: a visitor that
    // stores bytes could otherwise alias them and make every step reload them.
    template <class Visitor>
    void Visit(const QBox box, const Visitor& visitor) const {
        if (box.Empty()) return;
        // A local copy, whose address is never taken, can live in registers;
        // a parameter passed in memory is reloaded after every byte stored.
        Visitor visit = visitor;
        if (table_ != nullptr) {
            const QPixel *whole_first = nullptr, *whole_end = nullptr;
            if (WholeQuadrant(box, whole_first, whole_end)) {
                for (const QPixel* it = whole_first; it < whole_end; ++it) visit(it->x, it->y);
                return;
            }
            // The first pixel reached, by a binary search without branches
            // (their outcome is a coin toss; a wrong guess costs more than
            // the step).
            const QPixel* first = table_;
            for (auto n = static_cast<std::size_t>(table_end_ - table_); n > 1;) {
                const std::size_t half = n / 2;
                first = box.Reached(first[half].x, first[half].y) ? first : first + half;
                n -= half;
            }
            if (!box.Reached(first->x, first->y)) ++first;
            const QPixel* const end = table_end_;
            for (const QPixel* it = first; it != end && !box.Passed(it->x, it->y); ++it) {
                visit(it->x, it->y);
            }
            return;
        }
        WalkState s = SeekLarge(box);
        for (; s.region != 4 && !box.Passed(s.x, s.y); q_.Step(s)) visit(s.x, s.y);
    }

private:
    // Where the closed forms hold: region 1 columns 0 ..= a_end_ (if
    // a_end_ >= 0), region 2 rows c_top_ down to 1 (if c_top_ >= 1); between
    // them the walk is stepped from column a_end_.
    static std::vector<QPixel>& SteppedBuffer() {
        static thread_local std::vector<QPixel> buffer;
        return buffer;
    }

    void PlanLarge() {
        stepped_.clear();
        const i64 rx = q_.rx(), ry = q_.ry();
        const double rx2 = static_cast<double>(rx) * static_cast<double>(rx),
                     ry2 = static_cast<double>(ry) * static_cast<double>(ry);
        // Up to two columns before the slope -1 point each column's pixel is
        // at most one below the last, so the walk keeps to the closed form
        // while it stays in region 1.
        i64 hi = std::min<i64>(static_cast<i64>(std::floor(rx2 / std::sqrt(rx2 + ry2))) - 2, rx);
        auto in_region1 = [&](i64 x) { return ry * ry * x < rx * rx * q_.ColumnY(x); };
        a_end_ = -1;
        if (hi >= 0) {
            i64 lo = 0;
            if (in_region1(hi)) {
                lo = hi;
            } else {
                // Largest column still in region 1 (column 0 always is).
                while (lo < hi) {
                    const i64 mid = lo + (hi - lo + 1) / 2;
                    if (in_region1(mid)) {
                        lo = mid;
                    } else {
                        hi = mid - 1;
                    }
                }
            }
            a_end_ = lo;
        }
        // Step on until the walk meets region 2's closed form at a row below
        // which each row's pixel is at most one right of the last.
        WalkState s = a_end_ >= 0 ? q_.Region1At(a_end_, q_.ColumnY(a_end_)) : q_.Start();
        c_top_ = 0;
        for (; s.region == 1 || s.region == 2; q_.Step(s)) {
            if (s.region != 2) {
                stepped_.push_back({s.x, s.y});
                continue;
            }
            // Below a row where the curve is steeper than 45 degrees, each row's
            // true x is within one of the last: 2 rx^2 y < ry^2 (2 x - 1), as the
            // true x is at least the row pixel's x - 1/2. Cheap test first.
            if (2 * rx * rx * s.y < ry * ry * (2 * s.x - 1) && q_.IsRowX(s.x, s.y)) {
                c_top_ = s.y;
                break;
            }
            stepped_.push_back({s.x, s.y});
        }
        // Where the axis tail starts: after the step from row 1.
        if (c_top_ >= 1) {
            s = q_.Region2At(q_.RowX(1), 1);
            q_.Step(s);
        }
        tail_ = s;
    }

    WalkState SeekLarge(const QBox& box) const {
        // Region 1's closed form.
        if (a_end_ >= 0) {
            const i64 y_end = q_.ColumnY(a_end_);
            if (box.Reached(a_end_, y_end)) {
                i64 lo = 0, hi = a_end_;
                while (lo < hi) {
                    const i64 mid = lo + (hi - lo) / 2;
                    if (box.Reached(mid, q_.ColumnY(mid))) {
                        hi = mid;
                    } else {
                        lo = mid + 1;
                    }
                }
                return q_.Region1At(lo, lo == a_end_ ? y_end : q_.ColumnY(lo));
            }
        }
        // The stepped stretch, kept as its pixels: a state is rebuilt from
        // its pixel, its region told by the walk's own test.
        if (!stepped_.empty() && box.Reached(stepped_.back().x, stepped_.back().y)) {
            const auto it =
                std::partition_point(stepped_.begin(), stepped_.end(),
                                     [&](const QPixel& p) { return !box.Reached(p.x, p.y); });
            const i64 rx = q_.rx(), ry = q_.ry();
            return ry * ry * it->x < rx * rx * it->y ? q_.Region1At(it->x, it->y)
                                                     : q_.Region2At(it->x, it->y);
        }
        WalkState s = tail_;
        // Region 2's closed form, rows c_top_ down to 1.
        if (c_top_ >= 1) {
            if (box.Reached(q_.RowX(1), 1)) {
                i64 lo = 1, hi = c_top_;  // the answer is the highest row reached
                while (lo < hi) {
                    const i64 mid = lo + (hi - lo + 1) / 2;
                    if (box.Reached(q_.RowX(mid), mid)) {
                        lo = mid;
                    } else {
                        hi = mid - 1;
                    }
                }
                return q_.Region2At(q_.RowX(lo), lo);
            }
        }
        // The axis tail.
        if (s.region == 3) {
            const i64 x = std::max({s.x, box.x0, box.k0});
            if (x > q_.rx() || box.y1 < 0) return {0, 0, 0, 0, 0, 4};
            return {x, 0, 0, 0, 0, 3};
        }
        return s;
    }

    Quadrant q_;
    const QPixel* table_ = nullptr;
    const QPixel* table_end_ = nullptr;
    const QPixel* on_axis_ = nullptr;  // the first pixel with y = 0
    i64 a_end_ = -1;
    i64 c_top_ = 0;
    // The walk between the closed forms: one buffer per thread, kept, since
    // a draw holds one walk and fresh large blocks cost page faults.
    std::vector<QPixel>& stepped_ = SteppedBuffer();
    WalkState tail_{};
};

// ------------------------------------------------------------ the ellipse
//
// Position of an ellipse pixel in counter-clockwise order from angle 0:
// quadrant * (rx + ry + 1) + rank within the quadrant. (x, y) are the
// first-quadrant values the pixel was mirrored from. Axis pixels belong to
// one quadrant only: q0 and q2 own those with y = 0, q1 and q3 those with x = 0.
//
// Mirror q puts (x, y) at (sx x, sy y) on screen (y down), lit when x > 0
// (q0, q2) or y > 0 (q1, q3); its rank runs with k = x - y (q1, q3) or
// against it (q0, q2).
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
    if (m.sx > 0) {
        b.x0 = left, b.x1 = right;
    } else {
        b.x0 = -right, b.x1 = -left;
    }
    if (m.sy > 0) {
        b.y0 = top, b.y1 = bottom;
    } else {
        b.y0 = -bottom, b.y1 = -top;
    }
    b.x0 = std::max<i64>(b.x0, m.needs_x ? 1 : 0);
    b.y0 = std::max<i64>(b.y0, m.needs_x ? 0 : 1);
    b.x1 = std::min(b.x1, rx);
    b.y1 = std::min(b.y1, ry);
    b.k0 = -ry;
    b.k1 = rx;
    return b;
}

struct Nearest {
    double best = std::numeric_limits<double>::infinity();
    i64 dx = 0;
    i64 dy = 0;
    i64 pos = 0;

    void Offer(i64 pdx, i64 pdy, i64 ppos, double tx, double ty) {
        const double ex = static_cast<double>(pdx) - tx;
        const double ey = static_cast<double>(pdy) - ty;
        const double dist = ex * ex + ey * ey;
        if (dist < best || (dist == best && ppos < pos)) {
            best = dist;
            dx = pdx;
            dy = pdy;
            pos = ppos;
        }
    }
};

// Every ellipse pixel lies within a pixel or so of the true curve, so the one
// nearest a true point is within this many pixels of it on each axis.
constexpr double NearReach = 3.0;

// The ellipse pixel nearest (tx, ty), ties to the lowest position.
Nearest NearestPixel(const QuadrantWalk& walk, i64 rx, i64 ry, double tx, double ty) {
    const i64 span = rx + ry + 1;
    const auto left = static_cast<i64>(std::ceil(tx - NearReach)),
               right = static_cast<i64>(std::floor(tx + NearReach));
    const auto top = static_cast<i64>(std::ceil(ty - NearReach)),
               bottom = static_cast<i64>(std::floor(ty + NearReach));
    Nearest n;
    for (int q = 0; q < 4; ++q) {
        const Mirror& m = Mirrors[q];
        walk.Visit(MirrorBox(m, rx, ry, left, right, top, bottom), [&](i64 x, i64 y) {
            const i64 k = x - y;
            n.Offer(m.sx * x, m.sy * y, q * span + (m.rank_up ? k + ry : rx - k), tx, ty);
        });
    }
    return n;
}

// The pixel nearest the true point of an angle that is a multiple of 90
// degrees, without a search: the point is an axis end of the ellipse and,
// when that is a pixel of the walk (at distance 0, so nearer than any other),
// it is the answer. False when that is not known.
bool AxisPixel(const QuadrantWalk& walk, i64 rx, i64 ry, unsigned degrees, Nearest& out) {
    const i64 span = rx + ry + 1;
    switch (degrees) {
        case 0:
        case 180:
            if (!walk.EndsOnAxis()) return false;
            out.dx = degrees == 0 ? rx : -rx, out.dy = 0, out.pos = degrees == 0 ? 0 : 2 * span;
            break;
        case 90:
        case 270:
            // (0, ry) is where the walk starts.
            out.dx = 0, out.dy = degrees == 90 ? -ry : ry,
            out.pos = degrees == 90 ? span : 3 * span;
            break;
        default:
            return false;
    }
    out.best = 0;
    return true;
}

Nearest EndPixel(const QuadrantWalk& walk, i64 rx, i64 ry, unsigned degrees, double tx, double ty) {
    Nearest n;
    if (AxisPixel(walk, rx, ry, degrees, n)) return n;
    // The end pixel depends on the radii and the angle alone; a picture asks
    // for the same few again and again (the figure's legs in every frame).
    static thread_local KeptResults<std::tuple<i64, i64, unsigned>, Nearest, 16> kept;
    if (const Nearest* known = kept.Find({rx, ry, degrees})) return *known;
    n = NearestPixel(walk, rx, ry, tx, ty);
    kept.Oldest() = n;
    kept.Keep({rx, ry, degrees});
    return n;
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
ArcPlan PlanArc(const QuadrantWalk& walk, int cx, int cy, const Sweep& sw, i64 rx, i64 ry) {
    const DegreeTable& deg = Degrees();
    const unsigned s = sw.start % 360, e = (sw.start + sw.sweep) % 360;
    // True end points, screen orientation.
    const double sx = static_cast<double>(rx) * deg.cos[s],
                 sy = -static_cast<double>(ry) * deg.sin[s];
    const double ex = static_cast<double>(rx) * deg.cos[e],
                 ey = -static_cast<double>(ry) * deg.sin[e];
    const Nearest first = EndPixel(walk, rx, ry, s, sx, sy);
    const Nearest last = e == s ? first : EndPixel(walk, rx, ry, e, ex, ey);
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
void DrawArc(const QuadrantWalk& walk, const ArcPlan& plan, const Surface& surface,
             const ClipRect& clip, i64 cx, i64 cy, i64 rx, i64 ry, std::uint8_t colour) {
    const i64 span = rx + ry + 1;
    for (int q = 0; q < 4; ++q) {
        const Mirror& m = Mirrors[q];
        const QBox box =
            MirrorBox(m, rx, ry, clip.left - cx, clip.right - cx, clip.top - cy, clip.bottom - cy);
        if (box.Empty()) continue;
        // Copied out of the surface, so that the byte stores, which may alias
        // anything, do not make every step reload them.
        std::uint8_t* const pixels = surface.pixels;
        const i64 centre = cy * surface.width + cx;
        const i64 row_step = m.sy * i64{surface.width}, column_step = m.sx;
        auto plot = [pixels, centre, row_step, column_step, colour](i64 x, i64 y) {
            pixels[centre + y * row_step + x * column_step] = colour;
        };
        // The arc's positions as ranks of this quadrant: up to two ranges.
        i64 ranges[2][2];
        int count = 0;
        if (plan.full) {
            ranges[count][0] = 0, ranges[count][1] = span - 1, ++count;
        } else {
            const i64 base = q * span;
            // Positions from .. from + length, unrolled onto two turns.
            for (i64 turn = -plan.cycle; turn <= plan.cycle; turn += plan.cycle) {
                const i64 lo = std::max(plan.from + turn, base);
                const i64 hi = std::min(plan.from + plan.length + turn, base + span - 1);
                if (lo <= hi && count < 2) {
                    ranges[count][0] = lo - base, ranges[count][1] = hi - base, ++count;
                }
            }
        }
        for (int r = 0; r < count; ++r) {
            QBox b = box;
            const i64 k_lo = m.rank_up ? ranges[r][0] - ry : rx - ranges[r][1];
            const i64 k_hi = m.rank_up ? ranges[r][1] - ry : rx - ranges[r][0];
            b.k0 = std::max(b.k0, k_lo);
            b.k1 = std::min(b.k1, k_hi);
            const QPixel *first = nullptr, *end = nullptr;
            if (walk.WholeQuadrant(b, first, end)) {
                // Here, not through the visitor: its copies of the steps sit
                // in memory, and every byte stored made them load again.
                for (const QPixel* it = first; it < end; ++it) {
                    pixels[centre + it->y * row_step + it->x * column_step] = colour;
                }
            } else {
                walk.Visit(b, plot);
            }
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
    Span s{-Unbounded, Unbounded};
    if (a == 0) {
        if ((b > 0) == closed_complement) s = {1, 0};
    } else if (a > 0) {
        // a p > -b  <=>  p > -b / a.
        const i64 edge = FloorDiv(-b, a);
        s = closed_complement ? Span{-Unbounded, edge} : Span{edge + 1, Unbounded};
    } else {
        // a p > -b  <=>  p < b / -a.
        const i64 edge = CeilDiv(b, -a);
        s = closed_complement ? Span{edge, Unbounded} : Span{-Unbounded, edge - 1};
    }
    return s;
}

Span Meet(Span a, Span b) { return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)}; }

// The spans of row offsets px (x - cx) inside the wedge from radius A to
// radius B counter-clockwise, on the row with offset py (y up): what the
// per-pixel test of the slice accepts, solved for the row at once.
struct Wedge {
    i64 ax, ay, bx, by;
    i64 cross, dot;
    bool wide;  // sweep of 180 or more

    // Row offsets py outside which no row has any of the slice, for a wedge
    // of at most 180 degrees (a wider one reaches both halves). The slice is
    // convex: its extremes in py are the centre, where the radii leave the
    // ellipse, or the ellipse's own top or bottom where the closed wedge
    // holds that direction. A row more either way covers rounding.
    std::pair<i64, i64> Reach(i64 rx, i64 ry) const {
        const bool convex = cross > 0 || (cross == 0 && dot < 0);
        if (!convex) return {-Unbounded, Unbounded};
        // The closed wedge holds direction (0, d): ax d >= 0, and for a
        // proper cone also -d bx >= 0.
        auto holds = [&](i64 d) { return ax * d >= 0 && (cross == 0 || -d * bx >= 0); };
        auto exit_py = [&](i64 vx, i64 vy) {
            const double fx = static_cast<double>(vx) / static_cast<double>(rx),
                         fy = static_cast<double>(vy) / static_cast<double>(ry);
            const double q = fx * fx + fy * fy;
            return q > 0 ? static_cast<double>(vy) / std::sqrt(q) : 0.0;
        };
        const double pa = exit_py(ax, ay), pb = exit_py(bx, by);
        const double hi = holds(1) ? static_cast<double>(ry) : std::max({0.0, pa, pb});
        const double lo = holds(-1) ? -static_cast<double>(ry) : std::min({0.0, pa, pb});
        return {static_cast<i64>(std::floor(lo)) - 1, static_cast<i64>(std::ceil(hi)) + 1};
    }

    int Row(i64 py, Span out[2]) const {
        // c_ap = ax py - ay px > 0: p lies counter-clockwise of A.
        // c_pb = px by - py bx > 0: p lies clockwise of B.
        if (cross > 0) {
            out[0] = Meet(HalfLine(-ay, ax * py, false), HalfLine(by, -bx * py, false));
            return 1;
        }
        if (cross < 0) {
            const Span both_out = Meet(HalfLine(-ay, ax * py, true), HalfLine(by, -bx * py, true));
            if (both_out.lo > both_out.hi) {
                out[0] = {-Unbounded, Unbounded};
                return 1;
            }
            out[0] = {-Unbounded, both_out.lo - 1};
            out[1] = {both_out.hi + 1, Unbounded};
            return 2;
        }
        if (dot < 0) {  // a half ellipse
            out[0] = HalfLine(-ay, ax * py, false);
            return 1;
        }
        // Both radii point the same way: a whole ellipse less that radius
        // (the points with c_ap == 0 and a non-negative dot with A), or nothing.
        if (!wide) return 0;
        Span ray{1, 0};
        if (ay != 0) {
            // c_ap == 0 at px = ax py / ay only.
            if ((ax * py) % ay == 0) {
                const i64 p = ax * py / ay;
                if (ax * p + ay * py >= 0) ray = {p, p};
            }
        } else if (ax * py == 0) {
            // Every px of the row is on the line of A; the ray is its half.
            ray = ax > 0   ? Span{0, Unbounded}
                  : ax < 0 ? Span{-Unbounded, 0}
                           : Span{-Unbounded, Unbounded};
        }
        if (ray.lo > ray.hi) {
            out[0] = {-Unbounded, Unbounded};
            return 1;
        }
        out[0] = {-Unbounded, ray.lo - 1};
        out[1] = {ray.hi + 1, Unbounded};
        return 2;
    }
};

// Writes x0 ..= x1 of `row` with the pattern row `bits`: one memset when the
// pattern is flat, else one run of 8-byte copies.
void PatternRun(std::uint8_t* row, i64 x0, i64 x1, std::uint8_t bits, std::uint8_t colour) {
    const auto n = static_cast<std::size_t>(x1 - x0 + 1);
    if (bits == 0xFF || bits == 0x00) {
        std::memset(row + x0, bits == 0xFF ? colour : 0, n);
        return;
    }
    std::uint8_t twice[16];
    for (int i = 0; i < 8; ++i) twice[i] = twice[i + 8] = ((bits >> (7 - i)) & 1) ? colour : 0;
    const std::uint8_t* phase = twice + (x0 & 7);
    std::uint8_t* out = row + x0;
    std::size_t done = 0;
    for (; done + 8 <= n; done += 8) std::memcpy(out + done, phase, 8);
    std::memcpy(out + done, phase, n - done);
}

// The slice's interior, row by row: the half width strictly inside the
// true ellipse (the same for rows py and -py), met with the wedge's spans.
void FillSector(const Surface& surface, const ClipRect& clip, i64 cx, i64 cy, const Sweep& sw,
                i64 rx, i64 ry, const ArcEnds& ends, const FillPattern& pattern,
                std::uint8_t colour) {
    // Radius directions in mathematical orientation (y up).
    Wedge wedge{};
    wedge.ax = ends.start_x - cx, wedge.ay = cy - ends.start_y;
    wedge.bx = ends.end_x - cx, wedge.by = cy - ends.end_y;
    wedge.cross = wedge.ax * wedge.by - wedge.ay * wedge.bx;
    wedge.dot = wedge.ax * wedge.bx + wedge.ay * wedge.by;
    wedge.wide = sw.sweep >= 180;
    const u64 urx2 = static_cast<u64>(rx * rx), ury2 = static_cast<u64>(ry * ry);
    const auto [reach_lo, reach_hi] = wedge.Reach(rx, ry);
    const i64 top = std::max<i64>({clip.top, cy - ry + 1, cy - reach_hi}),
              bottom = std::min<i64>({clip.bottom, cy + ry - 1, cy - reach_lo});
    const double ratio = static_cast<double>(rx) / static_cast<double>(ry);
    const i64 clip_left = std::max<i64>(clip.left - cx, 1 - rx),
              clip_right = std::min<i64>(clip.right - cx, rx - 1);
    // Strictly inside: px^2 ry^2 < rx^2 (ry^2 - py^2), without overflow: the
    // half width of each row. The square root's floor is within one of it
    // for every radius (its error is far below a pixel), so one exact test
    // each way settles it. Rows strictly inside have
    // room > 0, so v = 0 always passes and the width stays >= 0. Worked out
    // before any row is written: the square roots then overlap instead of
    // each waiting behind the last row's memset.
    auto half_width = [&](i64 py) {
        const u64 room = ury2 - static_cast<u64>(py * py);
        const u64 limit = urx2 * room;
        auto inside = [&](i64 v) {
            const u64 uv = static_cast<u64>(v);
            return uv * uv * ury2 < limit;
        };
        const double t = ratio * std::sqrt(static_cast<double>(room));
        i64 w = static_cast<i64>(t);
        // Its error is below 1e-10 (relative 4e-16, widths below 2^16): clear
        // of a whole number, the floor is the answer as it stands.
        const double fraction = t - static_cast<double>(w);
        if (fraction > 1e-6 && fraction < 1 - 1e-6) return w;
        w -= !inside(w);
        w += inside(w + 1);
        return w;
    };
    // Rows py and -py share their width: each |py| the rows reach, once.
    if (top > bottom) return;
    const i64 a_lo =
        top <= cy && cy <= bottom ? 0 : std::min(std::abs(cy - top), std::abs(cy - bottom));
    const i64 a_hi = std::max(std::abs(cy - top), std::abs(cy - bottom));
    const i64* widths = nullptr;
    i64 base = 0;  // widths[a - base] is the half width at |py| = a
    if (ry <= 512) {
        // Every row's width at once, kept by radii as the walks are: they
        // depend on the radii alone, and the same slices come again. Only
        // for small radii: a large slice off the screen must not cost its
        // hidden rows.
        static thread_local KeptResults<std::pair<i64, i64>, std::vector<i64>, 4> kept;
        const std::vector<i64>* rows = kept.Find({rx, ry});
        if (rows == nullptr) {
            std::vector<i64>& fresh = kept.Oldest();
            fresh.resize(static_cast<std::size_t>(ry));
            for (i64 a = 0; a < ry; ++a) fresh[static_cast<std::size_t>(a)] = half_width(a);
            kept.Keep({rx, ry});
            rows = &fresh;
        }
        widths = rows->data();
    } else {
        // Only the rows that show: a radius of 65535 has far more.
        static thread_local std::vector<i64> width_buffer;
        if (width_buffer.size() < static_cast<std::size_t>(a_hi - a_lo + 1)) {
            width_buffer.resize(static_cast<std::size_t>(a_hi - a_lo + 1));
        }
        for (i64 a = a_lo; a <= a_hi; ++a) {
            width_buffer[static_cast<std::size_t>(a - a_lo)] = half_width(a);
        }
        widths = width_buffer.data();
        base = a_lo;
    }
    for (i64 y = top; y <= bottom; ++y) {
        const i64 py = cy - y;
        Span spans[2];
        int count = wedge.Row(py, spans);
        for (int i = 0; i < count; ++i) {
            spans[i].lo = std::max(spans[i].lo, clip_left);
            spans[i].hi = std::min(spans[i].hi, clip_right);
        }
        if (count == 2 && spans[1].lo > spans[1].hi) count = 1;
        if (count >= 1 && spans[0].lo > spans[0].hi) spans[0] = spans[--count];
        const i64 w = widths[(py < 0 ? -py : py) - base];
        std::uint8_t* row = surface.pixels + y * surface.width;
        const std::uint8_t bits = pattern.row[y & 7];
        for (int i = 0; i < count; ++i) {
            const i64 lo = std::max(spans[i].lo, -w), hi = std::min(spans[i].hi, w);
            if (lo <= hi) PatternRun(row, cx + lo, cx + hi, bits, colour);
        }
    }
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
    RasterLine(*surface, *clip, static_cast<int>(cx + lo_x), static_cast<int>(cy + lo_y),
               static_cast<int>(cx + hi_x), static_cast<int>(cy + hi_y), colour);
    return ends;
}

}  // namespace

void RasterLine(const Surface& surface, const ClipRect& clip, int x1, int y1, int x2, int y2,
                std::uint8_t colour) {
    // Rows and columns, most of what is drawn, go straight to their pixels.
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
        const i64 width = surface.width;
        std::uint8_t* p = surface.pixels + lo * width + x1;
        for (int y = lo; y <= hi; ++y, p += width) *p = colour;
        return;
    }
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
    const bool both_inside = Inside(clip, x1, y1) && Inside(clip, x2, y2);
    if (both_inside) {
        // The usual case: nothing to clip, no division.
    } else if (db == 0) {
        if (b0 < b_min || b0 > b_max) return;
    } else {
        const i64 off_lo = sb > 0 ? b_min - b0 : b0 - b_max;
        const i64 off_hi = sb > 0 ? b_max - b0 : b0 - b_min;
        lo = std::max(lo, CeilDiv(2 * da * off_lo - da, 2 * db));
        hi = std::min(hi, FloorDiv(2 * da * (off_hi + 1) - da - 1, 2 * db));
    }
    if (lo > hi) return;

    const i64 num = 2 * lo * db + da;
    const i64 off = lo == 0 ? 0 : num / (2 * da);
    i64 rem = num - off * 2 * da;
    const i64 width = surface.width;
    if (db == 0 && x_major) {  // a row: one memset
        std::memset(surface.pixels + b0 * width + a0 + lo, colour,
                    static_cast<std::size_t>(hi - lo + 1));
        return;
    }
    const i64 major_step = x_major ? 1 : width;
    const i64 minor_step = x_major ? sb * width : sb;
    i64 index = x_major ? (b0 + sb * off) * width + (a0 + lo) : (a0 + lo) * width + (b0 + sb * off);
    std::uint8_t* const pixels = surface.pixels;
    const i64 two_da = 2 * da, two_db = 2 * db;
    // The remainder less 2 da: the minor axis steps when it reaches 0. Both
    // outcomes are formed from the last and one is picked, two cycles a
    // pixel, with no branch on what is a coin toss on short lines.
    i64 error = rem - two_da;
    const i64 error_step = two_db - two_da, index_step = major_step + minor_step;
    for (i64 i = lo; i <= hi; ++i) {
        pixels[index] = colour;
        const i64 stay = error + two_db, moved = error + error_step;
        const bool step = stay >= 0;
        error = step ? moved : stay;
        index += step ? index_step : major_step;
    }
}

ArcEnds EllipseArcEnds(int cx, int cy, unsigned start, unsigned end, unsigned rx, unsigned ry) {
    const Sweep sw = MakeSweep(start, end);
    if (rx == 0 || ry == 0) return DegenerateArc(nullptr, nullptr, cx, cy, sw, rx, ry, 0);
    const QuadrantWalk walk(rx, ry);
    return PlanArc(walk, cx, cy, sw, rx, ry).ends;
}

ArcEnds RasterEllipseArc(const Surface& surface, const ClipRect& clip, int cx, int cy,
                         unsigned start, unsigned end, unsigned rx, unsigned ry,
                         std::uint8_t colour) {
    const Sweep sw = MakeSweep(start, end);
    if (rx == 0 || ry == 0) return DegenerateArc(&surface, &clip, cx, cy, sw, rx, ry, colour);
    const QuadrantWalk walk(rx, ry);
    const ArcPlan plan = PlanArc(walk, cx, cy, sw, rx, ry);
    DrawArc(walk, plan, surface, clip, cx, cy, rx, ry, colour);
    return plan.ends;
}

void RasterEllipse(const Surface& surface, const ClipRect& clip, int cx, int cy, unsigned start,
                   unsigned end, unsigned rx, unsigned ry, std::uint8_t colour) {
    const Sweep sw = MakeSweep(start, end);
    if (sw.sweep < 360 || rx == 0 || ry == 0) {
        RasterEllipseArc(surface, clip, cx, cy, start, end, rx, ry, colour);
        return;
    }
    // A whole ellipse: no end points to seek.
    const QuadrantWalk walk(rx, ry);
    ArcPlan plan{};
    plan.full = true;
    plan.cycle = 4 * (i64{rx} + ry + 1);
    DrawArc(walk, plan, surface, clip, cx, cy, rx, ry, colour);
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
        // One walk and one plan for the fill, the arc and the radii.
        const QuadrantWalk walk(rx, ry);
        const ArcPlan plan = PlanArc(walk, cx, cy, sw, rx, ry);
        ends = plan.ends;
        FillSector(surface, clip, cx, cy, sw, rx, ry, ends, pattern, fill_colour);
        DrawArc(walk, plan, surface, clip, cx, cy, rx, ry, colour);
    }
    RasterLine(surface, clip, cx, cy, ends.start_x, ends.start_y, colour);
    RasterLine(surface, clip, cx, cy, ends.end_x, ends.end_y, colour);
    return ends;
}

}  // namespace graphics

// SPDX-License-Identifier: MIT
// Properties of the rasterizers: what a viewer would notice (gaps, stray or
// missing end pixels, lopsided lines, curves off their true path), checked on
// tables of shapes rather than restated pixel lists.
#include "graphics/raster.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

using graphics::ArcEnds;
using graphics::ClipRect;
using graphics::EllipseArcEnds;
using graphics::FillPattern;
using graphics::RasterEllipseArc;
using graphics::RasterLine;
using graphics::RasterSectorFill;
using graphics::Surface;

namespace {

using Pixel = std::pair<int, int>;  // x, y

struct Canvas {
    int width;
    int height;
    std::vector<std::uint8_t> pixels;

    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w * h), 0) {}
    Surface surface() { return {pixels.data(), width, height}; }
    ClipRect all() const { return {0, 0, width - 1, height - 1}; }
    std::uint8_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
    std::set<Pixel> lit() const {
        std::set<Pixel> out;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (at(x, y) != 0) out.insert({x, y});
        return out;
    }
};

std::set<Pixel> LinePixels(int x1, int y1, int x2, int y2, int size = 64) {
    Canvas c(size, size);
    RasterLine(c.surface(), c.all(), x1, y1, x2, y2, 1);
    return c.lit();
}

bool Adjacent(const Pixel& a, const Pixel& b) {
    return std::abs(a.first - b.first) <= 1 && std::abs(a.second - b.second) <= 1 && a != b;
}

// Every pixel has a lit 8-neighbour, and the set is one connected piece.
bool Connected(const std::set<Pixel>& pixels) {
    if (pixels.empty()) return true;
    std::set<Pixel> seen{*pixels.begin()};
    std::vector<Pixel> todo{*pixels.begin()};
    while (!todo.empty()) {
        const Pixel p = todo.back();
        todo.pop_back();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const Pixel q{p.first + dx, p.second + dy};
                if (pixels.count(q) && !seen.count(q)) {
                    seen.insert(q);
                    todo.push_back(q);
                }
            }
    }
    return seen.size() == pixels.size();
}

// Distance from (px, py) to the ellipse with radii rx, ry about the origin,
// found by sampling the curve finely.
double DistanceToEllipse(double px, double py, double rx, double ry) {
    double best = 1e18;
    const int steps = 20000;
    for (int i = 0; i < steps; ++i) {
        const double t = 2 * std::numbers::pi * i / steps;
        const double dx = px - rx * std::cos(t), dy = py + ry * std::sin(t);
        best = std::min(best, dx * dx + dy * dy);
    }
    return std::sqrt(best);
}

// ---------------------------------------------------------------- lines

struct LineCase {
    int x1, y1, x2, y2;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << "(" << c.x1 << ", " << c.y1 << ") to (" << c.x2 << ", " << c.y2 << ")";
}

// A test name from how the parameter prints: each run of other characters
// becomes one '_'.
template <class T>
std::string PrintedName(const ::testing::TestParamInfo<T>& info) {
    std::string name;
    for (const char c : ::testing::PrintToString(info.param)) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

class LineOctants : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineOctants, LightsBothEndsOnePixelPerMajorStepTheSameBothWays) {
    const auto [x1, y1, x2, y2] = GetParam();
    const std::set<Pixel> forward = LinePixels(x1, y1, x2, y2);
    EXPECT_EQ(forward, LinePixels(x2, y2, x1, y1));
    EXPECT_TRUE(forward.count({x1, y1}));
    EXPECT_TRUE(forward.count({x2, y2}));

    const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    const bool x_major = dx >= dy;
    ASSERT_EQ(forward.size(), static_cast<std::size_t>(std::max(dx, dy) + 1));
    std::set<int> majors;
    for (const auto& [x, y] : forward) {
        majors.insert(x_major ? x : y);
        // Each pixel is the one nearest the true line on its minor axis.
        if (dx == 0 || dy == 0) continue;
        const double along = x_major ? static_cast<double>(x - x1) / (x2 - x1)
                                     : static_cast<double>(y - y1) / (y2 - y1);
        const double ideal = x_major ? y1 + along * (y2 - y1) : x1 + along * (x2 - x1);
        EXPECT_LE(std::abs((x_major ? y : x) - ideal), 0.5) << x << "," << y;
    }
    EXPECT_EQ(majors.size(), forward.size());
    EXPECT_TRUE(Connected(forward));
}

INSTANTIATE_TEST_SUITE_P(AllOctantsAndAxes, LineOctants,
                         ::testing::Values(LineCase{10, 10, 40, 20}, LineCase{10, 10, 20, 40},
                                           LineCase{40, 10, 10, 20}, LineCase{20, 10, 10, 40},
                                           LineCase{10, 40, 40, 30}, LineCase{10, 40, 20, 10},
                                           LineCase{40, 40, 10, 30}, LineCase{20, 40, 10, 10},
                                           LineCase{5, 5, 55, 55}, LineCase{55, 5, 5, 55},
                                           LineCase{3, 30, 60, 30}, LineCase{30, 3, 30, 60},
                                           LineCase{12, 12, 12, 12},
                                           // Halfway ties on the minor axis.
                                           LineCase{0, 0, 2, 1}, LineCase{10, 10, 14, 12},
                                           LineCase{10, 10, 12, 14}, LineCase{50, 8, 8, 29}),
                         PrintedName<LineCase>);

TEST(LineTies, HalfwayPointsRoundAwayFromTheStart) {
    // On a tie the minor axis steps at the first half-way point, whichever
    // end is given first.
    const struct {
        LineCase line;
        std::set<Pixel> pixels;
    } cases[] = {
        {{0, 0, 2, 1}, {{0, 0}, {1, 1}, {2, 1}}},
        {{2, 1, 0, 0}, {{0, 0}, {1, 1}, {2, 1}}},
        {{0, 0, 1, 2}, {{0, 0}, {1, 1}, {1, 2}}},
        {{0, 1, 2, 0}, {{0, 1}, {1, 0}, {2, 0}}},
        {{10, 10, 14, 12}, {{10, 10}, {11, 11}, {12, 11}, {13, 12}, {14, 12}}},
    };
    for (const auto& [line, pixels] : cases) {
        EXPECT_EQ(LinePixels(line.x1, line.y1, line.x2, line.y2), pixels)
            << line.x1 << "," << line.y1 << " " << line.x2 << "," << line.y2;
    }
}

TEST(LineClipping, FarOffScreenEndsGiveTheVisiblePartOfTheSameLine) {
    // The clipped line must light exactly the on-screen pixels of the whole
    // line, computed here step by step over the full 16-bit range.
    const LineCase cases[] = {
        {-32768, -32768, 32767, 32767}, {-32768, 100, 32767, 30}, {20, -32768, 40, 32767},
        {32767, -5000, -32768, 60},     {-1, -1, 64, 64},         {-32768, 0, -1, 63},
        {-30000, 31000, 31000, -30000}, {63, -32768, 63, 32767},  {-32768, 31, 32767, 31},
    };
    for (const auto& [x1, y1, x2, y2] : cases) {
        const std::set<Pixel> clipped = LinePixels(x1, y1, x2, y2);
        // Reference: the unclipped walk on a virtual canvas, kept where visible.
        Canvas big(64, 64);
        std::set<Pixel> expected;
        long ax = x1, ay = y1, bx = x2, by = y2;
        const bool x_major = std::labs(bx - ax) >= std::labs(by - ay);
        if (x_major ? ax > bx : ay > by) {
            std::swap(ax, bx);
            std::swap(ay, by);
        }
        const long da = x_major ? bx - ax : by - ay;
        const long db = x_major ? by - ay : bx - ax;
        for (long i = 0; i <= da; ++i) {
            const long num = 2 * i * std::labs(db) + da;
            const long off = da == 0 ? 0 : num / (2 * da);
            const long minor = (x_major ? ay : ax) + (db < 0 ? -off : off);
            const long x = x_major ? ax + i : minor, y = x_major ? minor : ay + i;
            if (x >= 0 && x < 64 && y >= 0 && y < 64)
                expected.insert({static_cast<int>(x), static_cast<int>(y)});
        }
        EXPECT_EQ(clipped, expected) << x1 << "," << y1 << " " << x2 << "," << y2;
    }
}

TEST(LineClipping, RespectsAClipRectangleInsideTheSurface) {
    Canvas c(32, 32);
    RasterLine(c.surface(), {8, 8, 15, 15}, 0, 0, 31, 31, 1);
    EXPECT_EQ(c.lit(),
              (std::set<Pixel>{
                  {8, 8}, {9, 9}, {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}, {15, 15}}));
    Canvas d(32, 32);
    RasterLine(d.surface(), {8, 8, 15, 15}, 0, 20, 31, 20, 1);
    EXPECT_TRUE(d.lit().empty());
}

// ---------------------------------------------------------------- ellipses

struct EllipseCase {
    unsigned rx, ry;
    unsigned start, end;
};

std::string Describe(const EllipseCase& e) {
    return "rx " + std::to_string(e.rx) + " ry " + std::to_string(e.ry) + " from " +
           std::to_string(e.start) + " to " + std::to_string(e.end);
}

void PrintTo(const EllipseCase& e, std::ostream* os) { *os << Describe(e); }

class EllipseArcs : public ::testing::TestWithParam<EllipseCase> {};

// Is the angle of (dx, dy) (screen offsets) within the arc, with some slack?
bool WithinArc(double dx, double dy, unsigned rx, unsigned ry, unsigned start, unsigned end,
               double slack) {
    if (end >= start && end - start >= 360) return true;
    // Parametric angle of the nearest curve point, in degrees.
    double t = std::atan2(-dy / std::max(1u, ry), dx / std::max(1u, rx)) * 180 / std::numbers::pi;
    if (t < 0) t += 360;
    const double s = start % 360, e = end % 360;
    double sweep = e - s;
    if (sweep < 0 || (end < start && sweep == 0)) sweep += 360;
    double from_start = t - s;
    if (from_start < -slack) from_start += 360;
    return from_start <= sweep + slack || from_start >= 360 - slack;
}

TEST_P(EllipseArcs, PixelsHugTheCurveCoverItAndEndNearestTheTrueEnds) {
    const EllipseCase e = GetParam();
    const int cx = 100, cy = 100;
    Canvas c(201, 201);
    const ArcEnds ends =
        RasterEllipseArc(c.surface(), c.all(), cx, cy, e.start, e.end, e.rx, e.ry, 1);
    const std::set<Pixel> lit = c.lit();
    ASSERT_FALSE(lit.empty()) << Describe(e);
    EXPECT_TRUE(Connected(lit)) << Describe(e);

    // Every lit pixel lies on the true curve within about a pixel, inside the arc.
    for (const auto& [x, y] : lit) {
        const double dx = x - cx, dy = y - cy;
        EXPECT_LE(DistanceToEllipse(dx, dy, e.rx, e.ry), 1.0)
            << Describe(e) << " at " << x << "," << y;
        EXPECT_TRUE(WithinArc(dx, dy, e.rx, e.ry, e.start, e.end, 8.0))
            << Describe(e) << " at " << x << "," << y;
    }
    // Every point of the true arc has a lit pixel within about a pixel.
    const double s = e.start % 360;
    double sweep = (e.end >= e.start) ? std::min(360.0, double(e.end - e.start))
                                      : std::fmod(double(e.end % 360) - s + 360.0, 360.0);
    if (e.end < e.start && sweep == 0) sweep = 360;
    for (double a = 0; a <= sweep; a += 0.25) {
        const double t = (s + a) * std::numbers::pi / 180;
        const double tx = cx + e.rx * std::cos(t), ty = cy - e.ry * std::sin(t);
        double best = 1e9;
        for (const auto& [x, y] : lit) best = std::min(best, std::hypot(x - tx, y - ty));
        EXPECT_LE(best, 1.0) << Describe(e) << " at " << a << " degrees into the arc";
    }
    // The end pixels are lit, and no lit pixel is nearer to a true end point.
    EXPECT_TRUE(lit.count({ends.start_x, ends.start_y})) << Describe(e);
    EXPECT_TRUE(lit.count({ends.end_x, ends.end_y})) << Describe(e);
    auto nearest_distance = [&](double angle) {
        const double t = angle * std::numbers::pi / 180;
        const double tx = cx + e.rx * std::cos(t), ty = cy - e.ry * std::sin(t);
        double best = 1e9;
        for (const auto& [x, y] : lit) best = std::min(best, std::hypot(x - tx, y - ty));
        return std::pair{best, std::pair{tx, ty}};
    };
    const auto [ds, ps] = nearest_distance(s);
    const auto [de, pe] = nearest_distance(s + sweep);
    EXPECT_DOUBLE_EQ(std::hypot(ends.start_x - ps.first, ends.start_y - ps.second), ds)
        << Describe(e);
    EXPECT_DOUBLE_EQ(std::hypot(ends.end_x - pe.first, ends.end_y - pe.second), de) << Describe(e);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, EllipseArcs,
    ::testing::Values(
        EllipseCase{10, 10, 0, 360}, EllipseCase{8, 14, 0, 360}, EllipseCase{50, 30, 0, 360},
        EllipseCase{1, 1, 0, 360}, EllipseCase{2, 7, 0, 360}, EllipseCase{90, 3, 0, 360},
        EllipseCase{3, 90, 0, 360}, EllipseCase{60, 1, 0, 360}, EllipseCase{97, 41, 0, 360},
        EllipseCase{50, 30, 0, 180}, EllipseCase{18, 18, 125, 220}, EllipseCase{18, 18, 320, 55},
        EllipseCase{40, 25, 300, 30}, EllipseCase{33, 77, 10, 350}, EllipseCase{25, 25, 90, 91},
        EllipseCase{25, 25, 45, 45}, EllipseCase{70, 20, 200, 340}, EllipseCase{30, 30, 400, 500},
        EllipseCase{30, 20, 359, 1}),
    PrintedName<EllipseCase>);

TEST(EllipseArcs, EndBelowStartRunsThroughZero) {
    // 320 to 55 is the right side of the circle, the mirror image of 125 to 220.
    Canvas right(101, 101), left(101, 101);
    RasterEllipseArc(right.surface(), right.all(), 50, 50, 320, 55, 18, 18, 1);
    RasterEllipseArc(left.surface(), left.all(), 50, 50, 125, 220, 18, 18, 1);
    for (const auto& [x, y] : right.lit()) {
        EXPECT_GT(x, 50) << x << "," << y;
        EXPECT_TRUE(left.lit().count({100 - x, y})) << "no mirror of " << x << "," << y;
    }
    EXPECT_EQ(right.lit().size(), left.lit().size());
}

TEST(EllipseArcs, WholeEllipseIsSymmetricAndClosed) {
    for (const auto& [rx, ry] : std::vector<std::pair<unsigned, unsigned>>{
             {10, 10}, {8, 14}, {50, 30}, {61, 9}, {5, 40}}) {
        Canvas c(201, 201);
        RasterEllipseArc(c.surface(), c.all(), 100, 100, 0, 360, rx, ry, 1);
        const std::set<Pixel> lit = c.lit();
        for (const auto& [x, y] : lit) {
            EXPECT_TRUE(lit.count({200 - x, y}) && lit.count({x, 200 - y}))
                << rx << "x" << ry << " at " << x << "," << y;
            // Closed outline: every pixel has at least two lit neighbours.
            int neighbours = 0;
            for (const auto& q : lit) neighbours += Adjacent({x, y}, q);
            EXPECT_GE(neighbours, 2) << rx << "x" << ry << " at " << x << "," << y;
        }
        EXPECT_TRUE(lit.count({100 + int(rx), 100}) && lit.count({100, 100 - int(ry)}));
    }
}

TEST(EllipseArcs, TinyEllipsesKeepTheSweepTheCallerAskedFor) {
    // On the smallest ellipses the nearest pixels to the two true ends can
    // coincide or swap order; the arc must still be nearly whole, or tiny.
    const struct {
        EllipseCase arc;
        std::set<Pixel> pixels;  // about the centre (10, 10)
    } cases[] = {
        // 316 degrees whose ends share a pixel: the whole ellipse, not one pixel.
        {{1, 1, 0, 316}, {{10, 9}, {9, 10}, {11, 10}, {10, 11}}},
        // One degree whose end pixels come out in reverse order: two pixels,
        // not the rest of the ellipse.
        {{8, 1, 159, 160}, {{2, 10}, {3, 10}}},
    };
    for (const auto& [arc, pixels] : cases) {
        Canvas c(21, 21);
        RasterEllipseArc(c.surface(), c.all(), 10, 10, arc.start, arc.end, arc.rx, arc.ry, 1);
        EXPECT_EQ(c.lit(), pixels) << Describe(arc);
    }
}

TEST(EllipseArcs, ZeroRadiiDegenerateToALineOrAPoint) {
    Canvas point(21, 21);
    RasterEllipseArc(point.surface(), point.all(), 10, 10, 0, 360, 0, 0, 1);
    EXPECT_EQ(point.lit(), (std::set<Pixel>{{10, 10}}));

    Canvas upright(21, 21);
    RasterEllipseArc(upright.surface(), upright.all(), 10, 10, 0, 360, 0, 5, 1);
    EXPECT_EQ(upright.lit(), LinePixels(10, 5, 10, 15, 21));

    Canvas flat(21, 21);
    RasterEllipseArc(flat.surface(), flat.all(), 10, 10, 0, 360, 7, 0, 1);
    EXPECT_EQ(flat.lit(), LinePixels(3, 10, 17, 10, 21));

    // The upper half of a flat ellipse still spans it; a quarter spans half.
    Canvas quarter(21, 21);
    RasterEllipseArc(quarter.surface(), quarter.all(), 10, 10, 0, 90, 7, 0, 1);
    EXPECT_EQ(quarter.lit(), LinePixels(10, 10, 17, 10, 21));
}

TEST(EllipseArcs, LargestRadiiDrawTheirVisiblePartWithoutOverflow) {
    // A circle of radius 65535 centred far to the left: its right edge crosses
    // the canvas as an almost straight column near x = 20.
    Canvas c(64, 64);
    RasterEllipseArc(c.surface(), c.all(), 20 - 65535, 32, 0, 360, 65535, 65535, 1);
    const std::set<Pixel> lit = c.lit();
    ASSERT_FALSE(lit.empty());
    for (const auto& [x, y] : lit) {
        const double dy = y - 32;
        const double true_x = 20 - 65535 + std::sqrt(65535.0 * 65535.0 - dy * dy);
        EXPECT_LE(std::abs(x - true_x), 1.0) << x << "," << y;
    }
    for (int y = 0; y < 64; ++y) EXPECT_TRUE(lit.count({20, y}) || lit.count({19, y})) << y;
}

// ---------------------------------------------------------------- sectors

TEST(SectorFill, PaintsTheInteriorOnlyAndLeavesTheOutlineToTheCaller) {
    struct Case {
        unsigned start, end, rx, ry;
    };
    for (const Case& k : {Case{0, 180, 50, 30}, Case{30, 120, 40, 40}, Case{300, 60, 35, 20},
                          Case{45, 315, 30, 45}, Case{0, 360, 25, 15}}) {
        const int cx = 60, cy = 60;
        Canvas c(121, 121);
        std::fill(c.pixels.begin(), c.pixels.end(), 9);  // a screen full of lines
        const ArcEnds ends = EllipseArcEnds(cx, cy, k.start, k.end, k.rx, k.ry);
        RasterSectorFill(c.surface(), c.all(), cx, cy, k.start, k.end, k.rx, k.ry, ends,
                         FillPattern{{0, 0, 0, 0, 0, 0, 0, 0}}, 2);
        // Outline as the caller draws it afterwards.
        Canvas outline(121, 121);
        RasterEllipseArc(outline.surface(), outline.all(), cx, cy, k.start, k.end, k.rx, k.ry, 1);
        RasterLine(outline.surface(), outline.all(), cx, cy, ends.start_x, ends.start_y, 1);
        RasterLine(outline.surface(), outline.all(), cx, cy, ends.end_x, ends.end_y, 1);
        int erased = 0;
        for (int y = 0; y < 121; ++y)
            for (int x = 0; x < 121; ++x) {
                if (c.at(x, y) != 0) continue;
                ++erased;
                const double dx = x - cx, dy = y - cy;
                // Strictly inside the true ellipse and within the wedge.
                EXPECT_LT(dx * dx / (k.rx * k.rx) + dy * dy / (k.ry * k.ry), 1.0) << x << "," << y;
                EXPECT_TRUE(WithinArc(dx, dy, k.rx, k.ry, k.start, k.end, 1.0)) << x << "," << y;
            }
        EXPECT_GT(erased, 0);
        // Pixels enclosed by the outline are all erased: flood the outside
        // from the corner; whatever it cannot reach and is not outline was
        // painted.
        std::set<Pixel> outside{{0, 0}};
        std::vector<Pixel> todo{{0, 0}};
        while (!todo.empty()) {
            const auto [x, y] = todo.back();
            todo.pop_back();
            const Pixel next[] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
            for (const auto& [nx, ny] : next) {
                if (nx < 0 || ny < 0 || nx > 120 || ny > 120 || outline.at(nx, ny) ||
                    outside.count({nx, ny}))
                    continue;
                outside.insert({nx, ny});
                todo.push_back({nx, ny});
            }
        }
        for (int y = 0; y < 121; ++y) {
            for (int x = 0; x < 121; ++x) {
                if (!outline.at(x, y) && !outside.count({x, y})) {
                    EXPECT_EQ(c.at(x, y), 0) << x << "," << y;
                }
            }
        }
    }
}

TEST(SectorFill, PatternBitsPickFillColourOrBackground) {
    Canvas c(40, 40);
    const FillPattern stripes{{0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}};
    const ArcEnds ends = EllipseArcEnds(20, 20, 0, 360, 15, 15);
    RasterSectorFill(c.surface(), c.all(), 20, 20, 0, 360, 15, 15, ends, stripes, 4);
    EXPECT_EQ(c.at(20, 16), 4);
    EXPECT_EQ(c.at(20, 17), 0);
    EXPECT_EQ(c.at(0, 0), 0);
}

TEST(SectorFill, PatternBit7IsTheLeftmostPixelOfEachEight) {
    // Rows that read differently mirrored: 0xC0 lights x % 8 of 0 and 1 on
    // rows y % 8 == 0, 0x01 lights x % 8 == 7 on rows y % 8 == 7.
    Canvas c(40, 40);
    const FillPattern pattern{{0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
    const ArcEnds ends = EllipseArcEnds(20, 20, 0, 360, 15, 15);
    RasterSectorFill(c.surface(), c.all(), 20, 20, 0, 360, 15, 15, ends, pattern, 4);
    for (int x = 8; x < 32; ++x) {
        EXPECT_EQ(c.at(x, 16), x % 8 < 2 ? 4 : 0) << x;
        EXPECT_EQ(c.at(x, 23), x % 8 == 7 ? 4 : 0) << x;
    }
}

}  // namespace

// SPDX-License-Identifier: MIT
// The fast rasterizers against the slow reference: the same pixels and the
// same end points on random and extreme cases (16-bit limits, the largest
// radii and angles, tiny and clipped screens, every fill pattern), and not
// one byte written outside the surface. The cases come from fixed seeds, the
// same work on every machine and every run; MORPH_RASTER_SEEDS=N runs seeds
// 1 ..= N instead of the usual few, and a failure names the seed to repeat.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/raster.h"
#include "tests/support/reference_raster.h"

namespace ref = graphics::reference;
using graphics::ArcEnds;
using graphics::ClipRect;
using graphics::FillPattern;
using graphics::Surface;

namespace {

// A stray write is noticed up to this many bytes before or after the pixels; one that lands
// further away escapes the check.
constexpr std::size_t Guard = 64;
// Differs from each value the tests paint or start with (0, 3, 5 and 7), so a stray pixel cannot
// pass for an untouched guard.
constexpr std::uint8_t GuardByte = 0xA5;

// A surface with guard bytes on both sides and a background of its own, so
// that pixels painted 0 by a fill still show.
struct Screen {
    int width;
    int height;
    // Guard bytes, then the pixels row by row with no padding, then guard bytes again. A 7x3
    // screen takes 21 + 128 = 149 bytes.
    std::vector<std::uint8_t> bytes;

    Screen(int w, int h, std::uint32_t seed)
        : width(w), height(h), bytes(static_cast<std::size_t>(w) * h + 2 * Guard, GuardByte) {
        // The background depends on the seed alone, so two screens of one size built with one seed
        // start out identical. Compare relies on that.
        std::minstd_rand fill(seed);
        for (std::size_t i = Guard; i < bytes.size() - Guard; ++i) {
            bytes[i] = static_cast<std::uint8_t>(fill() % 4 == 0 ? 7 : 0);
        }
    }
    // Points past the leading guard into this object's own vector, so the surface must not outlive
    // the Screen.
    Surface surface() { return {bytes.data() + Guard, width, height}; }
    bool GuardsIntact() const {
        for (std::size_t i = 0; i < Guard; ++i) {
            // One index walks both ends at once: i from the front, size - 1 - i from the back.
            if (bytes[i] != GuardByte || bytes[bytes.size() - 1 - i] != GuardByte) return false;
        }
        return true;
    }
};

// One call to a rasterizer, with room for the arguments of all six operations. Compare passes on
// just those the chosen op takes: a line ignores angles and radii, an arc ignores x2, y2 and the
// pattern.
struct Case {
    int op;  // 0 line, 1 arc ends, 2 arc, 3 sector fill, 4 sector, 5 arc without ends
    int width, height;
    // Inclusive on all four sides: the whole of a 640x480 screen is 0,0-639,479.
    ClipRect clip;
    int x1, y1, x2, y2;  // line ends; (x1, y1) is the centre of the others
    unsigned start, end, rx, ry;
    FillPattern pattern;

    std::string Describe() const {
        std::ostringstream out;
        out << "op " << op << " on " << width << "x" << height << " clip " << clip.left << ","
            << clip.top << "-" << clip.right << "," << clip.bottom << " at " << x1 << "," << y1
            << " to " << x2 << "," << y2 << " angles " << start << "-" << end << " radii " << rx
            << "x" << ry << " pattern";
        // The cast prints the row as a number; a bare uint8_t would go to the stream as a
        // character.
        for (auto r : pattern.row) out << " " << int(r);
        return out.str();
    }
};

// Turns a seed into a repeatable stream of cases. Each value is drawn from one engine in a fixed
// order, so adding, dropping or reordering a draw changes what an already reported seed produces.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    Case Next() {
        Case c{};
        c.op = Pick(6);
        static const int sizes[] = {1, 2, 3, 7, 16, 33, 64, 101};
        c.width = Pick(8) == 0 ? 640 : sizes[Pick(8)];
        c.height = Pick(8) == 0 ? 480 : sizes[Pick(8)];
        c.clip = {0, 0, c.width - 1, c.height - 1};
        if (Pick(3) == 0) {
            const int l = Pick(c.width), t = Pick(c.height);
            // Since l is at most width - 1, Pick gets at least 1 and the clip never turns inside
            // out or leaves the screen. With width 7 and l = 5, the right edge is 5 or 6.
            c.clip = {l, t, l + Pick(c.width - l), t + Pick(c.height - t)};
        }
        c.x1 = Coordinate(c.width);
        c.y1 = Coordinate(c.height);
        c.x2 = Coordinate(c.width);
        c.y2 = Coordinate(c.height);
        c.start = Angle();
        c.end = Angle();
        c.rx = Radius(c.width);
        // At least a quarter of the cases are true circles.
        c.ry = Pick(4) == 0 ? c.rx : Radius(c.height);
        if (Pick(2) == 0) {
            c.pattern = graphics::FillPatterns[Pick(12)];
        } else {
            for (auto& r : c.pattern.row) r = static_cast<std::uint8_t>(Pick(256));
        }
        return c;
    }

private:
    // n must be positive, as it is the divisor. The result runs from 0 to n - 1.
    int Pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

    int Coordinate(int size) {
        switch (Pick(6)) {
            case 0:
                return Pick(2) ? -32768 : 32767;
            case 1:
                return Pick(65536) - 32768;
            case 2:
                // Roughly one screen beyond either edge: for size 64 this gives -65 to 129.
                return Pick(3 * size + 3) - size - 1;
            default:
                // Half of all draws: on the screen or one pixel off it, so -1 to 64 for size 64.
                return Pick(size + 2) - 1;
        }
    }

    unsigned Angle() {
        static const unsigned special[] = {0,   1,   45,  89,  90,  91,   180,
                                           270, 359, 360, 361, 720, 65535};
        switch (Pick(4)) {
            case 0:
                return special[Pick(13)];
            case 1:
                return static_cast<unsigned>(Pick(65536));
            default:
                // Goes past 360 on purpose, up to 399, so that angles above a full turn are
                // common.
                return static_cast<unsigned>(Pick(400));
        }
    }

    // Mostly radii near the screen's size; the largest are few, since the
    // reference walks every one of their pixels.
    unsigned Radius(int size) {
        switch (Pick(24)) {
            case 0:
                return static_cast<unsigned>(Pick(3));
            case 1:
                return 65535u - static_cast<unsigned>(Pick(3));
            case 2:
                return static_cast<unsigned>(Pick(65536));
            case 3:
                return static_cast<unsigned>(Pick(8 * size + 1));
            default:
                // Twenty of the 24 outcomes land here, giving 0 to size + 9.
                return static_cast<unsigned>(Pick(size + 10));
        }
    }

    std::minstd_rand rng_;
};

// Runs the case on both rasterizers; empty when they agree.
std::string Compare(const Case& c, std::uint32_t background) {
    Screen fast(c.width, c.height, background), slow(c.width, c.height, background);
    // Both start zeroed, so the operations that set no ends compare equal below.
    ArcEnds fast_ends{}, slow_ends{};
    switch (c.op) {
        case 0:
            graphics::RasterLine(fast.surface(), c.clip, c.x1, c.y1, c.x2, c.y2, 3);
            ref::RasterLine(slow.surface(), c.clip, c.x1, c.y1, c.x2, c.y2, 3);
            break;
        case 1:
            fast_ends = graphics::EllipseArcEnds(c.x1, c.y1, c.start, c.end, c.rx, c.ry);
            slow_ends = ref::EllipseArcEnds(c.x1, c.y1, c.start, c.end, c.rx, c.ry);
            break;
        case 2:
            fast_ends = graphics::RasterEllipseArc(fast.surface(), c.clip, c.x1, c.y1, c.start,
                                                   c.end, c.rx, c.ry, 3);
            slow_ends = ref::RasterEllipseArc(slow.surface(), c.clip, c.x1, c.y1, c.start, c.end,
                                              c.rx, c.ry, 3);
            break;
        case 5:
            // This call yields no ends to compare, so the reference's are dropped and the pixels
            // alone decide.
            graphics::RasterEllipse(fast.surface(), c.clip, c.x1, c.y1, c.start, c.end, c.rx, c.ry,
                                    3);
            ref::RasterEllipseArc(slow.surface(), c.clip, c.x1, c.y1, c.start, c.end, c.rx, c.ry,
                                  3);
            break;
        case 3: {
            // Both fills get the reference's ends. A wrong end in the fast code is then reported
            // by the operations that return ends, and not a second time as a fill difference.
            const ArcEnds ends = ref::EllipseArcEnds(c.x1, c.y1, c.start, c.end, c.rx, c.ry);
            graphics::RasterSectorFill(fast.surface(), c.clip, c.x1, c.y1, c.start, c.end, c.rx,
                                       c.ry, ends, c.pattern, 5);
            ref::RasterSectorFill(slow.surface(), c.clip, c.x1, c.y1, c.start, c.end, c.rx, c.ry,
                                  ends, c.pattern, 5);
            break;
        }
        case 4:
            fast_ends = graphics::RasterSector(fast.surface(), c.clip, c.x1, c.y1, c.start, c.end,
                                               c.rx, c.ry, c.pattern, 5, 3);
            slow_ends = ref::RasterSector(slow.surface(), c.clip, c.x1, c.y1, c.start, c.end, c.rx,
                                          c.ry, c.pattern, 5, 3);
            break;
    }
    // Comes first, because an overrun matters more than whatever pixel or end differs as well.
    if (!fast.GuardsIntact()) return "wrote outside the surface";
    if (fast_ends.start_x != slow_ends.start_x || fast_ends.start_y != slow_ends.start_y ||
        fast_ends.end_x != slow_ends.end_x || fast_ends.end_y != slow_ends.end_y) {
        std::ostringstream out;
        out << "ends " << fast_ends.start_x << "," << fast_ends.start_y << " " << fast_ends.end_x
            << "," << fast_ends.end_y << ", reference " << slow_ends.start_x << ","
            << slow_ends.start_y << " " << slow_ends.end_x << "," << slow_ends.end_y;
        return out.str();
    }
    for (std::size_t i = 0; i < fast.bytes.size(); ++i) {
        if (fast.bytes[i] != slow.bytes[i]) {
            // Back from a buffer index to a pixel. At width 7, index 80 is p = 16, which is x = 16
            // % 7 = 2 and y = 16 / 7 = 2.
            const auto p = static_cast<int>(i - Guard);
            std::ostringstream out;
            out << "pixel " << p % c.width << "," << p / c.width << " is " << int(fast.bytes[i])
                << ", reference " << int(slow.bytes[i]);
            return out.str();
        }
    }
    return {};
}

// Seeds 1 ..= this many, unless MORPH_RASTER_SEEDS says otherwise.
constexpr std::uint32_t UsualSeeds = 8;
constexpr int CasesPerSeed = 250;

std::uint32_t SeedCount() {
    const char* s = std::getenv("MORPH_RASTER_SEEDS");
    return s == nullptr ? UsualSeeds : static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
}

TEST(RasterAgainstReference, RandomAndExtremeCasesLightTheSamePixels) {
    for (std::uint32_t seed = 1; seed <= SeedCount(); ++seed) {
        Generator cases(seed);
        int failures = 0;
        for (int run = 0; run < CasesPerSeed && failures < 5; ++run) {
            const Case c = cases.Next();
            const std::string difference = Compare(c, seed + static_cast<std::uint32_t>(run));
            if (!difference.empty()) {
                ++failures;
                ADD_FAILURE() << c.Describe() << ": " << difference << " (seed " << seed
                              << ", case " << run << ")";
            }
        }
    }
}

// Shapes worth comparing every run, whatever the seed brings: the figure's
// own calls, the largest radii just touching the screen, arcs wrapping through
// 0 and angles far above 360.
TEST(RasterAgainstReference, ChosenCasesLightTheSamePixels) {
    const FillPattern solid = graphics::FillPatterns[1], hatch = graphics::FillPatterns[8];
    const Case cases[] = {
        {4, 640, 480, {0, 0, 639, 479}, 150, 230, 0, 0, 0, 180, 50, 30, graphics::FillPatterns[0]},
        {2, 640, 480, {0, 0, 639, 479}, 136, 274, 0, 0, 320, 55, 18, 18, solid},
        {2, 640, 480, {0, 0, 639, 479}, 320, 240, 0, 0, 0, 360, 65535, 65535, solid},
        {2, 640, 480, {0, 0, 639, 479}, 320, 65535 - 240 + 0, 0, 0, 0, 360, 65535, 65535, solid},
        {2, 640, 480, {0, 0, 639, 479}, -65000, 240, 0, 0, 350, 10, 65535, 300, solid},
        {4, 640, 480, {0, 0, 639, 479}, 320, 32767, 0, 0, 30, 150, 65535, 32600, hatch},
        {4, 640, 480, {0, 0, 639, 479}, 320, 240, 0, 0, 65535, 65534, 65535, 65535, hatch},
        {4, 64, 64, {10, 10, 40, 50}, 30, 30, 0, 0, 200, 100, 40, 25, hatch},
        {4, 1, 1, {0, 0, 0, 0}, 0, 0, 0, 0, 0, 360, 1, 1, solid},
        {4, 640, 480, {0, 0, 639, 479}, -32768, -32768, 0, 0, 0, 90, 65535, 65535, solid},
        {0, 640, 480, {0, 0, 639, 479}, -32768, -32768, 32767, 32767, 0, 0, 0, 0, solid},
        // Needles, whose walk runs ahead of the curve for thousands of rows
        // near their tips: on screen, and only their ends seen.
        {4, 64, 64, {0, 0, 63, 63}, 32, 28032, 0, 0, 80, 100, 1, 30000, solid},
        {2, 64, 64, {0, 0, 63, 63}, 33, 27000, 0, 0, 0, 360, 2, 30000, solid},
        {4, 640, 480, {0, 0, 639, 479}, 541, 152, 0, 0, 247, 305, 1, 65534, solid},
        {4, 640, 480, {0, 0, 639, 479}, 320, 32767, 0, 0, 100, 80, 7, 40000, hatch},
    };
    for (const Case& c : cases) {
        const std::string difference = Compare(c, 1);
        EXPECT_TRUE(difference.empty()) << c.Describe() << ": " << difference;
    }
}

}  // namespace

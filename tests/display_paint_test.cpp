// SPDX-License-Identifier: MIT
// The pixel path on plain memory: the screen painted into window pixels of
// each size a display may give (1 to 4 bytes, scale 1, 2 and 4, centred,
// smaller than the screen), compared pixel for pixel with the screen seen
// through the colour table; and the rectangles a paint reports, against the
// pixels that actually changed.
#include "display/paint.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "figure/frames.h"
#include "graphics/testing.h"

using graphics::ClipRect;
using graphics::Rgb;
using graphics::ScreenPainter;
using graphics::Surface;
using graphics::WindowPixels;
using graphics::WindowRect;
using graphics::XrgbPalette;

namespace {

constexpr std::uint8_t Padding = 0xEE;  // past the end of each row: never written

struct WindowCase {
    int width;
    int height;
    int bytes;
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << ", " << c.bytes << " bytes a pixel";
}

// A window's pixel memory, each row padded past its last pixel.
class MemoryWindow {
public:
    explicit MemoryWindow(const WindowCase& c)
        : size_(c),
          pitch_(c.width * c.bytes + 12),
          memory_(static_cast<std::size_t>(pitch_) * static_cast<std::size_t>(c.height), Padding) {
        for (int i = 0; i < 256; ++i) {
            // Distinct in every size, none of them black (0).
            const std::uint32_t v = static_cast<std::uint32_t>(i) * 0x01010101u + 0x00332211u;
            colour_[i] = c.bytes == 4 ? v : v & ((1u << (8 * c.bytes)) - 1u);
        }
    }

    WindowPixels pixels() {
        return {memory_.data(), size_.width, size_.height, pitch_, size_.bytes};
    }
    const std::uint32_t* colour() const { return colour_; }
    const std::vector<std::uint8_t>& memory() const { return memory_; }

    std::uint32_t At(int x, int y) const {
        std::uint32_t v = 0;
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(pitch_) +
                               static_cast<std::size_t>(x * size_.bytes);
        for (int b = 0; b < size_.bytes; ++b) v |= std::uint32_t{memory_[at + b]} << (8 * b);
        return v;
    }

    // Empty when the window shows `screen` (scaled by the largest whole
    // factor that fits, centred, black around it) and every row's padding is
    // intact.
    std::string Difference(const Surface& screen) const {
        const int scale =
            std::max(1, std::min(size_.width / screen.width, size_.height / screen.height));
        const int left = (size_.width - screen.width * scale) / 2;
        const int top = (size_.height - screen.height * scale) / 2;
        // The screen column each window column shows, or -1 for black.
        std::vector<int> column(static_cast<std::size_t>(size_.width));
        for (int x = 0; x < size_.width; ++x) {
            const int sx = x - left;
            column[static_cast<std::size_t>(x)] =
                sx < 0 || sx >= screen.width * scale ? -1 : sx / scale;
        }
        std::vector<std::uint8_t> want(static_cast<std::size_t>(pitch_), Padding);
        for (int y = 0; y < size_.height; ++y) {
            const int sy = y - top;
            const bool black = sy < 0 || sy >= screen.height * scale;
            const std::uint8_t* source = screen.pixels + (black ? 0 : sy / scale * screen.width);
            for (int x = 0; x < size_.width; ++x) {
                const int sx = column[static_cast<std::size_t>(x)];
                const std::uint32_t v = black || sx < 0 ? 0 : colour_[source[sx]];
                for (int b = 0; b < size_.bytes; ++b) {
                    want[static_cast<std::size_t>(x * size_.bytes + b)] =
                        static_cast<std::uint8_t>(v >> (8 * b));
                }
            }
            const std::uint8_t* got = Row(y);
            if (std::equal(want.begin(), want.end(), got)) continue;
            for (int x = 0; x < size_.width; ++x) {
                const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(x) * size_.bytes;
                if (!std::equal(got + at, got + at + size_.bytes, want.begin() + at)) {
                    std::ostringstream out;
                    out << "first difference at (" << x << ", " << y << "): shows " << std::hex
                        << At(x, y);
                    return out.str();
                }
            }
            return "row " + std::to_string(y) + " written past its end";
        }
        return "";
    }

    // Empty when every pixel that differs from `before` lies in one of the
    // rectangles, and they all lie in the window.
    std::string Uncovered(const std::vector<std::uint8_t>& before, const WindowRect* rects,
                          int count) const {
        for (int i = 0; i < count; ++i) {
            const WindowRect& r = rects[i];
            if (r.w <= 0 || r.h <= 0 || r.x < 0 || r.y < 0 || r.x + r.w > size_.width ||
                r.y + r.h > size_.height) {
                return "rectangle " + std::to_string(i) + " is empty or outside the window";
            }
        }
        for (int y = 0; y < size_.height; ++y) {
            const std::uint8_t* was = before.data() + static_cast<std::ptrdiff_t>(y) * pitch_;
            const std::uint8_t* now = Row(y);
            if (std::equal(was, was + pitch_, now)) continue;
            for (int x = 0; x < size_.width; ++x) {
                const int at = x * size_.bytes;
                if (std::equal(was + at, was + at + size_.bytes, now + at)) continue;
                const bool inside = std::any_of(rects, rects + count, [&](const WindowRect& r) {
                    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                });
                if (!inside) {
                    return "(" + std::to_string(x) + ", " + std::to_string(y) +
                           ") changed outside every rectangle";
                }
            }
        }
        return "";
    }

private:
    const std::uint8_t* Row(int y) const {
        return memory_.data() + static_cast<std::ptrdiff_t>(y) * pitch_;
    }

    WindowCase size_;
    int pitch_;
    std::vector<std::uint8_t> memory_;
    std::uint32_t colour_[256];
};

constexpr ClipRect WholeScreen{0, 0, 639, 479};

// The screen the painter reads: the test's own, so that single pixels can be
// set in it; Frame copies a frame into it from the in-memory screen.
std::vector<std::uint8_t> screen_bytes(std::size_t{640} * 480);

Surface Screen() { return {screen_bytes.data(), 640, 480}; }

void Frame(int k) {
    RenderFrame(k);
    const ScreenView drawn = ViewScreen();
    std::copy(drawn.pixels, drawn.pixels + screen_bytes.size(), screen_bytes.begin());
}

class PaintedWindow : public testing::TestWithParam<WindowCase> {
protected:
    void SetUp() override { InitGraphInMemory(); }
    void TearDown() override { CloseGraph(); }
};

TEST_P(PaintedWindow, ShowsEveryFrameAndReportsWhereItChanged) {
    MemoryWindow window(GetParam());
    ScreenPainter painter;
    Frame(1);
    painter.PaintWhole(window.pixels(), Screen(), window.colour(), 0);
    ASSERT_EQ(window.Difference(Screen()), "") << "frame 1";
    for (int frame = 2; frame <= FrameCount; ++frame) {
        const std::vector<std::uint8_t> before = window.memory();
        Frame(frame);
        WindowRect rects[ScreenPainter::MaxRects];
        const int count =
            painter.PaintChanged(window.pixels(), Screen(), WholeScreen, window.colour(), rects);
        ASSERT_EQ(window.Difference(Screen()), "") << "frame " << frame;
        ASSERT_GE(count, 1) << "frame " << frame;
        ASSERT_LE(count, ScreenPainter::MaxRects);
        ASSERT_EQ(window.Uncovered(before, rects, count), "") << "frame " << frame;
    }
}

// Scale 1 filling the window in each pixel size; scale 2 with odd margins;
// a window smaller than the screen (its middle at scale 1); scale 4.
INSTANTIATE_TEST_SUITE_P(Windows, PaintedWindow,
                         testing::Values(WindowCase{640, 480, 4}, WindowCase{640, 480, 3},
                                         WindowCase{640, 480, 2}, WindowCase{640, 480, 1},
                                         WindowCase{1283, 963, 4}, WindowCase{1283, 963, 3},
                                         WindowCase{600, 400, 4}, WindowCase{600, 400, 2},
                                         WindowCase{2600, 1930, 4}, WindowCase{2600, 1930, 1}),
                         [](const testing::TestParamInfo<WindowCase>& c) {
                             return std::to_string(c.param.width) + "x" +
                                    std::to_string(c.param.height) + "x" +
                                    std::to_string(c.param.bytes);
                         });

class Painter : public testing::Test {
protected:
    void SetUp() override {
        InitGraphInMemory();
        std::fill(screen_bytes.begin(), screen_bytes.end(), 0);
        painter_.PaintWhole(window_.pixels(), Screen(), window_.colour(), 0);
    }
    void TearDown() override { CloseGraph(); }

    void Set(int x, int y, std::uint8_t index) { screen_bytes[y * 640 + x] = index; }
    int PaintChanged(ClipRect area) {
        return painter_.PaintChanged(window_.pixels(), Screen(), area, window_.colour(), rects_);
    }

    MemoryWindow window_{{1280, 960, 4}};
    ScreenPainter painter_;
    WindowRect rects_[ScreenPainter::MaxRects];
};

TEST_F(Painter, PaintsOnlyWithinTheAreaAndLaterCatchesUpWithTheRest) {
    Set(10, 10, 2);
    Set(300, 300, 4);
    ASSERT_EQ(PaintChanged({290, 290, 310, 310}), 1);
    EXPECT_EQ(window_.At(20, 20), window_.colour()[0]) << "outside the area";
    EXPECT_EQ(window_.At(601, 601), window_.colour()[4]);
    // The pixel left out is still due; the one shown is not painted again.
    ASSERT_EQ(PaintChanged(WholeScreen), 1);
    EXPECT_EQ(rects_[0].x, 20);
    EXPECT_EQ(rects_[0].y, 20);
    EXPECT_EQ(rects_[0].w, 2);
    EXPECT_EQ(rects_[0].h, 2);
    EXPECT_EQ(window_.Difference(Screen()), "");
}

TEST_F(Painter, AScreenLikeTheOneShownPaintsNothing) {
    EXPECT_EQ(PaintChanged(WholeScreen), 0);
    Set(100, 100, 5);
    Set(100, 100, 0);  // drawn and erased before the paint
    EXPECT_EQ(PaintChanged(WholeScreen), 0);
    EXPECT_EQ(PaintChanged({700, 500, 800, 600}), 0) << "an area off the screen";
}

TEST_F(Painter, ManyScatteredChangesFitInTheRectangles) {
    for (int y = 0; y < 60; y += 2) Set(5 + 7 * y, y, 3);
    const std::vector<std::uint8_t> before = window_.memory();
    const int count = PaintChanged(WholeScreen);
    ASSERT_GE(count, 1);
    ASSERT_LE(count, ScreenPainter::MaxRects);
    EXPECT_EQ(window_.Uncovered(before, rects_, count), "");
    EXPECT_EQ(window_.Difference(Screen()), "");
}

// A new window (a resize) is painted whole; what is then shown there is what
// later paints start from.
TEST_F(Painter, AWholePaintOnANewWindowIsWhatLaterPaintsStartFrom) {
    Frame(1);
    ASSERT_EQ(PaintChanged(WholeScreen), 1);
    Frame(2);
    MemoryWindow bigger({1920, 1080, 4});
    painter_.PaintWhole(bigger.pixels(), Screen(), bigger.colour(), 0);
    ASSERT_EQ(bigger.Difference(Screen()), "");
    Frame(1);
    WindowRect rects[ScreenPainter::MaxRects];
    EXPECT_GE(painter_.PaintChanged(bigger.pixels(), Screen(), WholeScreen, bigger.colour(), rects),
              1);
    EXPECT_EQ(bigger.Difference(Screen()), "");
}

// Zeroed memory (fresh shared memory) where colour 0 is 0 too: taken as
// cleared, the window ends up as a whole paint leaves it, frame after frame
// and on a new window, though only the figure's pixels were written.
TEST(PainterOnClearedMemory, ShowsWhatAWholePaintShows) {
    InitGraphInMemory();
    std::uint32_t colour[256];
    for (int i = 0; i < 256; ++i) colour[i] = static_cast<std::uint32_t>(i) * 0x00010203u;
    const int width = 1283;
    const int height = 963;
    std::vector<std::uint8_t> cleared(std::size_t{width} * height * 4, 0);
    std::vector<std::uint8_t> whole(cleared.size(), 0xEE);
    const WindowPixels on_cleared{cleared.data(), width, height, width * 4, 4};
    const WindowPixels on_whole{whole.data(), width, height, width * 4, 4};
    ScreenPainter taken;
    ScreenPainter painted;
    WindowRect rects[ScreenPainter::MaxRects];
    Frame(1);
    taken.AssumeCleared(Screen());
    taken.PaintChanged(on_cleared, Screen(), WholeScreen, colour, rects);
    painted.PaintWhole(on_whole, Screen(), colour, 0);
    ASSERT_TRUE(cleared == whole) << "frame 1";
    for (int frame = 2; frame <= FrameCount; ++frame) {
        Frame(frame);
        taken.PaintChanged(on_cleared, Screen(), WholeScreen, colour, rects);
        painted.PaintChanged(on_whole, Screen(), WholeScreen, colour, rects);
        ASSERT_TRUE(cleared == whole) << "frame " << frame;
    }
    // A new cleared window for the same painter: what the old one showed is
    // forgotten.
    std::fill(cleared.begin(), cleared.end(), 0);
    taken.AssumeCleared(Screen());
    taken.PaintChanged(on_cleared, Screen(), WholeScreen, colour, rects);
    EXPECT_TRUE(cleared == whole) << "a new window";
    CloseGraph();
}

// The palette as wl_shm's and the console's pixels: red in bits 16 to 23,
// blue in 0 to 7; colours beyond the mode's are black, and the palette is
// never read past them (here it is only as long as the count says).
TEST(XrgbPaletteTest, PutsRedHighAndBlueLowAndBlackBeyondTheModesColours) {
    const std::vector<Rgb> two = {{0x12, 0x34, 0x56}, {0xFF, 0x00, 0x80}};
    const std::vector<Rgb> full(300, Rgb{0xAB, 0xCD, 0xEF});
    const struct {
        const Rgb* palette;
        int count;
        std::uint32_t first;
        std::uint32_t second;
        std::uint32_t last;
    } cases[] = {
        {two.data(), 2, 0x00123456u, 0x00FF0080u, 0},
        {two.data(), 1, 0x00123456u, 0, 0},
        {two.data(), 0, 0, 0, 0},
        {two.data(), -1, 0, 0, 0},
        {full.data(), 300, 0x00ABCDEFu, 0x00ABCDEFu, 0x00ABCDEFu},
    };
    for (const auto& c : cases) {
        std::uint32_t pixels[256];
        std::fill(std::begin(pixels), std::end(pixels), 0xDEADBEEFu);
        XrgbPalette(c.palette, c.count, pixels);
        EXPECT_EQ(pixels[0], c.first) << c.count << " colours";
        EXPECT_EQ(pixels[1], c.second) << c.count << " colours";
        EXPECT_EQ(pixels[255], c.last) << c.count << " colours";
    }
}

}  // namespace

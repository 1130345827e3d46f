// SPDX-License-Identifier: MIT
// The X11 picture on plain memory: the rectangles a cut gives, filled into
// a window's memory, are exactly the screen there, scaled and centred, each
// pixel filled once and none outside the area; a colour's rectangles come
// together, in batches no larger than asked; and a run repeated on the rows
// below is one rectangle.
#include "display/x11/picture.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "figure/frames.h"
#include "graphics/testing.h"
#include "tests/display_steps.h"

using graphics::Surface;
using graphics::WindowRect;
using graphics::x11::RunCutter;

namespace {

constexpr std::uint32_t Untouched = 0xFFFFFFFFu;

// A window's memory, filled by a cut's rectangles, and what the calls said.
struct Filled {
    int width;
    int height;
    std::vector<std::uint32_t> pixels;
    std::vector<xcb_rectangle_t> rects;
    std::string fault;  // the first thing wrong with a call
    int batch = 1;
    std::vector<std::uint32_t> order;  // the pixel value of each run of calls
    WindowRect area{};                 // where rectangles may go
    std::set<std::tuple<std::uint32_t, int, int, int>> tops;  // colour, x, y, width

    Filled(int w, int h, int b, WindowRect a)
        : width(w),
          height(h),
          pixels(static_cast<std::size_t>(w) * h, Untouched),
          batch(b),
          area(a) {}

    static void Fill(void* self, std::uint32_t pixel, const xcb_rectangle_t* r, int count) {
        auto& f = *static_cast<Filled*>(self);
        if (!f.fault.empty()) return;
        if (count < 1 || count > f.batch) f.fault = "a call of " + std::to_string(count);
        if (f.order.empty() || f.order.back() != pixel) {
            if (std::find(f.order.begin(), f.order.end(), pixel) != f.order.end()) {
                f.fault = "colour " + std::to_string(pixel) + " came back";
            }
            f.order.push_back(pixel);
        }
        for (int i = 0; i < count && f.fault.empty(); ++i) {
            f.Paint(pixel, r[i]);
            f.rects.push_back(r[i]);
            f.tops.insert({pixel, r[i].x, r[i].y, r[i].width});
        }
    }

    void Paint(std::uint32_t pixel, const xcb_rectangle_t& r) {
        if (r.width == 0 || r.height == 0) {
            fault = "an empty rectangle";
            return;
        }
        for (int y = r.y; y < r.y + r.height; ++y) {
            for (int x = r.x; x < r.x + r.width; ++x) {
                if (x < area.x || y < area.y || x >= area.x + area.w || y >= area.y + area.h) {
                    fault = "a rectangle beyond the area";
                    return;
                }
                std::uint32_t& p = pixels[static_cast<std::size_t>(y) * width + x];
                if (p != Untouched) {
                    std::ostringstream out;
                    out << "(" << x << ", " << y << ") filled twice";
                    fault = out.str();
                    return;
                }
                p = pixel;
            }
        }
    }

    // A rectangle with the same colour and columns right below another: the
    // two should have been one.
    std::string Unjoined() const {
        for (const xcb_rectangle_t& r : rects) {
            const std::uint32_t pixel = pixels[static_cast<std::size_t>(r.y) * width + r.x];
            if (tops.count({pixel, r.x, r.y + r.height, r.width}) != 0) {
                return "rectangles at (" + std::to_string(r.x) + ", " + std::to_string(r.y) +
                       ") and below it not joined";
            }
        }
        return "";
    }
};

std::vector<std::uint8_t> screen_bytes(std::size_t{640} * 480);

Surface Screen() { return {screen_bytes.data(), 640, 480}; }

void TakeScreen() {
    const ScreenView drawn = ViewScreen();
    std::copy(drawn.pixels, drawn.pixels + screen_bytes.size(), screen_bytes.begin());
}

// Each index its own pixel value; the background is index 0's (black), or
// none of them.
struct Colours {
    std::uint32_t pixel[256];
    std::uint32_t background;
    explicit Colours(bool zero_is_background) {
        for (int i = 0; i < 256; ++i) pixel[i] = 0x100u + static_cast<std::uint32_t>(i);
        background = zero_is_background ? pixel[0] : 0xDEADu;
    }
};

// Empty when `f` holds what a window of its size shows of the screen within
// its area (each colour but the background); beyond it, Paint has checked.
std::string Difference(const Filled& f, const Colours& colours) {
    if (!f.fault.empty()) return f.fault;
    const int scale = std::max(1, std::min(f.width / 640, f.height / 480));
    const int left = (f.width - 640 * scale) / 2;
    const int top = (f.height - 480 * scale) / 2;
    for (int y = f.area.y; y < f.area.y + f.area.h; ++y) {
        for (int x = f.area.x; x < f.area.x + f.area.w; ++x) {
            std::uint32_t want = Untouched;
            const int sx = x - left;
            const int sy = y - top;
            if (sx >= 0 && sy >= 0 && sx < 640 * scale && sy < 480 * scale) {
                const std::uint32_t p =
                    colours.pixel[screen_bytes[static_cast<std::size_t>(sy / scale) * 640 +
                                               static_cast<std::size_t>(sx / scale)]];
                if (p != colours.background) want = p;
            }
            const std::uint32_t got = f.pixels[static_cast<std::size_t>(y) * f.width + x];
            if (got != want) {
                std::ostringstream out;
                out << "(" << x << ", " << y << ") holds " << std::hex << got << ", expected "
                    << want;
                return out.str();
            }
        }
    }
    return "";
}

struct WindowCase {
    int width;
    int height;
    int batch;
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << ", batches of " << c.batch;
}

class CutPicture : public testing::TestWithParam<WindowCase> {
protected:
    void SetUp() override { InitGraphInMemory(); }
    void TearDown() override { CloseGraph(); }

    // Cuts the screen within each area and checks what the rectangles fill.
    void ExpectExact(const std::string& what, const Colours& colours) {
        const WindowCase c = GetParam();
        const WindowRect areas[] = {
            {0, 0, c.width, c.height},
            {-5, -7, c.width + 20, c.height + 30},  // beyond the window: cut to it
            {c.width / 3 + 1, c.height / 2 - 41, c.width / 4 + 3, 83},  // within scaled pixels
            {0, c.height / 2, c.width, 1},
            {c.width / 2, c.height / 2 + 20, 1, 1},
            {0, 0, 3, c.height},  // the margin alone, where there is one
        };
        for (const WindowRect& area : areas) {
            SCOPED_TRACE(what + ", area at (" + std::to_string(area.x) + ", " +
                         std::to_string(area.y) + ") " + std::to_string(area.w) + "x" +
                         std::to_string(area.h));
            const int x0 = std::max(area.x, 0);
            const int y0 = std::max(area.y, 0);
            Filled f(c.width, c.height, c.batch,
                     {x0, y0, std::min(area.x + area.w, c.width) - x0,
                      std::min(area.y + area.h, c.height) - y0});
            cutter_.Cut(Screen(), c.width, c.height, area, colours.pixel, colours.background,
                        c.batch, Filled::Fill, &f);
            ASSERT_EQ(Difference(f, colours), "");
            if (area.x == 0 && area.w == c.width) {
                ASSERT_EQ(f.Unjoined(), "");
            }
        }
    }

    RunCutter cutter_;  // one for every cut, as the window keeps one
};

TEST_P(CutPicture, EveryFrameIsExactlyItsRuns) {
    const Colours colours(true);
    for (int frame = 1; frame <= FrameCount; ++frame) {
        RenderFrame(frame);
        TakeScreen();
        ExpectExact("frame " + std::to_string(frame), colours);
    }
}

// Many colours, fill patterns, lines off the screen: the layer program's steps.
TEST_P(CutPicture, EveryStepOfTheLayerProgramIsExactlyItsRuns) {
    for (const bool zero_is_background : {true, false}) {
        const Colours colours(zero_is_background);
        for (int step = 0; step < DisplayShowSteps; ++step) {
            DrawDisplayStep(step);
            TakeScreen();
            ExpectExact(std::string(zero_is_background ? "" : "colour 0 not the background, ") +
                            "step " + std::to_string(step),
                        colours);
        }
    }
}

// Scale 1 filling the window; scale 2 with odd margins; a window smaller
// than the screen (its middle at scale 1); scale 4; batches of one
// rectangle, a few, and as many as a request takes.
INSTANTIATE_TEST_SUITE_P(Windows, CutPicture,
                         testing::Values(WindowCase{640, 480, 4096}, WindowCase{1283, 963, 7},
                                         WindowCase{600, 401, 1}, WindowCase{2600, 1930, 4096}),
                         [](const testing::TestParamInfo<WindowCase>& c) {
                             return std::to_string(c.param.width) + "x" +
                                    std::to_string(c.param.height) + "by" +
                                    std::to_string(c.param.batch);
                         });

// A frame is a few hundred rectangles at any scale: what makes it kilobytes
// where its pixels are megabytes.
TEST(CutPictureSize, AFrameIsAsManyRectanglesAtEveryScale) {
    InitGraphInMemory();
    const Colours colours(true);
    RunCutter cutter;
    for (int frame = 1; frame <= FrameCount; ++frame) {
        RenderFrame(frame);
        TakeScreen();
        std::size_t counts[3] = {};
        const int sizes[3][2] = {{640, 480}, {1920, 1080}, {7680, 4320}};
        for (int i = 0; i < 3; ++i) {
            Filled f(0, 0, 4096, {});
            cutter.Cut(
                Screen(), sizes[i][0], sizes[i][1], {0, 0, sizes[i][0], sizes[i][1]}, colours.pixel,
                colours.background, 4096,
                [](void* self, std::uint32_t, const xcb_rectangle_t*, int count) {
                    static_cast<Filled*>(self)->rects.resize(
                        static_cast<Filled*>(self)->rects.size() + static_cast<std::size_t>(count));
                },
                &f);
            counts[i] = f.rects.size();
        }
        EXPECT_EQ(counts[1], counts[0]) << "frame " << frame;
        EXPECT_EQ(counts[2], counts[0]) << "frame " << frame;
        EXPECT_LE(counts[0], 400u) << "frame " << frame;
    }
    CloseGraph();
}

}  // namespace

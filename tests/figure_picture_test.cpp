// SPDX-License-Identifier: MIT
// The figure's pictures on the in-memory screen: the places where a wrong
// point count, a polyline that closes itself, an arc on the wrong side or a
// fill that spills would show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "figure/components.h"
#include "graphics/graph.h"
#include "graphics/testing.h"
#include "figure/frames.h"

namespace {

using FrameFn = void (*)();

class FigurePicture : public testing::Test {
protected:
    void SetUp() override {
        InitGraphInMemory(640, 480);
        SetColor(FigureColour);
    }
    void TearDown() override { CloseGraph(); }

    static std::uint8_t Pixel(int x, int y) { return ViewScreen().at(x, y); }
    static bool Lit(int x, int y) { return Pixel(x, y) != 0; }

    static std::vector<std::uint8_t> Screen() {
        const ScreenView s = ViewScreen();
        return {s.pixels, s.pixels + static_cast<std::ptrdiff_t>(s.width) * s.height};
    }
};

struct Segment {
    int x1, y1, x2, y2;
};

// A line that must not be drawn: its quarter and three-quarter points lie
// well clear of the lines that are (its middle may not: in frame 5 a leg's
// closing line would pass through the other line's bend).
struct MissingLines {
    const char* what;
    FrameFn draw;
    std::vector<Segment> lines;
};

TEST_F(FigurePicture, NoPolylineClosesByItselfOrRunsOnToTheNext) {
    const MissingLines cases[] = {
        {"Ears frame 3", Ears::Frame3, {{225, 200, 200, 220}, {200, 220, 215, 200}}},
        {"Ears frame 4", Ears::Frame4, {{225, 210, 200, 220}, {215, 210, 200, 220}}},
        // Each leg line back from its foot to its top, and in frame 4 also on
        // from one line's foot to the next line's top.
        {"Legs frame 4",
         Legs::Frame4,
         {{140, 285, 143, 260},
          {148, 285, 148, 260},
          {239, 285, 242, 260},
          {246, 285, 247, 260},
          {140, 285, 148, 260},
          {148, 285, 242, 260},
          {239, 285, 247, 260}}},
        {"Legs frame 5",
         Legs::Frame5,
         {{140, 285, 143, 260}, {148, 285, 148, 260}, {239, 285, 242, 260}, {246, 285, 247, 260}}},
        {"Legs frame 6",
         Legs::Frame6,
         {{140, 285, 143, 260}, {150, 285, 150, 260}, {229, 285, 232, 260}, {238, 285, 239, 260}}},
        {"Legs frame 7",
         Legs::Frame7,
         {{138, 285, 141, 260}, {150, 285, 150, 260}, {227, 285, 230, 260}, {238, 285, 239, 260}}},
    };
    for (const MissingLines& c : cases) {
        SCOPED_TRACE(c.what);
        ClearDevice();
        c.draw();
        for (const Segment& s : c.lines) {
            for (const int q : {1, 3}) {
                const int x = (s.x1 * (4 - q) + s.x2 * q + 2) / 4;
                const int y = (s.y1 * (4 - q) + s.y2 * q + 2) / 4;
                EXPECT_FALSE(Lit(x, y)) << "(" << x << ", " << y << ") on the line from (" << s.x1
                                        << ", " << s.y1 << ") to (" << s.x2 << ", " << s.y2 << ")";
            }
        }
    }
}

TEST_F(FigurePicture, EarsFrame3KeepsATenPixelGapInTheTopEdge) {
    Ears::Frame3();
    EXPECT_TRUE(Lit(215, 200));
    EXPECT_TRUE(Lit(225, 200));
    for (int x = 216; x <= 224; ++x) EXPECT_FALSE(Lit(x, 200)) << "x " << x;
}

// Between the ears, from their tops down to the base line, nothing is drawn;
// the base line itself runs on under the slot.
TEST_F(FigurePicture, EarsFramesFourToSevenDrawNoFloorBetweenTheEars) {
    struct Slot {
        FrameFn draw;
        int left, right;  // the slot's inside, inclusive
        int top, base;
    };
    const Slot slots[] = {
        {Ears::Frame4, 216, 224, 200, 220},
        {Ears::Frame5, 216, 224, 205, 225},
        {Ears::Frame6, 221, 224, 210, 230},
        {Ears::Frame7, 221, 224, 215, 235},
    };
    for (const Slot& s : slots) {
        SCOPED_TRACE(testing::Message() << "ears with base line " << s.base);
        ClearDevice();
        s.draw();
        for (int y = s.top; y < s.base; ++y) {
            for (int x = s.left; x <= s.right; ++x)
                EXPECT_FALSE(Lit(x, y)) << "(" << x << ", " << y << ")";
        }
        for (int x = 200; x <= 240; ++x) EXPECT_TRUE(Lit(x, s.base)) << "base line at x " << x;
    }
}

// The arcs from 320 to 55 go through 0: each leg is symmetric about the
// middle between the two arc centres and spans exactly the two bulges.
TEST_F(FigurePicture, LegsFrame3ArcsThroughZeroMirrorTheLeftArcs) {
    struct Leg {
        int twice_axis;  // 2 * the axis of symmetry
        int left_bulge, right_bulge;
    };
    Legs::Frame3();
    for (const Leg leg : {Leg{291, 137, 154}, Leg{489, 236, 253}}) {
        SCOPED_TRACE(testing::Message() << "leg about x " << leg.twice_axis / 2.0);
        int min_x = 640;
        int max_x = -1;
        for (int y = 250; y <= 300; ++y) {
            for (int x = leg.twice_axis / 2 - 45; x <= leg.twice_axis / 2 + 45; ++x) {
                EXPECT_EQ(Lit(x, y), Lit(leg.twice_axis - x, y)) << "(" << x << ", " << y << ")";
                if (Lit(x, y)) {
                    min_x = std::min(min_x, x);
                    max_x = std::max(max_x, x);
                }
            }
        }
        EXPECT_EQ(min_x, leg.left_bulge);
        EXPECT_EQ(max_x, leg.right_bulge);
    }
}

// Frames 5 to 7: the inner fan's far ends sit at 249, 253, 257, one pixel
// below the outer fan's 248, 252, 256.
TEST_F(FigurePicture, InnerWhiskerFanEndsOnePixelLowerThanTheOuter) {
    struct Fans {
        FrameFn draw;
        int inner_x, outer_x;
    };
    const auto rows_lit = [](int x) {
        std::vector<int> rows;
        for (int y = 230; y <= 265; ++y) {
            if (Lit(x, y)) rows.push_back(y);
        }
        return rows;
    };
    for (const Fans f : {Fans{Whiskers::Frame5, 262, 278}, Fans{Whiskers::Frame6, 251, 269},
                         Fans{Whiskers::Frame7, 250, 270}}) {
        SCOPED_TRACE(testing::Message() << "fans from x " << f.inner_x << " to x " << f.outer_x);
        ClearDevice();
        f.draw();
        EXPECT_EQ(rows_lit(f.inner_x), (std::vector<int>{249, 253, 257}));
        EXPECT_EQ(rows_lit(f.outer_x), (std::vector<int>{248, 252, 256}));
    }
}

// Drawn over a screen already painted in another colour, the dome wipes what
// lies well inside it, keeps its own outline, and leaves everything well
// outside it alone; the head's back edge stays whole where the dome meets it.
TEST_F(FigurePicture, BodyDomeErasesOnlyInsideItself) {
    constexpr std::uint8_t Paint = 5;
    struct Dome {
        FrameFn head, body;
        int head_top, base;
    };
    const Dome domes[] = {
        {Head::Frame2, Body::Frame2, 210, 230}, {Head::Frame3, Body::Frame3, 220, 235},
        {Head::Frame4, Body::Frame4, 220, 240}, {Head::Frame5, Body::Frame5, 225, 245},
        {Head::Frame6, Body::Frame6, 230, 250}, {Head::Frame7, Body::Frame7, 235, 255},
    };
    for (const Dome& d : domes) {
        SCOPED_TRACE(testing::Message() << "dome on y " << d.base);
        ClearDevice();
        d.body();
        const std::vector<std::uint8_t> outline = Screen();

        ClearDevice();
        SetColor(Paint);
        for (int y = 170; y <= 270; ++y)
            Line(80, static_cast<std::int16_t>(y), 220, static_cast<std::int16_t>(y));
        SetColor(FigureColour);
        d.body();
        int wiped = 0;
        for (int y = 170; y <= 270; ++y) {
            for (int x = 80; x <= 220; ++x) {
                const double u = (x - 150) / 50.0;
                const double v = (y - d.base) / 30.0;
                const double r = u * u + v * v;
                if (outline[y * 640 + x] != 0) {
                    EXPECT_EQ(Pixel(x, y), 2) << "outline at (" << x << ", " << y << ")";
                } else if (r < 0.8 && y < d.base - 1) {
                    EXPECT_EQ(Pixel(x, y), 0) << "inside at (" << x << ", " << y << ")";
                    ++wiped;
                } else if (r > 1.2 || y > d.base) {
                    EXPECT_EQ(Pixel(x, y), Paint) << "outside at (" << x << ", " << y << ")";
                }
            }
        }
        EXPECT_GT(wiped, 1000);

        ClearDevice();
        d.head();
        d.body();
        for (int y = d.head_top; y <= 260; ++y) EXPECT_TRUE(Lit(200, y)) << "back edge at y " << y;
    }
}

// No component carries anything from one call to the next: frames drawn in
// other orders, and again, come out as when drawn 1 to 7.
TEST_F(FigurePicture, EachFrameDrawsTheSameWhateverCameBefore) {
    std::vector<std::uint8_t> in_order[8];
    for (int k = 1; k <= 7; ++k) {
        ClearDevice();
        DrawFrame(k);
        in_order[k] = Screen();
    }
    // Every frame after a different one than before; Whiskers' frame 1 is the
    // only one that leaves its counter at 6, and frame 3 follows it here.
    for (const int k : {7, 1, 3, 5, 2, 6, 4, 7, 1, 3, 5, 2, 6, 4}) {
        ClearDevice();
        DrawFrame(k);
        EXPECT_TRUE(Screen() == in_order[k]) << "frame " << k;
    }
}

}  // namespace

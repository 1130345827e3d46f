// SPDX-License-Identifier: MIT
// The operations as the program sees them: graphics on the in-memory screen,
// the drawing state, and what every operation does while graphics is off.
#include "graphics/graph.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "graphics/testing.h"
#include "tests/support/process.h"

using graphics::DrawState;

namespace {

int Lit(int x, int y) { return ViewScreen().at(x, y); }

int CountLit() {
    const ScreenView s = ViewScreen();
    int n = 0;
    for (int i = 0; i < s.width * s.height; ++i) n += s.pixels[i] != 0;
    return n;
}

class Graphics : public ::testing::Test {
protected:
    void SetUp() override { InitGraphInMemory(); }
    void TearDown() override { CloseGraph(); }
};

TEST_F(Graphics, StartsWithTheWholeScreenAsViewportAndTheTopColour) {
    const DrawState& s = GraphDrawState();
    EXPECT_EQ(s.colour, 15);
    EXPECT_EQ(s.viewport.left, 0);
    EXPECT_EQ(s.viewport.top, 0);
    EXPECT_EQ(s.viewport.right, 639);
    EXPECT_EQ(s.viewport.bottom, 479);
    EXPECT_EQ(CountLit(), 0);
}

TEST_F(Graphics, ClearDeviceBlanksTheScreenAndKeepsColourAndFill) {
    SetColor(2);
    SetFillStyle(EmptyFill, 0);
    Line(0, 0, 639, 479);
    ASSERT_GT(CountLit(), 0);
    ClearDevice();
    EXPECT_EQ(CountLit(), 0);
    const DrawState& s = GraphDrawState();
    EXPECT_EQ(s.colour, 2);
    EXPECT_EQ(s.fill_pattern, EmptyFill);
    EXPECT_EQ(s.fill_colour, 0);
    Line(5, 5, 9, 5);
    EXPECT_EQ(Lit(7, 5), 2);
}

TEST_F(Graphics, ClearDeviceErasesWhateverWasDrawnSinceTheLastClear) {
    // The clear erases only the bounds of what was drawn: every kind of
    // operation, reaching every edge, must still leave nothing behind.
    const std::function<void()> drawings[] = {
        [] { Sector(320, 240, 0, 360, 65535, 65535); },  // fills the whole screen
        [] { Line(-32768, 479, 32767, 0); },
        [] { Ellipse(0, 0, 0, 360, 639, 479); },
        [] { Circle(639, 479, 3); },
        [] { Arc(-20, 200, 300, 60, 25); },
        [] {
            const Point corner[] = {{639, 0}, {600, 40}, {639, 479}};
            DrawPoly(3, corner);
        },
    };
    SetFillStyle(1, 3);
    for (const auto& draw : drawings) {
        SetColor(5);
        draw();
        ASSERT_GT(CountLit(), 0);
        ClearDevice();
        EXPECT_EQ(CountLit(), 0);
    }
    Line(0, 0, 10, 0);
    Circle(600, 400, 30);  // two drawings far apart, one clear
    ClearDevice();
    ClearDevice();  // nothing drawn in between
    EXPECT_EQ(CountLit(), 0);
    // One of each kind, then one clear: the small sector reaches past all the
    // rest, to the right (its arc passes 0 degrees) and below.
    Line(10, 10, 100, 50);
    const Point poly[] = {{20, 20}, {80, 90}, {120, 30}};
    DrawPoly(3, poly);
    Circle(60, 60, 20);
    Arc(100, 100, 0, 90, 30);
    Ellipse(150, 80, 0, 360, 40, 20);
    Sector(300, 200, 300, 60, 12, 8);
    ASSERT_EQ(Lit(312, 200), 5);
    ClearDevice();
    EXPECT_EQ(CountLit(), 0);
}

TEST_F(Graphics, ClearDeviceOfASmallDrawingErasesItAtEveryPlaceInTheRow) {
    // A small drawing is cleared row by row: from the first pixel of the
    // screen to its last, the clear leaves nothing and writes nothing
    // outside the screen.
    InitGraphInMemory(37, 5);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x + 2 < 37; ++x) {
            Line(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                 static_cast<std::int16_t>(x + 2), static_cast<std::int16_t>(y));
            ClearDevice();
            ASSERT_EQ(CountLit(), 0) << "line at " << x << ", " << y;
        }
    }
}

TEST_F(Graphics, SetFillStyleIgnoresPatternsAboveEleven) {
    SetFillStyle(11, 3);
    SetFillStyle(12, 4);
    SetFillStyle(65535, 5);
    EXPECT_EQ(GraphDrawState().fill_pattern, 11);
    EXPECT_EQ(GraphDrawState().fill_colour, 3);
}

TEST_F(Graphics, ColourUsesTheLowEightBits) {
    SetColor(0x102);
    Line(1, 1, 1, 1);
    EXPECT_EQ(Lit(1, 1), 2);
}

TEST_F(Graphics, DrawPolyJoinsEachPointToTheNextAndNeverCloses) {
    SetColor(2);
    const Point open[] = {{10, 10}, {30, 10}, {30, 30}};
    DrawPoly(3, open);
    EXPECT_EQ(Lit(20, 10), 2);
    EXPECT_EQ(Lit(30, 20), 2);
    EXPECT_EQ(Lit(20, 20), 0);  // no line back from (30, 30) to (10, 10)

    ClearDevice();
    DrawPoly(1, open);
    DrawPoly(0, open);
    EXPECT_EQ(CountLit(), 0);
}

TEST_F(Graphics, CircleAndArcFollowTheAspectRatio) {
    CloseGraph();
    InitGraphInMemory(640, 480, 5000);  // pixels twice as tall as wide
    SetColor(1);
    Circle(100, 100, 20);
    EXPECT_EQ(Lit(120, 100), 1);
    EXPECT_EQ(Lit(100, 90), 1);  // vertical radius 20 * 5000 / 10000
    EXPECT_EQ(Lit(100, 80), 0);
    Arc(300, 100, 0, 90, 21);  // 21 * 5000 / 10000 = 10.5, truncated
    EXPECT_EQ(Lit(300, 90), 1);
}

TEST_F(Graphics, SectorErasesInsideTheDomeAndKeepsItsOutline) {
    SetColor(2);
    // Lines crossing the dome, and one just outside it.
    Line(100, 215, 200, 215);
    Line(150, 190, 150, 260);
    Line(90, 230, 99, 230);
    SetFillStyle(EmptyFill, 0);
    Sector(150, 230, 0, 180, 50, 30);
    EXPECT_EQ(Lit(130, 215), 0);  // inside: erased
    EXPECT_EQ(Lit(150, 220), 0);
    EXPECT_EQ(Lit(150, 200), 2);  // apex of the arc
    EXPECT_EQ(Lit(150, 195), 2);  // above the dome: untouched
    EXPECT_EQ(Lit(150, 245), 2);  // below the base line: untouched
    EXPECT_EQ(Lit(95, 230), 2);
    for (int x = 100; x <= 200; ++x) EXPECT_EQ(Lit(x, 230), 2) << x;  // the base line
}

// Runs `operation` in a child process with graphics off, expects it to end
// the run with status 1, and returns what it wrote to standard output.
std::string StdoutOfFailure(const std::function<void()>& operation) {
    const ProcessResult r = RunFunction(
        [&] {
            operation();
            std::exit(0);  // reaching here is a failure: status 0, not 1
        },
        -1, std::chrono::seconds(30));
    EXPECT_TRUE(r.exited && r.code == 1) << "status " << r.code << " signal " << r.signal;
    return r.out;
}

constexpr const char* NotInitialized = "BGI Error: Graphics not initialized (use InitGraph)\r\n";

TEST(GraphicsOff, EveryOperationButInitAndCloseReportsAndExits1) {
    const Point points[] = {{0, 0}, {5, 5}};
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"SetColor", [] { SetColor(2); }},
        {"Line", [] { Line(0, 0, 5, 5); }},
        {"DrawPoly", [&] { DrawPoly(2, points); }},
        {"Circle", [] { Circle(50, 50, 10); }},
        {"Ellipse", [] { Ellipse(50, 50, 0, 360, 10, 5); }},
        {"Arc", [] { Arc(50, 50, 0, 90, 10); }},
        {"Sector", [] { Sector(50, 50, 0, 180, 10, 5); }},
        {"SetFillStyle", [] { SetFillStyle(EmptyFill, 0); }},
        {"ClearDevice", [] { ClearDevice(); }},
    };
    for (const auto& [name, op] : operations) {
        SCOPED_TRACE(name);
        const std::function<void()>& operation =
            op;  // a lambda may not capture a binding in clang 14
        // With graphics off as the test found it (never opened, when the test
        // runs alone), and after InitGraph and CloseGraph.
        EXPECT_EQ(StdoutOfFailure(operation), NotInitialized);
        EXPECT_EQ(StdoutOfFailure([&] {
                      InitGraphInMemory();
                      CloseGraph();
                      operation();
                  }),
                  NotInitialized);
    }
}

TEST(GraphicsOff, CloseGraphDoesNothing) {
    CloseGraph();
    CloseGraph();
    InitGraphInMemory();
    CloseGraph();
    CloseGraph();
    EXPECT_EQ(ViewScreen().pixels, nullptr);
}

}  // namespace

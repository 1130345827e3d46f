// SPDX-License-Identifier: MIT
// The graphics calls of every component in every frame, recorded instead of
// drawn and compared with the intended figure: operation, arguments and
// points in order. Whiskers is checked against the lines it should produce,
// not against its loop formula.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "figure/components.h"
#include "tests/support/recorder.h"
#include "figure/frames.h"

namespace {

// The count is a call argument of its own, ahead of the points, so a wrong count fails even when
// the points match. Nothing closes the outline here: Head frame 1 lists six points, the last
// repeating the first, while Body frame 2 lists four and stays open.
Call Poly(std::vector<Point> points) {
    // Taken before the points are moved from, and made signed like the coordinates the other
    // helpers pass.
    const long n = static_cast<long>(points.size());
    return {"DrawPoly", {n}, std::move(points)};
}
// The end points keep their order. A line drawn from the other end looks the same on the screen
// but has a different argument list, so it does not match.
Call Seg(long x1, long y1, long x2, long y2) { return {"Line", {x1, y1, x2, y2}, {}}; }
Call Round(long x, long y, long r) { return {"Circle", {x, y, r}, {}}; }
// The angles, in degrees, come before the two radii. Legs frame 2 expects 0 to 360, a full turn,
// with radii 8 across and 14 down.
Call Oval(long x, long y, long start, long end, long rx, long ry) {
    return {"Ellipse", {x, y, start, end, rx, ry}, {}};
}
// Same order as Oval but with a single radius. The angles are compared as passed, with no
// normalising: in Legs frame 3 one bow runs from 125 to 220 and its partner from 320 to 55, which
// passes through 0 and also spans 95 degrees.
Call Bow(long x, long y, long start, long end, long r) {
    return {"Arc", {x, y, start, end, r}, {}};
}
// The fill style is state that a later Sector uses, so in Body frames 2 to 7 this call has to
// stand before the Dome.
Call EmptyFillStyle() { return {"SetFillStyle", {0, 0}, {}}; }
// Only the height varies. Centre 150 with radius 50 spans x from 100 to 200, exactly the width of
// the Body outline, and y is the height of that outline's open top. In frame 2 the half ellipse
// from 0 to 180 degrees rises from y 230 to 200.
Call Dome(long y) { return {"Sector", {150, y, 0, 180, 50, 30}, {}}; }

// One component in one frame. The component name and frame number do more than label the row:
// WholeFrame selects rows by them, and the generated test names are built from them.
struct FrameCase {
    const char* component;
    int frame;
    // Points straight at the component's own drawing function, so a row can be checked without
    // going through DrawFrame.
    void (*draw)();
    // In drawing order, since the recorded calls are compared position by position.
    std::vector<Call> calls;
};

// Builds the whole table, 7 components by 7 frames, on each call. Both tests use it:
// ComponentFrame runs each row alone, and WholeFrame joins the rows of one frame. A changed
// drawing therefore needs only its row changed here, but a new component must also be added to the
// order list in WholeFrame.
std::vector<FrameCase> Cases() {
    // Whiskers has six lines in every frame. From frame 3 on, the first three end in one point and
    // the last three start from one: (280, 240) and (280, 252) in frame 3, the same point (270,
    // 252) for both in frame 5.
    return {
        {"Head",
         1,
         Head::Frame1,
         {Poly({{200, 200}, {240, 200}, {280, 230}, {280, 260}, {200, 260}, {200, 200}})}},
        {"Head",
         2,
         Head::Frame2,
         {Poly({{200, 210}, {240, 210}, {280, 230}, {280, 260}, {200, 260}, {200, 210}})}},
        {"Head",
         3,
         Head::Frame3,
         {Poly({{200, 220}, {240, 220}, {280, 230}, {280, 260}, {200, 260}, {200, 220}})}},
        {"Head",
         4,
         Head::Frame4,
         {Poly({{200, 220}, {240, 220}, {270, 230}, {270, 260}, {200, 260}, {200, 220}})}},
        {"Head",
         5,
         Head::Frame5,
         {Poly({{200, 225}, {240, 225}, {270, 235}, {270, 260}, {200, 260}, {200, 225}})}},
        {"Head",
         6,
         Head::Frame6,
         {Poly({{200, 230}, {240, 230}, {260, 235}, {260, 260}, {200, 260}, {200, 230}})}},
        {"Head",
         7,
         Head::Frame7,
         {Poly({{200, 235}, {240, 235}, {260, 243}, {260, 260}, {200, 260}, {200, 235}})}},

        {"Body",
         1,
         Body::Frame1,
         {Poly({{200, 230}, {200, 260}, {100, 260}, {100, 230}, {200, 230}})}},
        {"Body",
         2,
         Body::Frame2,
         {Poly({{200, 230}, {200, 260}, {100, 260}, {100, 230}}), EmptyFillStyle(), Dome(230)}},
        {"Body",
         3,
         Body::Frame3,
         {Poly({{200, 235}, {200, 260}, {100, 260}, {100, 235}}), EmptyFillStyle(), Dome(235)}},
        {"Body",
         4,
         Body::Frame4,
         {Poly({{200, 240}, {200, 260}, {100, 260}, {100, 240}}), EmptyFillStyle(), Dome(240)}},
        {"Body",
         5,
         Body::Frame5,
         {Poly({{200, 245}, {200, 260}, {100, 260}, {100, 245}}), EmptyFillStyle(), Dome(245)}},
        {"Body",
         6,
         Body::Frame6,
         {Poly({{200, 250}, {200, 260}, {100, 260}, {100, 250}}), EmptyFillStyle(), Dome(250)}},
        {"Body",
         7,
         Body::Frame7,
         {Poly({{200, 255}, {200, 260}, {100, 260}, {100, 255}}), EmptyFillStyle(), Dome(255)}},

        {"Legs", 1, Legs::Frame1, {Round(145, 270, 10), Round(244, 270, 10)}},
        {"Legs", 2, Legs::Frame2, {Oval(145, 274, 0, 360, 8, 14), Oval(244, 274, 0, 360, 8, 14)}},
        {"Legs",
         3,
         Legs::Frame3,
         {Bow(155, 274, 125, 220, 18), Bow(136, 274, 320, 55, 18), Bow(254, 274, 125, 220, 18),
          Bow(235, 274, 320, 55, 18)}},
        {"Legs",
         4,
         Legs::Frame4,
         {Poly({{143, 260}, {135, 273}, {140, 285}}), Poly({{148, 260}, {156, 273}, {148, 285}}),
          Poly({{242, 260}, {234, 273}, {239, 285}}), Poly({{247, 260}, {256, 273}, {246, 285}})}},
        {"Legs",
         5,
         Legs::Frame5,
         {Poly({{143, 260}, {135, 273}, {140, 285}}), Poly({{148, 260}, {142, 273}, {148, 285}}),
          Poly({{242, 260}, {234, 273}, {239, 285}}), Poly({{247, 260}, {240, 273}, {246, 285}})}},
        {"Legs",
         6,
         Legs::Frame6,
         {Poly({{143, 260}, {135, 273}, {140, 285}}), Poly({{150, 260}, {144, 273}, {150, 285}}),
          Poly({{232, 260}, {224, 273}, {229, 285}}), Poly({{239, 260}, {232, 273}, {238, 285}})}},
        {"Legs",
         7,
         Legs::Frame7,
         {Poly({{141, 260}, {133, 273}, {138, 285}}), Poly({{150, 260}, {144, 273}, {150, 285}}),
          Poly({{230, 260}, {222, 273}, {227, 285}}), Poly({{239, 260}, {232, 273}, {238, 285}})}},

        {"Eye",
         1,
         Eye::Frame1,
         {Poly({{210, 205}, {235, 205}, {270, 230}, {270, 240}, {210, 240}, {210, 205}})}},
        {"Eye",
         2,
         Eye::Frame2,
         {Poly({{210, 215}, {235, 215}, {270, 231}, {270, 240}, {210, 240}, {210, 215}})}},
        {"Eye",
         3,
         Eye::Frame3,
         {Poly({{210, 225}, {235, 225}, {260, 231}, {260, 240}, {210, 240}, {210, 225}})}},
        {"Eye",
         4,
         Eye::Frame4,
         {Poly({{210, 225}, {235, 225}, {250, 231}, {250, 240}, {210, 240}, {210, 225}})}},
        {"Eye",
         5,
         Eye::Frame5,
         {Poly({{210, 230}, {235, 230}, {240, 233}, {240, 240}, {210, 240}, {210, 230}})}},
        {"Eye",
         6,
         Eye::Frame6,
         {Poly({{215, 235}, {235, 235}, {240, 237}, {240, 240}, {215, 240}, {215, 235}})}},
        {"Eye",
         7,
         Eye::Frame7,
         {Poly({{225, 240}, {235, 240}, {240, 242}, {240, 245}, {225, 245}, {225, 240}})}},

        {"Ears",
         1,
         Ears::Frame1,
         {Poly({{200, 200}, {240, 200}, {240, 190}, {230, 180}, {200, 180}, {200, 200}})}},
        {"Ears",
         2,
         Ears::Frame2,
         {Poly({{200, 210}, {240, 210}, {240, 190}, {200, 190}, {200, 210}})}},
        {"Ears",
         3,
         Ears::Frame3,
         {Poly({{200, 220}, {240, 220}, {240, 200}, {225, 200}}),
          Poly({{215, 200}, {200, 200}, {200, 220}})}},
        {"Ears",
         4,
         Ears::Frame4,
         {Poly({{200, 220}, {240, 220}, {240, 200}, {225, 200}, {225, 210}}),
          Poly({{215, 210}, {215, 200}, {200, 200}, {200, 220}})}},
        {"Ears",
         5,
         Ears::Frame5,
         {Poly({{200, 225}, {240, 225}, {240, 205}, {225, 205}, {225, 225}}),
          Poly({{215, 225}, {215, 205}, {200, 205}, {200, 225}})}},
        {"Ears",
         6,
         Ears::Frame6,
         {Poly({{200, 230}, {240, 230}, {240, 210}, {225, 210}, {225, 230}}),
          Poly({{220, 230}, {220, 210}, {205, 210}, {205, 230}})}},
        {"Ears",
         7,
         Ears::Frame7,
         {Poly({{200, 235}, {240, 235}, {240, 215}, {225, 215}, {225, 235}}),
          Poly({{220, 235}, {220, 215}, {205, 215}, {205, 235}})}},

        {"Whiskers",
         1,
         Whiskers::Frame1,
         {Seg(276, 236, 280, 236), Seg(276, 240, 280, 240), Seg(276, 244, 280, 244),
          Seg(276, 248, 280, 248), Seg(276, 252, 280, 252), Seg(276, 256, 280, 256)}},
        {"Whiskers",
         2,
         Whiskers::Frame2,
         {Seg(276, 236, 280, 236), Seg(276, 240, 280, 240), Seg(276, 244, 280, 244),
          Seg(280, 248, 284, 248), Seg(280, 252, 284, 252), Seg(280, 256, 284, 256)}},
        {"Whiskers",
         3,
         Whiskers::Frame3,
         {Seg(272, 236, 280, 240), Seg(272, 240, 280, 240), Seg(272, 244, 280, 240),
          Seg(280, 252, 288, 248), Seg(280, 252, 288, 252), Seg(280, 252, 288, 256)}},
        {"Whiskers",
         4,
         Whiskers::Frame4,
         {Seg(263, 244, 270, 248), Seg(263, 248, 270, 248), Seg(263, 252, 270, 248),
          Seg(270, 252, 278, 248), Seg(270, 252, 278, 252), Seg(270, 252, 278, 256)}},
        {"Whiskers",
         5,
         Whiskers::Frame5,
         {Seg(262, 249, 270, 252), Seg(262, 253, 270, 252), Seg(262, 257, 270, 252),
          Seg(270, 252, 278, 248), Seg(270, 252, 278, 252), Seg(270, 252, 278, 256)}},
        {"Whiskers",
         6,
         Whiskers::Frame6,
         {Seg(251, 249, 260, 252), Seg(251, 253, 260, 252), Seg(251, 257, 260, 252),
          Seg(260, 252, 269, 248), Seg(260, 252, 269, 252), Seg(260, 252, 269, 256)}},
        {"Whiskers",
         7,
         Whiskers::Frame7,
         {Seg(250, 249, 260, 252), Seg(250, 253, 260, 252), Seg(250, 257, 260, 252),
          Seg(260, 252, 270, 248), Seg(260, 252, 270, 252), Seg(260, 252, 270, 256)}},

        {"Tail", 1, Tail::Frame1, {Seg(105, 256, 195, 256), Seg(210, 256, 266, 256)}},
        {"Tail", 2, Tail::Frame2, {Seg(95, 256, 185, 256), Seg(220, 256, 266, 256)}},
        {"Tail", 3, Tail::Frame3, {Seg(85, 256, 175, 256), Seg(230, 256, 256, 256)}},
        {"Tail", 4, Tail::Frame4, {Seg(75, 256, 165, 256), Seg(235, 256, 261, 256)}},
        {"Tail", 5, Tail::Frame5, {Seg(65, 256, 155, 256), Seg(245, 256, 267, 256)}},
        {"Tail", 6, Tail::Frame6, {Seg(50, 256, 140, 256), Seg(240, 256, 260, 256)}},
        {"Tail", 7, Tail::Frame7, {Seg(40, 256, 130, 256), Seg(245, 256, 260, 256)}},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FrameCase. Without it a failing parameter is printed as raw bytes instead of, say, "Legs frame
// 3".
void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.component << " frame " << c.frame; }

// Has no SetUp, so the test body has to empty the recorder itself.
class ComponentFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(ComponentFrame, MakesExactlyTheIntendedCalls) {
    // The recorder is shared by the whole process, and calls left by an earlier test would
    // otherwise come first in the comparison.
    ClearCalls();
    GetParam().draw();
    // Compares whole lists, so a missing, extra or swapped call fails as well as a wrong
    // coordinate.
    EXPECT_EQ(RecordedCalls(), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(AllFrames, ComponentFrame, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<FrameCase>& param_info) {
                             // Test names must be unique and free of spaces, so the PrintTo text
                             // would not do. Component and frame together give names such as
                             // HeadFrame1.
                             return std::string(param_info.param.component) + "Frame" +
                                    std::to_string(param_info.param.frame);
                         });

// A whole frame is the seven components' calls one after another, Head first
// and Tail last.
TEST(WholeFrame, CallsTheComponentsInDrawingOrder) {
    // Kept for all seven frames, since every call to Cases builds the table anew.
    const std::vector<FrameCase> cases = Cases();
    // This list, not the row order of the table, sets the expected drawing order. A name that
    // matches no row adds nothing to the expected calls.
    const char* const order[] = {"Head", "Body", "Legs", "Eye", "Ears", "Whiskers", "Tail"};
    for (int k = 1; k <= 7; ++k) {
        std::vector<Call> expected;
        // The component loop is the outer one so that calls are joined in drawing order. For frame
        // 1 that gives 1 + 1 + 2 + 1 + 1 + 6 + 2 = 14 calls.
        for (const char* component : order) {
            for (const FrameCase& c : cases) {
                // The conversion to std::string makes this compare the text; two plain char
                // pointers would be compared by address.
                if (c.frame == k && std::string(c.component) == component) {
                    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
                }
            }
        }
        // Needed on every pass, or frame 2 would be compared with the calls of frames 1 and 2
        // together.
        ClearCalls();
        DrawFrame(k);
        // A mismatch does not stop the loop, so one run reports every frame that differs, each
        // with its number.
        EXPECT_EQ(RecordedCalls(), expected) << "frame " << k;
    }
}

}  // namespace

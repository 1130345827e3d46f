// The main sequence against the recording stand-in for the graphics layer,
// with a scripted WaitForLine and a run-time error report that records and
// unwinds instead of ending the process.
#include "driver/sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/runtime_error.h"
#include "driver/wait_for_line.h"
#include "figure/components.h"
#include "tests/support/recorder.h"

namespace {

std::vector<int> WaitResults;  // what successive waits return; 0 beyond the end
std::size_t WaitsMade;

struct RunEnded {};

}  // namespace

int WaitForLine() {
    RecordCall({"WaitForLine", {}, {}});
    const std::size_t i = WaitsMade++;
    return i < WaitResults.size() ? WaitResults[i] : 0;
}

void RuntimeError(int error, std::uintptr_t code_address) {
    RecordCall({"RuntimeError", {error, code_address != 0}, {}});
    throw RunEnded{};
}

namespace {

using FrameOperation = void (*)();

// Each component's frames 1 to 7, the components in drawing order.
constexpr FrameOperation Components[7][7] = {
    {Head::Frame1, Head::Frame2, Head::Frame3, Head::Frame4, Head::Frame5, Head::Frame6,
     Head::Frame7},
    {Body::Frame1, Body::Frame2, Body::Frame3, Body::Frame4, Body::Frame5, Body::Frame6,
     Body::Frame7},
    {Legs::Frame1, Legs::Frame2, Legs::Frame3, Legs::Frame4, Legs::Frame5, Legs::Frame6,
     Legs::Frame7},
    {Eye::Frame1, Eye::Frame2, Eye::Frame3, Eye::Frame4, Eye::Frame5, Eye::Frame6, Eye::Frame7},
    {Ears::Frame1, Ears::Frame2, Ears::Frame3, Ears::Frame4, Ears::Frame5, Ears::Frame6,
     Ears::Frame7},
    {Whiskers::Frame1, Whiskers::Frame2, Whiskers::Frame3, Whiskers::Frame4, Whiskers::Frame5,
     Whiskers::Frame6, Whiskers::Frame7},
    {Tail::Frame1, Tail::Frame2, Tail::Frame3, Tail::Frame4, Tail::Frame5, Tail::Frame6,
     Tail::Frame7},
};

// The calls of frame k (1 to 7): each component's Frame k recorded alone.
std::vector<Call> FrameCalls(int k) {
    std::vector<Call> all;
    for (const auto& component : Components) {
        ClearCalls();
        component[k - 1]();
        all.insert(all.end(), RecordedCalls().begin(), RecordedCalls().end());
    }
    ClearCalls();
    return all;
}

// Start-up and frames 1 to `frames`, each with its wait and clear. The mode
// handed to InitGraph is whatever the last InitGraph wrote into it.
std::vector<Call> Opening(int frames, long mode = 0) {
    std::vector<Call> expected = {{"InitGraph", {Detect, mode}, {}}, {"SetColor", {2}, {}}};
    for (int k = 1; k <= frames; ++k) {
        const std::vector<Call> drawn = FrameCalls(k);
        expected.insert(expected.end(), drawn.begin(), drawn.end());
        expected.push_back({"WaitForLine", {}, {}});
        expected.push_back({"ClearDevice", {}, {}});
    }
    return expected;
}

class Sequence : public ::testing::Test {
protected:
    void SetUp() override {
        WaitResults.clear();
        WaitsMade = 0;
        ClearCalls();
    }
};

TEST_F(Sequence, DrawsWaitsAndClearsEachFrameInTurnThenClosesGraphics) {
    std::vector<Call> expected = Opening(7);
    expected.push_back({"CloseGraph", {}, {}});
    // Everything else is only a prefix of this run if a frame is missing.
    ASSERT_GT(FrameCalls(1).size(), 0u);

    RunSequence();
    EXPECT_EQ(RecordedCalls(), expected);
}

// A failed wait at frame k: frame k stays on the screen, nothing follows the
// report, and the report gets the wait's error number. Each run after the
// first starts from the codes the stand-in's InitGraph left (driver 9, mode
// 2): the driver code goes back to Detect, the mode code is left alone.
TEST_F(Sequence, AFailedWaitEndsTheRunWithTheReportBeforeTheClear) {
    for (int k = 1; k <= 7; ++k) {
        SCOPED_TRACE(k);
        std::vector<Call> expected = Opening(k, k == 1 ? 0 : 2);
        expected.back() = {"RuntimeError", {6, true}, {}};
        WaitResults.assign(static_cast<std::size_t>(k - 1), 0);
        WaitResults.push_back(6);
        WaitsMade = 0;
        ClearCalls();

        EXPECT_THROW(RunSequence(), RunEnded);
        EXPECT_EQ(RecordedCalls(), expected);
    }
}

}  // namespace

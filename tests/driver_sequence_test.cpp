// SPDX-License-Identifier: MIT
// The main sequence against the recording stand-in for the graphics layer,
// with a scripted WaitForLine and a run-time error report that records and
// unwinds instead of ending the process.
#include "driver/sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/runtime_error.h"
#include "driver/wait_for_line.h"
#include "figure/frames.h"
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

// The calls of frame k (1 to 7), as the figure's own tests pin them down.
std::vector<Call> FrameCalls(int k) {
    ClearCalls();
    DrawFrame(k);
    std::vector<Call> drawn = RecordedCalls();
    ClearCalls();
    return drawn;
}

// Start-up and frames 1 to `frames`, each with its wait and clear. The
// sequence never assigns the mode code, so InitGraph is handed the mode the
// stand-in's previous InitGraph wrote (0 in a fresh process); the driver code
// goes back to Detect each time.
std::vector<Call> Opening(int frames) {
    std::vector<Call> expected = {{"InitGraph", {Detect, ModeLeftByInitGraph()}, {}},
                                  {"SetColor", {2}, {}}};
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
// report, and the report gets the wait's error number.
TEST_F(Sequence, AFailedWaitEndsTheRunWithTheReportBeforeTheClear) {
    for (int k = 1; k <= 7; ++k) {
        SCOPED_TRACE(k);
        std::vector<Call> expected = Opening(k);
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

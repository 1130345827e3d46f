// SPDX-License-Identifier: MIT
#include "driver/sequence.h"

#include <cstdint>

#include "driver/runtime_error.h"
#include "figure/frames.h"
#include "driver/wait_for_line.h"
#include "graphics/graph.h"

namespace {

// InitGraph writes the driver and mode it chose back into these; nothing
// reads them afterwards.
std::int16_t DriverCode;
std::int16_t ModeCode;

// The error test after each wait. It is a function of its own so that its
// code address can name it in the report.
void TestWaitResult(int error) {
    if (error != 0) RuntimeError(error, reinterpret_cast<std::uintptr_t>(&TestWaitResult));
}

}  // namespace

void RunSequence() {
    DriverCode = Detect;
    InitGraph(DriverCode, ModeCode, "");
    SetColor(FigureColour);
    for (int k = 1; k <= FrameCount; ++k) {
        DrawFrame(k);
        TestWaitResult(WaitForLine());
        ClearDevice();
    }
    CloseGraph();
}

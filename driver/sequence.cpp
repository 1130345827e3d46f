#include "driver/sequence.h"

#include <cstdint>

#include "driver/runtime_error.h"
#include "driver/wait_for_line.h"
#include "figure/components.h"
#include "graphics/graph.h"

namespace {

// InitGraph writes the driver and mode it chose back into these; nothing
// reads them afterwards.
std::int16_t DriverCode;
std::int16_t ModeCode;

using FrameOperation = void (*)();

constexpr int FrameCount = 7;
constexpr int ComponentCount = 7;

// Row k - 1: frame k of every component, in the order they are drawn.
constexpr FrameOperation Schedule[FrameCount][ComponentCount] = {
    {Head::Frame1, Body::Frame1, Legs::Frame1, Eye::Frame1, Ears::Frame1, Whiskers::Frame1, Tail::Frame1},
    {Head::Frame2, Body::Frame2, Legs::Frame2, Eye::Frame2, Ears::Frame2, Whiskers::Frame2, Tail::Frame2},
    {Head::Frame3, Body::Frame3, Legs::Frame3, Eye::Frame3, Ears::Frame3, Whiskers::Frame3, Tail::Frame3},
    {Head::Frame4, Body::Frame4, Legs::Frame4, Eye::Frame4, Ears::Frame4, Whiskers::Frame4, Tail::Frame4},
    {Head::Frame5, Body::Frame5, Legs::Frame5, Eye::Frame5, Ears::Frame5, Whiskers::Frame5, Tail::Frame5},
    {Head::Frame6, Body::Frame6, Legs::Frame6, Eye::Frame6, Ears::Frame6, Whiskers::Frame6, Tail::Frame6},
    {Head::Frame7, Body::Frame7, Legs::Frame7, Eye::Frame7, Ears::Frame7, Whiskers::Frame7, Tail::Frame7},
};

// The error test after each wait. It is a function of its own so that its
// code address can name it in the report.
void TestWaitResult(int error) {
    if (error != 0) RuntimeError(error, reinterpret_cast<std::uintptr_t>(&TestWaitResult));
}

}  // namespace

void RunSequence() {
    DriverCode = Detect;
    InitGraph(DriverCode, ModeCode, "");
    SetColor(2);
    for (const auto& frame : Schedule) {
        for (FrameOperation draw : frame) draw();
        TestWaitResult(WaitForLine());
        ClearDevice();
    }
    CloseGraph();
}

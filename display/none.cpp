// SPDX-License-Identifier: MIT
// A back end with no display at all, for programs and tests that draw only
// in memory: detection finds nothing, so InitGraph reports no display.
#include "graphics/display.h"

namespace graphics {

const char* DetectDisplay() { return nullptr; }

bool OpenDisplay(const DriverMode&, const Rgb*, const Surface&) { return false; }

void PresentDisplay(const ClipRect&) {}

InputWait AwaitDisplayInput(int input_fd, int interrupt_fd, bool) {
    return PollInput(input_fd, interrupt_fd, -1);
}

void CloseDisplay() {}

}  // namespace graphics

// SPDX-License-Identifier: MIT
// The display test program: opens graphics as the real program does, shows
// each step of the test pictures, and waits for a line (or Enter in the
// window) between steps. Exits 0 after the last, 255 on an interrupt, and 1
// with the graphics layer's line when graphics cannot be started.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "display/session.h"
#include "graphics/display.h"
#include "graphics/graph.h"
#include "graphics/input_wait.h"
#include "tests/display_steps.h"

using graphics::AwaitInput;
using graphics::InputWait;

int main() {
    graphics::UseDisplay(&graphics::SessionDisplay);
    std::int16_t driver = Detect;
    std::int16_t mode = 0;
    InitGraph(driver, mode, "");
    SetColor(2);  // ends the run with the error line when graphics are off
    for (int step = 0; step < DisplayShowSteps; ++step) {
        DrawDisplayStep(step);
        const InputWait wait = AwaitInput(STDIN_FILENO, -1, isatty(STDIN_FILENO) == 1);
        if (wait == InputWait::Interrupt) std::exit(255);
        if (wait == InputWait::Ready) {
            // The tests write one line per step and wait for the screen
            // before the next, so one read takes one line.
            char line[128];
            if (read(STDIN_FILENO, line, sizeof line) < 0) std::exit(2);
        }
        ClearDevice();
    }
    CloseGraph();
    return 0;
}

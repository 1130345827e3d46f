// Placeholder until the SDL back end lands: no display is ever found.
#include "graphics/display.h"

const char* DetectDisplay() { return nullptr; }
bool OpenDisplay(const DriverMode&, const Rgb*, const Surface&) { return false; }
void PresentDisplay(const ClipRect&) {}
InputWait AwaitDisplayInput(int input_fd, int interrupt_fd, bool) {
    return PollInput(input_fd, interrupt_fd, -1);
}
void CloseDisplay() {}

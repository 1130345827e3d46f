// SPDX-License-Identifier: MIT
// Waiting for input while graphics may be on screen.
#pragma once

namespace graphics {

// The most a caller reads after each Ready: the waits count on it.
constexpr int InputBlockBytes = 128;

enum class InputWait {
    Ready,    // one read of up to InputBlockBytes cannot block (bytes, end, or an error)
    LineEnd,  // Enter was pressed in the display's window
    Interrupt,  // the interrupt fd became readable, or the user closed the window or pressed Ctrl-C in it
};

// Shows everything drawn so far, then blocks, using no CPU, until one of the
// above happens. Enter in the window counts only when `window_enter_ends_line`.
// `interrupt_fd` may be -1.
InputWait AwaitInput(int input_fd, int interrupt_fd, bool window_enter_ends_line);

// What one sleep on the input, the interrupt and a display connection saw.
struct Readiness {
    bool input = false;      // readable, or a read must be tried to report what is wrong
    bool interrupt = false;  // an interrupt request has come
    bool display = false;    // the display connection has something to read
};

// One sleep until one of the descriptors (-1: not watched) is readable or
// `timeout_ms` has passed (-1: no limit). A signal ends it with nothing seen.
Readiness WaitReadable(int input_fd, int interrupt_fd, int display_fd, int timeout_ms);

// The wait without a display: the input and the interrupt. Retries EINTR.
InputWait PollInput(int input_fd, int interrupt_fd);

// The run's interrupt descriptor, for the waits inside InitGraph (a display's
// start), which take none as an argument: the program sets it once its
// interrupt pipe exists. -1 (the default) when there is none.
void SetStartInterruptFd(int fd);
int StartInterruptFd();

}  // namespace graphics

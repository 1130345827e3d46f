// SPDX-License-Identifier: MIT
#include "driver/input.h"

#include <cerrno>
#include <unistd.h>

#include "driver/interrupt.h"
#include "graphics/input_wait.h"

using graphics::AwaitInput;
using graphics::InputWait;

InputRead ReadInput(unsigned char* buffer, int size) {
    // Enter in the window stands for a line end only while the user types at
    // a terminal; piped input keeps its own pace. Asked once: the input stays
    // what it is for the whole run, and a long line takes many reads.
    static const bool terminal = isatty(STDIN_FILENO) == 1;
    for (;;) {
        switch (AwaitInput(STDIN_FILENO, InterruptFd(), terminal)) {
            case InputWait::Interrupt:
                EndOnInterrupt();
            case InputWait::LineEnd:
                return {0, 0, true};
            case InputWait::Ready:
                break;
        }
        // The wait vouches for one read of at most a block.
        const int block = size < graphics::InputBlockBytes ? size : graphics::InputBlockBytes;
        const ssize_t n = read(STDIN_FILENO, buffer, static_cast<std::size_t>(block));
        if (n >= 0) return {static_cast<int>(n), 0, false};
        // A signal or an input left non-blocking by our parent is no failure
        // of the read: wait again (an interrupt request is seen there).
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return {0, errno, false};
    }
}

// SPDX-License-Identifier: MIT
// The program's entry: a seven-frame line-art morph from a truck to a mouse,
// stepped by Enter. It takes no arguments and reads no settings.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "display/session.h"
#include "driver/interrupt.h"
#include "driver/sequence.h"
#include "graphics/display.h"
#include "graphics/input_wait.h"

namespace {

// A standard descriptor left closed by whoever started the program would be
// taken by the first file the process or a library opens (the display
// connection, a library's pipe), and the program would then read its input
// from that, or write its report into it. Each gap gets one end of a pipe of
// its own, the end that cannot be used that way round, so that using it still
// fails as on a closed descriptor: reading input reports a bad descriptor, a
// write goes nowhere. No file is needed: there may be no /dev/null.
void FillClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int ends[2];
        if (pipe(ends) != 0) return;
        // The lowest free numbers: the read end is fd, as those below are open.
        if (ends[0] != fd) {
            close(ends[0]);
            close(ends[1]);
            return;
        }
        if (fd == 0 && dup2(ends[1], 0) != 0) return;  // input: the write end
        close(ends[1]);
    }
}

}  // namespace

int main() {
    FillClosedStandardDescriptors();
    // A closed standard output must not end the run by a signal; a failed
    // write is the only trace of it.
    std::signal(SIGPIPE, SIG_IGN);
    // Before graphics opens: a display library that catches SIGINT only where
    // nobody else does then leaves ours in place.
    CatchInterrupts();
    graphics::SetStartInterruptFd(InterruptFd());
    graphics::UseDisplay(&graphics::SessionDisplay);
    RunSequence();
    return 0;
}

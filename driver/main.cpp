// The program's entry: a seven-frame line-art morph from a truck to a mouse,
// stepped by Enter. It takes no arguments and reads no settings.
#include <cerrno>
#include <csignal>
#include <fcntl.h>

#include "driver/interrupt.h"
#include "driver/sequence.h"

namespace {

// A standard descriptor left closed by whoever started the program would be
// taken by the first file the process opens (the interrupt pipe, the display
// connection), and the program would then read its input from that. Fill each
// gap with /dev/null opened the other way round, so that using it still fails
// as on a closed descriptor: reading input reports a bad descriptor.
void FillClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open takes the lowest free number, which is fd: the ones below are open.
        if (open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd) return;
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
    RunSequence();
    return 0;
}

#include "driver/interrupt.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace {

int ReadEnd = -1;
int WriteEnd = -1;

// Async-signal-safe: one non-blocking write, errno left as it was. A full pipe
// already says that a request has come.
void OnInterrupt(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(WriteEnd, &byte, 1);
    errno = saved;
}

void MakeNonBlockingNoInherit(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

void CatchInterrupts() {
    int fds[2];
    if (pipe(fds) != 0) return;  // without the pipe Ctrl-C keeps its default: the run ends
    ReadEnd = fds[0];
    WriteEnd = fds[1];
    MakeNonBlockingNoInherit(ReadEnd);
    MakeNonBlockingNoInherit(WriteEnd);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // A hang-up or a termination request ends the run the same way: through
    // the normal exit, which gives a console back its keyboard and video mode.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

int InterruptFd() { return ReadEnd; }

void EndOnInterrupt() { std::exit(255); }

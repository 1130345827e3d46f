// SPDX-License-Identifier: MIT
#include "driver/interrupt.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <ctime>
#include <initializer_list>
#include <unistd.h>

namespace {

int ReadEnd = -1;
int WriteEnd = -1;

// How long the normal exit may take after a request before the process ends
// without it: a display server that has stopped answering holds any call
// into the display library, and a request must end the run all the same.
constexpr long ExitGraceNs = 500'000'000;

timer_t ExitDeadline;
bool HaveDeadline = false;

// The deadline passed: nothing that still runs can be trusted to return.
void OnDeadline(int) { _exit(255); }

// Async-signal-safe: one non-blocking write, errno left as it was. A full pipe
// already says that a request has come. Each request also sets the deadline
// for the exit afresh, so that a burst of them, which takes its own time to
// handle, cannot cut the normal exit short.
void OnInterrupt(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(WriteEnd, &byte, 1);
    if (HaveDeadline) {
        itimerspec once{};
        once.it_value.tv_nsec = ExitGraceNs;
        timer_settime(ExitDeadline, 0, &once, nullptr);
    }
    errno = saved;
}

void PrepareDeadline() {
    struct sigaction action {};
    action.sa_handler = OnDeadline;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGALRM, &action, nullptr) != 0) return;
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    HaveDeadline = timer_create(CLOCK_MONOTONIC, &event, &ExitDeadline) == 0;
}

// Non-blocking, not inherited, and above the standard descriptors: one left
// closed by our parent must not become the pipe (a library's warning would
// then read as an interrupt request).
int OwnEnd(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

}  // namespace

void CatchInterrupts() {
    int fds[2];
    // Without the pipe Ctrl-C keeps its default: the run ends.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    ReadEnd = OwnEnd(fds[0]);
    WriteEnd = OwnEnd(fds[1]);
    if (ReadEnd < 0 || WriteEnd < 0) return;
    PrepareDeadline();
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // A hang-up or a termination request ends the run the same way: through
    // the normal exit, which gives a console back its keyboard and video mode.
    sigset_t caught;
    sigemptyset(&caught);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &action, nullptr);
        sigaddset(&caught, sig);
    }
    // A request that came before the handler, while our parent had the
    // signals blocked, is taken now.
    sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}

int InterruptFd() { return ReadEnd; }

void EndOnInterrupt() { std::exit(255); }

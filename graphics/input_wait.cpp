// SPDX-License-Identifier: MIT
#include "graphics/input_wait.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>

namespace graphics {

namespace {

// An input that poll has once found readable is one it can watch: the check
// below is then skipped, a system call less for each block of input.
int WatchableInput = -1;

int StartInterrupt = -1;

// An input opened write-only never becomes readable on a terminal; the read
// itself must report it.
bool ReadMustReport(int input_fd) {
    if (input_fd == WatchableInput) return false;
    const int flags = fcntl(input_fd, F_GETFL);
    return flags == -1 || (flags & O_ACCMODE) == O_WRONLY;
}

}  // namespace

Readiness WaitReadable(int input_fd, int interrupt_fd, int display_fd, int timeout_ms) {
    Readiness readable;
    if (ReadMustReport(input_fd)) {
        readable.input = true;
        timeout_ms = 0;
    }
    pollfd fds[3] = {{input_fd, POLLIN, 0}, {interrupt_fd, POLLIN, 0}, {display_fd, POLLIN, 0}};
    if (readable.input) fds[0].fd = -1;
    if (poll(fds, 3, timeout_ms) < 0) {
        // A signal: the caller looks again. Anything else: let the read report it.
        if (errno != EINTR) readable.input = true;
        return readable;
    }
    if (fds[0].revents == POLLIN) WatchableInput = input_fd;
    readable.input = readable.input || fds[0].revents != 0;
    readable.interrupt = fds[1].revents != 0;
    readable.display = fds[2].revents != 0;
    return readable;
}

InputWait PollInput(int input_fd, int interrupt_fd) {
    if (ReadMustReport(input_fd)) return InputWait::Ready;
    pollfd fds[2] = {{input_fd, POLLIN, 0}, {interrupt_fd, POLLIN, 0}};
    for (;;) {
        const int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return InputWait::Ready;  // let the read report what is wrong
        }
        if (fds[1].revents != 0) return InputWait::Interrupt;
        if (fds[0].revents != 0) return InputWait::Ready;
    }
}

void SetStartInterruptFd(int fd) { StartInterrupt = fd; }

int StartInterruptFd() { return StartInterrupt; }

}  // namespace graphics

#include "graphics/input_wait.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>

namespace graphics {

InputWait PollInput(int input_fd, int interrupt_fd, int cancel_fd) {
    // An input opened write-only never becomes readable on a terminal; the
    // read itself must report it.
    const int flags = fcntl(input_fd, F_GETFL);
    if (flags == -1 || (flags & O_ACCMODE) == O_WRONLY) return InputWait::Ready;
    pollfd fds[3] = {{input_fd, POLLIN, 0}, {interrupt_fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    for (;;) {
        const int n = poll(fds, 3, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return InputWait::Ready;  // let the read report what is wrong
        }
        if (fds[1].revents != 0 || fds[2].revents != 0) return InputWait::Interrupt;
        if (fds[0].revents != 0) return InputWait::Ready;
    }
}

}  // namespace graphics

// SPDX-License-Identifier: MIT
#include "display/server_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "display/backend.h"
#include "graphics/input_wait.h"

namespace graphics {

bool AwaitReady(int fd, short events, int timeout_ms, void (*forget)()) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {StartInterruptFd(), POLLIN, 0}};
        const int n = poll(fds, 2, timeout_ms);
        // Checked before the result, so an end request wins even when `fd` became ready in the
        // same poll.
        if (fds[1].revents != 0) {
            if (forget != nullptr) forget();
            EndOnInterruptedStart();
        }
        // A positive count now means `fd` alone, including POLLERR or POLLHUP, which poll reports
        // unasked.
        if (n >= 0 || errno != EINTR) return n > 0;
        if (timeout_ms > 0) {
            // Rounded up, so 0.4 ms left waits 1 ms, not 0; a passed deadline is held at 0, since
            // poll takes a negative timeout as no limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            timeout_ms =
                static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
    }
}

}  // namespace graphics

// SPDX-License-Identifier: MIT
// The wait on a display server's socket, shared by the back ends that talk
// to one (X11, Wayland), with one rule for signals and for the end request
// (StartInterruptFd, graphics/input_wait.h) that cuts it short.
#pragma once

namespace graphics {

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT; -1: no descriptor,
// a pause) or `timeout_ms` has passed (-1: no limit): false then, and when
// poll itself fails (nothing can be waited for: the caller's bound on the
// silence ends it). A signal does not end the wait: it goes on for the time
// left. An end request meanwhile ends the run (EndOnInterruptedStart), after
// `forget` (may be null) has dropped what the back end holds.
bool AwaitReady(int fd, short events, int timeout_ms, void (*forget)() = nullptr);

}  // namespace graphics

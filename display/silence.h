// SPDX-License-Identifier: MIT
// How long a display server may say nothing while the program awaits its
// answer, and the reason given when it has: shared by the back ends that
// talk to a server (X11, Wayland), so that both wait alike and say it alike.
#pragma once

namespace graphics {

// Silence, not total time, so that a busy machine is not taken for a dead
// display.
inline constexpr int SilenceLimitMs = 5000;

// Notes (NoteFailure) that `display` ("X display :0", "Wayland display
// wayland-0") did not answer within the limit.
void NoteSilent(const char* display);

}  // namespace graphics

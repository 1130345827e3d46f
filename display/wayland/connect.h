// SPDX-License-Identifier: MIT
// Reaching the compositor and talking to it, each wait bounded: the socket
// WAYLAND_SOCKET hands over or WAYLAND_DISPLAY names, connected by hand so
// that each failure names its cause, then handed to libwayland; every wait
// on it our own poll, so that a compositor silent for SilenceLimitMs fails
// the start and a broken connection is an error value, without libwayland
// ever blocking or printing.
#pragma once

#include <wayland-client.h>

namespace graphics::wayland {

// The display's name for reasons: "Wayland display wayland-0", "Wayland
// socket 7". Valid after Connect.
const char* DisplayName();

// Connects to the socket WAYLAND_SOCKET hands over or WAYLAND_DISPLAY names,
// as libwayland would, but keeps why it cannot for the reason: null then,
// with the reason noted (NoteFailure). An end request meanwhile ends the run.
wl_display* Connect();

// Sends what is queued; waits (bounded) while the socket is full. False when
// the connection broke or the compositor took nothing for SilenceLimitMs.
bool Flush(wl_display* display);

enum class Reply { Came, Silent, Lost };

// Handles what the compositor sends until `done` holds, or it has been
// silent for SilenceLimitMs.
Reply AwaitReply(wl_display* display, const bool& done);

// One round trip: everything sent so far has been handled by the compositor
// and its answers by us.
Reply RoundTrip(wl_display* display);

// Notes why an awaited reply did not come; false, for the caller to return.
bool NoteNoReply(wl_display* display, Reply reply);

// The back end's close (wayland.cpp): an end request during a wait on the
// compositor runs it before the run ends.
void Close();

}  // namespace graphics::wayland

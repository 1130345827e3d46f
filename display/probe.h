// SPDX-License-Identifier: MIT
// Whether the session's display answers, found out by the display protocol's
// own first exchange on a socket of ours (the X11 connection set-up), with a
// time limit: a display that takes the
// connection and never says a word must not hang the program, and starting
// the windowing library just to find that out would cost far more.
#pragma once

#include <chrono>

namespace graphics {

enum class Session { X11, Console };

// The session SDL serves: DISPLAY, else the console. An empty variable counts
// as unset.
Session SessionOf();

// Probes the X display named by DISPLAY within `limit`. True when it answered; otherwise the reason
// is noted for the failure report ("the X display :9 did not answer within
// 1 s"). Signals that arrive meanwhile do not cut the limit short.
bool ProbeX11(std::chrono::milliseconds limit);

// Closes the connection of the last probe that was answered, which is kept
// open until then so that the server does not reset in between (an X server
// does when its last client leaves). Call once the library has connected.
void EndProbe();

// The display's name as the user gave it, for messages: "X display :0". The
// text lasts until the next call.
const char* DisplayName(Session session);

}  // namespace graphics

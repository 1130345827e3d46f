// SPDX-License-Identifier: MIT
// Reaching an X display: the name in DISPLAY parsed, the socket connected by
// hand and the connection set-up exchanged on it here, then handed to XCB.
// Doing the exchange ourselves lets every wait of the start be bounded by
// the display's silence and cut short by an end request, and lets each
// failure name its cause (no route, no such name, authorization refused).
#pragma once

#include <xcb/xcb.h>

#include <cstddef>

#include "display/silence.h"

namespace graphics::x11 {

// The display's name for reasons: "X display :0". Valid after Connect.
const char* DisplayName();

// Connects to the display DISPLAY names and sets `screen` to the screen it
// names. Null when it cannot, with the reason noted (NoteFailure). An end
// request meanwhile ends the run (EndOnInterruptedStart); the connection
// lost in the set-up ends it too (EndOnLostDisplay).
xcb_connection_t* Connect(int& screen);

// What waiting for one reply came to.
enum class Answer { Reply, Silent, Lost };

// Sends what is queued and waits for the reply (or error) to request
// `sequence`, while the display is not silent for SilenceLimitMs; an end
// request meanwhile ends the run. The caller owns *reply and *error (either
// may be null). Replies to requests sent before it are read on the way, so
// that XCB's own functions then find them without waiting.
Answer AwaitReply(xcb_connection_t* c, unsigned sequence, void** reply,
                  xcb_generic_error_t** error);

// The bytes of a property's value that a GetProperty reply holds: the
// length it states, when the reply's own length covers it and the format
// is one of 8, 16, 32 bits; else 0. A server's count is never read past
// what came.
std::size_t PropertyBytes(const xcb_get_property_reply_t* reply);

// XCB reads a reply or an event whole once its first bytes have come, and
// waits for the rest without a bound, also from inside a write (xcb_flush
// reads what has come while it waits to write); a library reading through
// XCB (xkbcommon's keymap) waits without a bound too. So while the program
// works on the connection (a Watched of `true` lives), a watch thread cuts
// the connection (shutdown) once the display has been silent for
// SilenceLimitMs: nothing came from it and nothing it was sent left for
// it (a write that is being taken, however slowly, is not silence). The
// call then returns with the connection in error, and SilenceCut() says
// why. The program's own waits, bounded already, are a Watched of `false`
// inside that. Nesting restores the state before.
class Watched {
public:
    explicit Watched(bool watched = true);
    ~Watched();
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

private:
    bool before_;
};

// Whether the connection was cut for its silence (see Watched).
bool SilenceCut();

// Ends the connection and its watch, without a word to the server.
void Disconnect(xcb_connection_t* c);

}  // namespace graphics::x11

// SPDX-License-Identifier: MIT
// The connection to the display server under SDL's window, as the wait for
// input needs it: a descriptor to sleep on, whether events were already read
// off it, and what happens when it breaks. Kept apart from the rest of the
// back end so that the windowing systems' own headers stay in one file.
#pragma once

#include <SDL.h>

namespace graphics {

// Finds the connection under `window` and takes over what its library does
// when the connection fails or the window is destroyed: the run then ends
// through EndOnLostSdlDisplay. Call once the window exists.
void WatchConnection(SDL_Window* window);

// Whether WatchConnection has seen `window`.
bool ConnectionWatched(SDL_Window* window);

// True on X11: a server that cleans up after its clients, so that
// the end of the process needs no call into the display library.
bool ConnectionHasServer();

// The descriptor that becomes readable when the server sends something; -1
// when there is none to watch (the console): the wait then pumps SDL's events
// at a fixed short interval.
int ConnectionFd();

// Before sleeping on ConnectionFd: false when events may already have been
// read off the connection but not handled, so the caller must pump SDL's
// events first. When it returns true, FinishSleep must follow.
bool PrepareSleep();

// After the sleep: `readable` says whether ConnectionFd became readable.
void FinishSleep(bool readable);

// Called after SDL's events have been pumped and handled: whatever the
// connection held up to here has been seen.
void NoteDrained();

// True once the server said the window is gone, or the connection ended.
bool ConnectionLost();

// Ends the run as when the connection to the display is lost: one line on
// standard error, nothing on standard output, status 255, and no call into
// the display library on the way out. Defined with the rest of the back end.
[[noreturn]] void EndOnLostSdlDisplay();

}  // namespace graphics

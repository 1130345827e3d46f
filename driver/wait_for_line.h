// SPDX-License-Identifier: MIT
// Consuming one line of standard input per frame.
#pragma once

// Consumes input up to and including the next line end: CR, CR LF (also when
// the LF comes only with the next read) or a lone LF, or Enter pressed in the
// full-screen window. Stops in front of a Ctrl-Z byte, which is never
// consumed, so every later wait stops there too. Returns 0, also at the end
// of input (a later wait reads again), or the error number of a failed read,
// which empties the buffer. A failed read or Enter in the window between a
// CR and an LF makes that LF a line end of its own.
int WaitForLine();

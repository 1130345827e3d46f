// SPDX-License-Identifier: MIT
// The console's interrupt request (SIGINT; also SIGTERM and SIGHUP). The
// handler only writes a byte to a pipe; the waits watch the pipe's read end
// and end the run from there. Should the process be held elsewhere (inside a
// display library waiting on a server that has stopped), it ends with status
// 255 half a second after the last request anyway.
#pragma once

// Creates the pipe and installs the handler. Call once, before anything waits.
void CatchInterrupts();

// Read end of the pipe: readable once an interrupt request has come; -1
// before CatchInterrupts.
int InterruptFd();

// Ends the run through the normal exit with status 255, writing nothing.
[[noreturn]] void EndOnInterrupt();

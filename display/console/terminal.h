// SPDX-License-Identifier: MIT
// The virtual terminal the program was started on. While the picture shows,
// the kernel switches away from it (Ctrl-Alt-F2) only once the program has
// let the card go, and tells it when the terminal is back; both requests
// come as signals, which are turned into bytes on a pipe that the wait
// watches beside standard input; so does Ctrl-Z, which must give the console
// back before the process stops. The keyboard and the terminal's settings
// are never touched: a killed run leaves nothing to give back.
#pragma once

namespace graphics::console {

enum class Request {
    None,
    Release,  // the user switches away: let the card go, then AllowRelease
    Acquire,  // the terminal is back: AcknowledgeAcquire, then take the card again
    Stop,     // Ctrl-Z (SIGTSTP): give the console back, then StopHere
};

// Catches the switch signals (SIGUSR1 to release, SIGUSR2 to acquire) and
// SIGTSTP: each writes one byte to a pipe. False, changing nothing, when
// the pipe cannot be made.
bool CatchRequests();

// Read end of the pipe, readable while a request waits; -1 when not caught.
int RequestFd();

// Takes the next request off the pipe; None when none waits.
Request NextRequest();

// Stops the process as SIGTSTP would have; returns once it is continued.
void StopHere();

// Puts back the handlers the signals had and closes the pipe.
void StopCatchingRequests();

// The virtual terminal on standard input, output or error (in that order),
// switched only with the program's consent.
class Terminal {
public:
    // Whether a standard descriptor is a virtual terminal; if so, asks the
    // kernel to send the signals above for its switches. Needs
    // CatchRequests first. False (nothing changed) when none is, or the
    // kernel refuses (the terminal is not ours to control).
    bool Take();

    // Whether the terminal shows now (true when there is none: the
    // console's picture is then whatever the card shows).
    bool Active() const;

    // Lets a requested release go ahead (the card has been let go).
    void AllowRelease() const;

    // Acknowledges that the terminal is back.
    void AcknowledgeAcquire() const;

    // Gives switching back to the kernel. Safe to call twice.
    void GiveBack();

private:
    int fd_ = -1;
    int number_ = 0;  // tty1 is 1
};

}  // namespace graphics::console

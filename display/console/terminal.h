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
    // kernel refuses (the terminal is not ours to control: not our
    // controlling terminal, as after su or setsid).
    bool Take();

    // The virtual terminal found by Take, refused or not (tty1 is 1); 0
    // when none was.
    int Number() const { return number_; }

    // Whether its switches wait for the program's consent.
    bool Controlled() const { return fd_ >= 0; }

    // Whether the terminal shows now (true when it is not controlled: the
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

// Which virtual terminal the kernel shows, read from a file that names it
// ("tty2") and wakes a poll for POLLPRI whenever that changes, as the
// kernel's own does. For following the switches of a terminal that cannot
// be held back: no timer, nothing to read until the user switches.
class ShownTerminal {
public:
    static constexpr const char* KernelFile = "/sys/class/tty/tty0/active";

    ShownTerminal() = default;
    ShownTerminal(const ShownTerminal&) = delete;
    ShownTerminal& operator=(const ShownTerminal&) = delete;
    ~ShownTerminal() { Close(); }

    // False when `path` cannot be read.
    bool Open(const char* path);

    // -1 when not open.
    int Fd() const { return fd_; }

    // Adds the file to the epoll set `epoll_fd`, ready once the terminal
    // shown has changed (never merely because the file can be read, which
    // it always can). False when it cannot.
    bool WatchIn(int epoll_fd) const;

    // The terminal shown now (tty2: 2), which also quiets the descriptor
    // until the next change; 0 when it cannot be told.
    int Read() const;

    void Close();

private:
    int fd_ = -1;
};

}  // namespace graphics::console

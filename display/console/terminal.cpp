// SPDX-License-Identifier: MIT
#include "display/console/terminal.h"

#include <fcntl.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace graphics::console {

namespace {

constexpr int ReleaseSignal = SIGUSR1;
constexpr int AcquireSignal = SIGUSR2;

int ReadEnd = -1;
int WriteEnd = -1;
struct sigaction SavedRelease {};
struct sigaction SavedAcquire {};

// Async-signal-safe: one non-blocking write, errno kept. The pipe holds far
// more requests than a user can make before the wait reads them.
void OnSwitch(int sig) {
    const int saved = errno;
    const char byte = sig == ReleaseSignal ? 'r' : 'a';
    [[maybe_unused]] const ssize_t n = write(WriteEnd, &byte, 1);
    errno = saved;
}

// Virtual terminals are tty1 to tty63 (major 4); 64 and up are serial lines.
bool IsVirtualTerminal(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    return major(st.st_rdev) == 4 && minor(st.st_rdev) >= 1 && minor(st.st_rdev) <= 63;
}

}  // namespace

bool CatchSwitches() {
    if (ReadEnd >= 0) return true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    ReadEnd = fds[0];
    WriteEnd = fds[1];
    struct sigaction action {};
    action.sa_handler = OnSwitch;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(ReleaseSignal, &action, &SavedRelease);
    sigaction(AcquireSignal, &action, &SavedAcquire);
    return true;
}

int SwitchFd() { return ReadEnd; }

Switch NextSwitch() {
    char byte = 0;
    if (ReadEnd < 0 || read(ReadEnd, &byte, 1) != 1) return Switch::None;
    return byte == 'r' ? Switch::Release : Switch::Acquire;
}

void StopCatchingSwitches() {
    if (ReadEnd < 0) return;
    sigaction(ReleaseSignal, &SavedRelease, nullptr);
    sigaction(AcquireSignal, &SavedAcquire, nullptr);
    close(ReadEnd);
    close(WriteEnd);
    ReadEnd = WriteEnd = -1;
}

bool Terminal::Take() {
    if (fd_ >= 0) return true;
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (!IsVirtualTerminal(standard)) continue;
        // A descriptor of our own: the standard one may be closed or
        // replaced while the picture shows.
        const int fd = fcntl(standard, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) return false;
        vt_mode process{};
        process.mode = VT_PROCESS;
        process.relsig = ReleaseSignal;
        process.acqsig = AcquireSignal;
        if (ioctl(fd, VT_SETMODE, &process) == 0) {
            fd_ = fd;
            return true;
        }
        close(fd);
        return false;
    }
    return false;
}

void Terminal::AllowRelease() const {
    if (fd_ >= 0) ioctl(fd_, VT_RELDISP, 1);
}

void Terminal::AcknowledgeAcquire() const {
    if (fd_ >= 0) ioctl(fd_, VT_RELDISP, VT_ACKACQ);
}

void Terminal::GiveBack() {
    if (fd_ < 0) return;
    vt_mode automatic{};
    automatic.mode = VT_AUTO;
    ioctl(fd_, VT_SETMODE, &automatic);
    close(fd_);
    fd_ = -1;
}

}  // namespace graphics::console

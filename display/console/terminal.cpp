// SPDX-License-Identifier: MIT
#include "display/console/terminal.h"

#include <fcntl.h>
#include <linux/vt.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace graphics::console {

namespace {

constexpr int ReleaseSignal = SIGUSR1;
constexpr int AcquireSignal = SIGUSR2;

constexpr int Caught[] = {ReleaseSignal, AcquireSignal, SIGTSTP};
constexpr char Bytes[] = {'r', 'a', 's'};

int ReadEnd = -1;
int WriteEnd = -1;
struct sigaction Saved[3]{};
// Those of them our parent left blocked, blocked again at the end.
sigset_t WasBlocked;

// Async-signal-safe: one non-blocking write, errno kept. The pipe holds far
// more requests than a user can make before the wait reads them.
void OnRequest(int sig) {
    const int saved = errno;
    for (int i = 0; i < 3; ++i) {
        if (Caught[i] == sig) {
            [[maybe_unused]] const ssize_t n = write(WriteEnd, &Bytes[i], 1);
        }
    }
    errno = saved;
}

void Catch(int sig, struct sigaction* saved) {
    struct sigaction action {};
    action.sa_handler = OnRequest;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, saved);
}

// Virtual terminals are tty1 to tty63 (major 4); 64 and up are serial lines.
bool IsVirtualTerminal(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    return major(st.st_rdev) == 4 && minor(st.st_rdev) >= 1 && minor(st.st_rdev) <= 63;
}

}  // namespace

bool CatchRequests() {
    if (ReadEnd >= 0) return true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    ReadEnd = fds[0];
    WriteEnd = fds[1];
    for (int i = 0; i < 3; ++i) Catch(Caught[i], &Saved[i]);
    // A switch request that stayed blocked would hold the user's switch
    // for good.
    sigset_t caught;
    sigemptyset(&caught);
    for (const int sig : Caught) sigaddset(&caught, sig);
    sigprocmask(SIG_UNBLOCK, &caught, &WasBlocked);
    return true;
}

int RequestFd() { return ReadEnd; }

Request NextRequest() {
    char byte = 0;
    if (ReadEnd < 0 || read(ReadEnd, &byte, 1) != 1) return Request::None;
    return byte == 'r' ? Request::Release : byte == 'a' ? Request::Acquire : Request::Stop;
}

void StopHere() {
    // The default action, once: raised with the handler in place it would
    // only come back to the pipe. In an orphaned process group the kernel
    // drops it, and the run goes on.
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    Catch(SIGTSTP, nullptr);
}

void StopCatchingRequests() {
    if (ReadEnd < 0) return;
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int sig : Caught) {
        if (sigismember(&WasBlocked, sig) == 1) sigaddset(&blocked, sig);
    }
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    for (int i = 0; i < 3; ++i) sigaction(Caught[i], &Saved[i], nullptr);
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
        struct stat st {};
        fstat(standard, &st);
        number_ = static_cast<int>(minor(st.st_rdev));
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

bool Terminal::Active() const {
    vt_stat state{};
    return fd_ < 0 || ioctl(fd_, VT_GETSTATE, &state) != 0 || state.v_active == number_;
}

void Terminal::AllowRelease() const {
    if (fd_ >= 0) ioctl(fd_, VT_RELDISP, 1);
}

void Terminal::AcknowledgeAcquire() const {
    if (fd_ >= 0) ioctl(fd_, VT_RELDISP, VT_ACKACQ);
}

bool ShownTerminal::Open(const char* path) {
    Close();
    fd_ = open(path, O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

bool ShownTerminal::WatchIn(int epoll_fd) const {
    epoll_event event{};
    event.events = EPOLLPRI;
    event.data.fd = fd_;
    return fd_ >= 0 && epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd_, &event) == 0;
}

int ShownTerminal::Read() const {
    char text[32];
    const ssize_t n = pread(fd_, text, sizeof text - 1, 0);
    if (n <= 3) return 0;
    text[n] = '\0';
    if (std::strncmp(text, "tty", 3) != 0) return 0;
    char* end = nullptr;
    const long number = std::strtol(text + 3, &end, 10);
    return end != text + 3 && number > 0 && number < 64 ? static_cast<int>(number) : 0;
}

void ShownTerminal::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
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

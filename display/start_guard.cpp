// SPDX-License-Identifier: MIT
#include "display/start_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <iterator>

#include "graphics/failure.h"

namespace graphics {

namespace {

// Written before the guard starts, read by the watchdog and the crash handler.
char LateReason[256];
char CrashReason[256];

constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction Previous[std::size(CrashSignals)];

// The handler may run on a stack the crash has used up.
alignas(16) char CrashStack[64 * 1024];
stack_t PreviousStack;

void OnCrash(int) { AbandonStart(CrashReason); }

// An end request (Ctrl-C and the like) that comes while the start hangs must
// still end the run as such: status 255, nothing on standard output. The
// program's own handler still gets it, for the case the start goes on.
constexpr int EndSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction PreviousEnd[std::size(EndSignals)];
volatile sig_atomic_t EndRequested = 0;

void OnEndRequest(int sig) {
    EndRequested = 1;
    for (std::size_t i = 0; i < std::size(EndSignals); ++i) {
        if (EndSignals[i] == sig) PreviousEnd[i].sa_handler(sig);
    }
}

// A plain thread, not a std::thread: a library may end the process with
// exit() in the middle of the start (libX11 on a connection error), and a
// std::thread still running then would turn that exit into an abort.
pthread_t Watchdog;
bool Watching = false;
int Stop[2] = {-1, -1};
int LimitMs = 0;

// A pipe end of ours above the standard descriptors.
int AboveStandard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

void* Watch(void*) {
    pollfd p{Stop[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        const int n = poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
        if (n > 0) return nullptr;
        if (n == 0) {
            if (EndRequested != 0) _exit(255);
            AbandonStart(LateReason);
        }
        if (errno != EINTR) return nullptr;
    }
}

}  // namespace

StartGuard::StartGuard(std::chrono::milliseconds limit, const char* display) {
    std::snprintf(LateReason, sizeof LateReason, "the %s did not answer within %lld s", display,
                  static_cast<long long>((limit.count() + 999) / 1000));
    std::snprintf(CrashReason, sizeof CrashReason,
                  "the display library crashed while opening the %s (out of memory?)", display);
    stack_t stack{};
    stack.ss_sp = CrashStack;
    stack.ss_size = sizeof CrashStack;
    sigaltstack(&stack, &PreviousStack);
    struct sigaction action {};
    action.sa_handler = OnCrash;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(CrashSignals); ++i) {
        sigaction(CrashSignals[i], &action, &Previous[i]);
    }
    EndRequested = 0;
    for (std::size_t i = 0; i < std::size(EndSignals); ++i) {
        sigaction(EndSignals[i], nullptr, &PreviousEnd[i]);
        // Only in front of a handler of the program's own (a signal left at
        // its default ends the run by itself).
        if ((PreviousEnd[i].sa_flags & SA_SIGINFO) != 0 || PreviousEnd[i].sa_handler == SIG_DFL ||
            PreviousEnd[i].sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction chained = PreviousEnd[i];
        chained.sa_handler = OnEndRequest;
        sigaction(EndSignals[i], &chained, nullptr);
    }
    if (pipe2(Stop, O_CLOEXEC) != 0) return;
    Stop[0] = AboveStandard(Stop[0]);
    Stop[1] = AboveStandard(Stop[1]);
    LimitMs = static_cast<int>(limit.count());
    // It only waits: a small stack leaves the address space to the start.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t{64} * 1024);
    // Without a thread to be had (a tight memory limit) the start goes unwatched.
    Watching = pthread_create(&Watchdog, &attributes, Watch, nullptr) == 0;
    pthread_attr_destroy(&attributes);
}

StartGuard::~StartGuard() {
    if (Watching) {
        [[maybe_unused]] const ssize_t n = write(Stop[1], "x", 1);
        pthread_join(Watchdog, nullptr);
        Watching = false;
    }
    for (int& fd : Stop) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    for (std::size_t i = 0; i < std::size(CrashSignals); ++i) {
        sigaction(CrashSignals[i], &Previous[i], nullptr);
    }
    for (std::size_t i = 0; i < std::size(EndSignals); ++i) {
        sigaction(EndSignals[i], &PreviousEnd[i], nullptr);
    }
    sigaltstack(&PreviousStack, nullptr);
}

}  // namespace graphics

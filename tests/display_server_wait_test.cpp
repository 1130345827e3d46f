// SPDX-License-Identifier: MIT
// The wait on a display server's socket: ready, the time up, signals that
// come meanwhile, and an end request.
#include "display/server_wait.h"

#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "display/backend.h"
#include "graphics/input_wait.h"

// The session's own ends the process the same way.
[[noreturn]] void graphics::EndOnInterruptedStart() { std::_Exit(255); }

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
};

TEST(ServerWaitTest, ReadyAtOnceAndNotReadyWhenTheTimeIsUp) {
    Pipe p;
    ASSERT_EQ(write(p.fds[1], "x", 1), 1);
    EXPECT_TRUE(graphics::AwaitReady(p.fds[0], POLLIN, 5000));
    EXPECT_TRUE(graphics::AwaitReady(p.fds[1], POLLOUT, 5000));
    Pipe empty;
    EXPECT_FALSE(graphics::AwaitReady(empty.fds[0], POLLIN, 0));
    EXPECT_FALSE(graphics::AwaitReady(-1, 0, 10));  // a pause
}

std::atomic<int> signals{0};
constexpr int MaxSignals = 100;

void Count(int) {
    if (++signals == MaxSignals) {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
    }
}

// A signal neither ends the wait early nor starts its time afresh: with one
// every 20 ms, a wait of 300 ms takes 300 ms, and ends while they still come.
TEST(ServerWaitTest, SignalsMeanwhileLeaveTheTimeAsItWas) {
    struct sigaction action {};
    action.sa_handler = Count;
    sigemptyset(&action.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    signals = 0;
    const itimerval every{{0, 20000}, {0, 20000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);

    Pipe never;
    const auto start = Clock::now();
    const bool ready = graphics::AwaitReady(never.fds[0], POLLIN, 300);
    const auto took = Clock::now() - start;
    const int seen = signals;

    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    EXPECT_FALSE(ready);
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_GT(seen, 0) << "no signal came during the wait";
    EXPECT_LT(seen, MaxSignals) << "the wait lasted as long as the signals came";
}

void Forget() { std::fputs("forgotten\n", stderr); }

// An end request ends the run at once, after what the back end holds is
// dropped, whatever the descriptor and the time.
TEST(ServerWaitTest, AnEndRequestEndsTheRunAfterTheBackEndForgets) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Pipe request;
    ASSERT_EQ(write(request.fds[1], "x", 1), 1);
    Pipe never;
    EXPECT_EXIT(
        {
            graphics::SetStartInterruptFd(request.fds[0]);
            graphics::AwaitReady(never.fds[0], POLLIN, -1, Forget);
        },
        testing::ExitedWithCode(255), "forgotten");
    EXPECT_EXIT(
        {
            graphics::SetStartInterruptFd(request.fds[0]);
            graphics::AwaitReady(-1, 0, -1);
        },
        testing::ExitedWithCode(255), "");
}

}  // namespace

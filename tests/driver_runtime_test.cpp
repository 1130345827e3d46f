// SPDX-License-Identifier: MIT
// The driver's contact with the process: the one real read of standard input,
// the interrupt request, and the run-time error report. Each case runs in a
// child process with its own standard input and output. The wait before the
// read is a scripted stand-in.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "driver/input.h"
#include "driver/interrupt.h"
#include "driver/runtime_error.h"
#include "graphics/input_wait.h"
#include "tests/support/process.h"

using graphics::InputWait;

namespace {

// What successive waits answer, unless the interrupt pipe is readable; beyond
// the script, Ready. `before_answer` runs before each answer.
std::vector<InputWait> WaitAnswers;
std::function<void()> BeforeAnswer;
int WaitsMade;
bool LastWindowEnterEndsLine;

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return fd >= 0 && poll(&p, 1, 0) == 1;
}

}  // namespace

InputWait graphics::AwaitInput(int input_fd, int interrupt_fd, bool window_enter_ends_line) {
    if (input_fd != STDIN_FILENO) std::abort();
    LastWindowEnterEndsLine = window_enter_ends_line;
    if (Readable(interrupt_fd)) return InputWait::Interrupt;
    const std::size_t i = static_cast<std::size_t>(WaitsMade++);
    if (BeforeAnswer) BeforeAnswer();
    return i < WaitAnswers.size() ? WaitAnswers[i] : InputWait::Ready;
}

namespace {

using namespace std::chrono_literals;

struct Outcome {
    std::string out;  // everything written to standard output
    int status;       // exit status, or 128 + signal
};

// Runs `body` in a child whose standard input is `input` (-1: empty) and
// whose standard output is captured. Returning from `body` exits with 0.
Outcome RunInChild(int input, const std::function<void()>& body) {
    const ProcessResult r = RunFunction(body, input, 30s);
    EXPECT_FALSE(r.timed_out);
    return {r.out, r.exited ? r.code : 128 + r.signal};
}

// Prints what one read got: count, error, line end, and the bytes.
void PrintOneRead() {
    unsigned char buffer[128];
    const InputRead got = ReadInput(buffer, 128);
    std::printf("%d %d %d %.*s", got.count, got.error, got.line_end ? 1 : 0, got.count,
                reinterpret_cast<const char*>(buffer));
}

class ReadInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        WaitAnswers.clear();
        BeforeAnswer = nullptr;
        WaitsMade = 0;
    }
};

TEST_F(ReadInputTest, ReadsWhatIsThereOrReportsTheEndOrTheError) {
    InputPipe data("abc\r\n");
    InputPipe ended("");
    const UnreadableInputs unreadable;
    const struct {
        const char* name;
        int input;
        std::string expected;
    } cases[] = {
        {"bytes", data.read_end(), "5 0 0 abc\r\n"},
        {"end of input", ended.read_end(), "0 0 0 "},
        {"directory", unreadable.directory, "0 " + std::to_string(EISDIR) + " 0 "},
        {"write-only", unreadable.write_only, "0 " + std::to_string(EBADF) + " 0 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome child = RunInChild(c.input, PrintOneRead);
        EXPECT_EQ(child.out, c.expected);
        EXPECT_EQ(child.status, 0);
    }
}

// An input left non-blocking by whoever started us, read before anything has
// come, is no failure: the read waits again.
TEST_F(ReadInputTest, WaitsAgainWhenANonBlockingInputHasNothingYet) {
    InputPipe input("", true);
    fcntl(input.read_end(), F_SETFL, fcntl(input.read_end(), F_GETFL) | O_NONBLOCK);
    const int writer = input.write_end();
    BeforeAnswer = [writer] {
        if (WaitsMade == 2 && write(writer, "x\r", 2) != 2) std::abort();
    };
    const Outcome child = RunInChild(input.read_end(), [] {
        PrintOneRead();
        std::printf(" after %d waits", WaitsMade);
    });
    EXPECT_EQ(child.out, "2 0 0 x\r after 2 waits");
}

// A signal that interrupts the read is no failure either.
TEST_F(ReadInputTest, RetriesAReadInterruptedByASignal) {
    InputPipe input("", true);
    const int writer = input.write_end();
    BeforeAnswer = [writer] {
        if (WaitsMade == 2 && write(writer, "x\r", 2) != 2) std::abort();
    };
    const Outcome child = RunInChild(input.read_end(), [] {
        // A handler without SA_RESTART, ticking until the blocked read gives way.
        struct sigaction tick {};
        tick.sa_handler = [](int) {};
        sigaction(SIGALRM, &tick, nullptr);
        const itimerval every_10ms{{0, 10000}, {0, 10000}};
        setitimer(ITIMER_REAL, &every_10ms, nullptr);
        PrintOneRead();
        std::printf(" after %d waits", WaitsMade);
    });
    EXPECT_EQ(child.out, "2 0 0 x\r after 2 waits");
}

TEST_F(ReadInputTest, EnterInTheWindowEndsTheLineWithoutReading) {
    WaitAnswers = {InputWait::LineEnd};
    InputPipe input("abc");
    const Outcome child = RunInChild(input.read_end(), [] {
        PrintOneRead();
        PrintOneRead();  // the bytes are all still there
    });
    EXPECT_EQ(child.out, "0 0 1 3 0 0 abc");
}

// Enter in the window counts only while the user types at a terminal.
TEST_F(ReadInputTest, LetsWindowEnterEndALineOnlyWhenTheInputIsATerminal) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int user_side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(user_side, 0);
    InputPipe piped("a");
    WaitAnswers = {InputWait::LineEnd};
    for (const auto& [input, expected] :
         {std::pair{user_side, "1"}, std::pair{piped.read_end(), "0"}}) {
        const Outcome child = RunInChild(input, [] {
            PrintOneRead();
            std::printf("%d", LastWindowEnterEndsLine ? 1 : 0);
        });
        EXPECT_EQ(child.out, std::string("0 0 1 ") + expected);
    }
    close(user_side);
    close(terminal);
}

// The interrupt request: the handler only marks the pipe, even when it comes
// far more often than anyone reads it; the next wait then ends the run
// through the normal exit, pending output written, status 255.
TEST_F(ReadInputTest, AnInterruptRequestEndsTheRunAtTheNextWait) {
    InputPipe input("", true);
    const Outcome child = RunInChild(input.read_end(), [] {
        CatchInterrupts();
        std::printf("before:%d ", Readable(InterruptFd()) ? 1 : 0);
        for (int i = 0; i < 100000; ++i) raise(SIGINT);  // more than the pipe holds
        std::printf("pending");
        PrintOneRead();
        std::printf("not reached");
    });
    EXPECT_EQ(child.out, "before:0 pending");
    EXPECT_EQ(child.status, 255);
}

// A run held where no wait looks at the pipe (inside a display library,
// waiting on a server that has stopped) still ends half a second after the
// request, with status 255. The child says every 10 ms how long it has lived
// since the request, on its own clock: a loaded machine can only make its
// last word earlier, never later.
TEST_F(ReadInputTest, ARequestNoWaitSeesEndsTheRunHalfASecondLater) {
    const Outcome child = RunInChild(-1, [] {
        CatchInterrupts();
        const auto request = std::chrono::steady_clock::now();
        raise(SIGINT);
        for (;;) {
            const auto lived = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - request);
            char line[32];
            const int n =
                std::snprintf(line, sizeof line, "%lld\n", static_cast<long long>(lived.count()));
            if (write(STDOUT_FILENO, line, static_cast<std::size_t>(n)) != n) std::abort();
            usleep(10'000);
        }
    });
    EXPECT_EQ(child.status, 255);
    ASSERT_FALSE(child.out.empty());
    const std::size_t last = child.out.rfind('\n', child.out.size() - 2);
    const long long lived_ms =
        std::stoll(child.out.substr(last == std::string::npos ? 0 : last + 1));
    EXPECT_LT(lived_ms, 700) << "still running " << lived_ms << " ms after the request";
}

TEST(RuntimeErrorText, GivesTheLowEightBitsInDecimalAndTheLocationInTwoHexHalves) {
    const struct {
        int error;
        std::uint32_t location;
        const char* expected;
    } cases[] = {
        {21, 0x00001234, "Runtime error 021 at 0000:1234.\r\n"},
        {6, 0xABCDEF09, "Runtime error 006 at ABCD:EF09.\r\n"},
        {181, 0x000A0010, "Runtime error 181 at 000A:0010.\r\n"},
        {255, 0xFFFFFFFF, "Runtime error 255 at FFFF:FFFF.\r\n"},
        {256 + 9, 0, "Runtime error 009 at 0000:0000.\r\n"},
        {1000, 0x00100000, "Runtime error 232 at 0010:0000.\r\n"},
    };
    for (const auto& c : cases) {
        char text[RuntimeErrorTextSize];
        const std::size_t length = FormatRuntimeError(text, c.error, c.location);
        EXPECT_EQ(std::string(text, length), c.expected);
    }
}

void SomeErrorTest() {}

TEST(RuntimeErrorReport, FollowsPendingOutputAndEndsWithTheLowEightBits) {
    const Outcome child = RunInChild(-1, [] {
        std::printf("pending");
        RuntimeError(256 + EISDIR, reinterpret_cast<std::uintptr_t>(&SomeErrorTest));
    });
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        child.out, m, std::regex("pendingRuntime error 021 at ([0-9A-F]{4}):([0-9A-F]{4})\\.\r\n")))
        << child.out;
    EXPECT_EQ(child.status, EISDIR);

    // The location is an offset into this executable, not an absolute address.
    const unsigned long location = std::stoul(m[1].str() + m[2].str(), nullptr, 16);
    struct stat exe {};
    ASSERT_EQ(stat("/proc/self/exe", &exe), 0);
    EXPECT_GT(location, 0u);
    EXPECT_LT(location, static_cast<unsigned long>(exe.st_size));
}

}  // namespace

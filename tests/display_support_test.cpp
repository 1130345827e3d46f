// SPDX-License-Identifier: MIT
// The test support that end-to-end tests stand on: child processes, private
// X servers and screen capture. A fault here would make those tests pass or
// fail for the wrong reason.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/screen_capture.h"
#include "tests/support/xvfb.h"

namespace {

using namespace std::chrono_literals;

// Runs `script` as the argument of `/bin/sh -c`, with an environment that has no variables set or
// removed. The request comes back by value, so a test can still change its environment, directory
// or input before running it.
ProcessRequest Shell(const std::string& script) {
    ProcessRequest request;
    request.argv = {"/bin/sh", "-c", script};
    request.env = EnvironmentWith({});
    return request;
}

TEST(ProcessTest, PassesInputAndCapturesOutputAndStatus) {
    // The script reads only "hello" and leaves "rest" behind, which must not upset the run. Its
    // \r\n must arrive unchanged, and the two streams must stay apart.
    const ProcessResult r =
        RunProcess(Shell("read line; printf 'got %s\\r\\n' \"$line\"; echo oops >&2; exit 3"),
                   "hello\nrest\n", 5s);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "got hello\r\n");
    EXPECT_EQ(r.err, "oops\n");
    EXPECT_FALSE(r.timed_out);
}

TEST(ProcessTest, EnvironmentAndDirectoryAreTheOnesGiven) {
    setenv("PROCESS_TEST_GONE", "still here", 1);
    // `${NAME-unset}` gives "unset" only when the variable is absent, not when it is empty, so
    // this tells removal from blanking.
    ProcessRequest request = Shell("printf '%s|%s|' \"$A\" \"${PROCESS_TEST_GONE-unset}\"; pwd");
    request.env = EnvironmentWith({{"A", "set"}}, {"PROCESS_TEST_GONE"});
    request.cwd = "/tmp";
    EXPECT_EQ(RunProcess(request, "", 5s).out, "set|unset|/tmp\n");
    unsetenv("PROCESS_TEST_GONE");
}

TEST(ProcessTest, GivenInputDescriptorShowsWhatWasLeftUnread) {
    const InputPipe input("abc\n");
    ProcessRequest request = Shell("exit 0");
    request.stdin_fd = input.read_end();
    EXPECT_EQ(RunProcess(request, "", 5s).code, 0);
    EXPECT_EQ(input.Unread(), "abc\n");
}

// A function child gets its input, writes to both streams, and its status.
TEST(ProcessTest, FunctionChildCapturesBothStreamsAndItsStatus) {
    const InputPipe input("in");
    const ProcessResult r = RunFunction(
        [] {
            char c[2];
            if (read(STDIN_FILENO, c, 2) != 2) _exit(9);
            std::printf("out %c%c", c[0], c[1]);  // flushed when the function returns
            std::fputs("err", stderr);
            // The input "in" makes c[0] 'i', so the child leaves here. std::exit flushes stdio
            // first; _exit could lose the "out in" still in the buffer.
            if (c[0] == 'i') std::exit(4);
        },
        input.read_end(), 5s);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "out in");
    EXPECT_EQ(r.err, "err");
    // Without a given input it finds the end at once: it keeps no write end.
    const ProcessResult empty = RunFunction(
        [] {
            char c;
            // read gives 0 at the end of input. Had the child kept a write end of its own pipe,
            // the read would block until the time limit and `out` would be empty.
            std::printf("%zd", read(STDIN_FILENO, &c, 1));
        },
        -1, 5s);
    EXPECT_EQ(empty.out, "0");
    EXPECT_EQ(empty.code, 0);
    EXPECT_TRUE(RunFunction([] { pause(); }, -1, 200ms).timed_out);
}

TEST(ProcessTest, TimeoutKillsTheChild) {
    // `exec` puts sleep in the shell's place, so the kill reaches sleep itself and no grandchild
    // stays behind holding the output pipes.
    const ProcessResult r = RunProcess(Shell("exec sleep 30"), "", 200ms);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_LT(r.elapsed, 10s);
}

TEST(ProcessTest, ReportsTheSignalThatEndedIt) {
    const ProcessResult r = RunProcess(Shell("kill -TERM $$"), "", 5s);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGTERM);
}

TEST(ProcessTest, MissingExecutableIsAnErrorNotAChild) {
    ProcessRequest request;
    request.argv = {"/nonexistent/program"};
    Child child(request);
    EXPECT_FALSE(child.started());
    EXPECT_NE(child.error().find("No such file"), std::string::npos) << child.error();
}

TEST(ProcessTest, InteractiveChildAndWritesAfterItEnded) {
    Child child(Shell("read a; echo \"1 $a\"; read b; echo \"2 $b\""));
    ASSERT_TRUE(child.started());
    EXPECT_TRUE(child.WriteInput("x\n"));
    // No race here: the shell cannot end before its second `read` gets a line, which is written
    // only below.
    EXPECT_TRUE(child.Running());
    EXPECT_TRUE(child.WriteInput("y\n"));
    const ProcessResult r = child.Wait(5s);
    EXPECT_EQ(r.out, "1 x\n2 y\n");
    EXPECT_FALSE(child.Running());
    EXPECT_FALSE(child.WriteInput("too late\n"));  // and no SIGPIPE ends the test
}

TEST(ProcessTest, CpuTicksAndStateOfASleepingChild) {
    Child child(Shell("exec sleep 30"));
    ASSERT_TRUE(child.started());
    // The child needs a moment to start and fall asleep, so its state is polled every 2 ms, for
    // about a second at most.
    for (int i = 0; i < 500 && ProcessState(child.pid()) != 'S'; ++i) usleep(2000);
    EXPECT_EQ(ProcessState(child.pid()), 'S');
    EXPECT_GE(CpuTicks(child.pid()), 0);
    EXPECT_EQ(CpuTicks(-1), -1);
}

TEST(XvfbTest, TwoServersAtOnceCaptureTheirOwnSizesAndEndByPid) {
    // Declared outside the block so that the pid outlives both servers and can be probed once
    // their destructors have run.
    pid_t first_pid;
    {
        Xvfb a(640, 480);
        Xvfb b(320, 200);
        ASSERT_TRUE(a.started()) << a.error();
        ASSERT_TRUE(b.started()) << b.error();
        EXPECT_NE(a.number(), b.number());
        EXPECT_EQ(a.display(), ":" + std::to_string(a.number()));
        first_pid = a.pid();

        ScreenImage image;
        std::string error;
        ASSERT_TRUE(CaptureScreen(b.display(), image, error)) << error;
        EXPECT_EQ(image.width, 320);
        EXPECT_EQ(image.height, 200);
        EXPECT_EQ(image.pixels.size(), 320u * 200u);
        // The same `image` is used again, so the second capture must replace the 320 wide one in
        // full.
        ASSERT_TRUE(CaptureScreen(a.display(), image, error)) << error;
        EXPECT_EQ(image.width, 640);
    }
    // Signal 0 sends nothing and only asks whether the pid exists. A zombie still counts as
    // existing, so a server that was killed but not waited for fails here.
    EXPECT_NE(kill(first_pid, 0), 0);  // reaped: no such process any more
}

TEST(XvfbTest, CaptureOfAnAbsentDisplayFails) {
    ScreenImage image;
    std::string error;
    EXPECT_FALSE(CaptureScreen(":4999", image, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace

// SPDX-License-Identifier: MIT
// The program itself under a private X server, run as a child process: what
// it writes on standard output and the status it ends with, for the ways its
// input can go.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <iterator>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/silent_socket.h"
#include "tests/support/weston.h"
#include "tests/support/x_window.h"
#include "tests/support/xvfb.h"

namespace {

using namespace std::chrono_literals;

const std::string ProgramPath = MORPH_EXECUTABLE;
// The program looks for its driver file in its current directory.
const std::string ProgramDir = MORPH_EXECUTABLE_DIR;
const auto Timeout = 60s;
// However the display fails, the run ends within this.
const auto EndLimit = 1s;

// System calls that wait on descriptors.
constexpr long WaitCalls[] = {
    SYS_ppoll, SYS_pselect6, SYS_epoll_pwait,
#ifdef SYS_poll
    SYS_poll,  SYS_select,   SYS_epoll_wait,
#endif
};

// True once the child has its interrupt handler and sleeps in a wait for
// input; false if that has not happened within the timeout.
bool WaitingForInput(pid_t pid, std::chrono::milliseconds timeout = Timeout) {
    const std::string proc = "/proc/" + std::to_string(pid);
    for (auto until = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
        std::ifstream status(proc + "/status");
        bool catches_interrupts = false;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) == 0) {
                catches_interrupts = (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
            }
        }
        long call = -1;
        std::ifstream(proc + "/syscall") >> call;
        const bool polling =
            std::find(std::begin(WaitCalls), std::end(WaitCalls), call) != std::end(WaitCalls);
        const char state = ProcessState(pid);
        if (state == '?' || state == 'Z') return false;  // it has ended
        if (catches_interrupts && polling && state == 'S') return true;
    }
    return false;
}

// True once the program shows its window on `display` and sleeps in the wait
// after frame 1 (detection and the first paint poll too, so the window must
// be up, and the wait must last).
bool InTheFirstWait(pid_t pid, const std::string& display) {
    if (!AwaitWindow(display, "morph", 60000) || !WaitingForInput(pid)) return false;
    std::this_thread::sleep_for(100ms);
    return WaitingForInput(pid);
}

// Ctrl-C sent to the program's process group 0, 3, ... 57 ms after it is
// started: every run ends as an interrupt, with nothing on standard output
// (and, with `quiet`, nothing on standard error either).
void ExpectCtrlCAtEveryMomentOfTheStartEndsWith255(const ProcessRequest& request, bool quiet) {
    for (int run = 0; run < 20; ++run) {
        const auto delay = std::chrono::milliseconds(run * 3);
        SCOPED_TRACE("Ctrl-C after " + std::to_string(delay.count()) + " ms");
        ProcessStart start;
        start.own_process_group = true;
        start.blocked_signals = {SIGINT};
        Child child(request, start);
        ASSERT_TRUE(child.started()) << child.error();
        std::this_thread::sleep_for(delay);
        child.SignalGroup(SIGINT);
        const ProcessResult r = child.Wait(Timeout);
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.code, 255) << r.err;
        EXPECT_EQ(r.out, "");
        if (quiet) {
            EXPECT_EQ(r.err, "");
        }
    }
}

class Program : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new Xvfb(640, 480); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server->started()) << server->error(); }

    static ProcessRequest Request(int input = -1, std::vector<std::string> argv = {ProgramPath}) {
        return {.argv = std::move(argv),
                .cwd = ProgramDir,
                .env = EnvironmentWith({{"DISPLAY", server->display()}}, {"WAYLAND_DISPLAY"}),
                .stdin_fd = input,
                .inherit_fds = {}};
    }

    static Xvfb* server;
};

Xvfb* Program::server = nullptr;

TEST_F(Program, EndsWithStatusZeroAndWritesNothingWhenEveryWaitEnds) {
    const struct {
        const char* name;
        std::string input;
    } cases[] = {
        {"empty input", ""},
        {"seven CR LF lines", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n"},
        {"three lines, then the end", "1\r\n2\r\n3\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = RunProcess(Request(), c.input, Timeout);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "");
    }
}

// Six lines bring it to the last frame's wait, where it stays until the
// seventh comes.
TEST_F(Program, WaitsForTheSeventhLineBeforeItEnds) {
    Child child(Request());
    ASSERT_TRUE(child.started()) << child.error();
    ASSERT_TRUE(child.WriteInput("1\n2\n3\n4\n5\n6\n"));
    ASSERT_TRUE(WaitingForInput(child.pid()));
    EXPECT_TRUE(child.Running());
    ASSERT_TRUE(child.WriteInput("7\n"));
    const ProcessResult r = child.Wait(Timeout);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(Program, ReportsAFailedReadOfItsInputAndEndsWithItsErrorNumber) {
    const UnreadableInputs unreadable;
    const struct {
        const char* name;
        int input;
        const char* number;
        int code;
    } cases[] = {
        {"a directory", unreadable.directory, "021", 21},
        {"opened write-only", unreadable.write_only, "009", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = RunProcess(Request(c.input), "", Timeout);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(std::regex_match(r.out, std::regex(std::string("Runtime error ") + c.number +
                                                       " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
            << r.out;
    }
}

// Started with no standard input at all: the first descriptor the program
// opens must not take its place (it would then wait on that one for good);
// reading reports the bad descriptor instead.
TEST_F(Program, ReportsAMissingInputAsABadDescriptor) {
    const ProcessResult r =
        RunProcess(Request(-1, {"/bin/sh", "-c", "exec \"$0\" <&-", ProgramPath}), "", Timeout);
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.code, 9);
    EXPECT_TRUE(
        std::regex_match(r.out, std::regex("Runtime error 009 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
        << r.out;
}

// A report to an output that nobody reads any more must not end the run by
// SIGPIPE: the status is still the error number's.
TEST_F(Program, KeepsItsStatusWhenItsOutputIsClosed) {
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    close(output[0]);
    const UnreadableInputs unreadable;
    ProcessRequest request =
        Request(unreadable.directory,
                {"/bin/sh", "-c", "exec \"$0\" >&" + std::to_string(output[1]), ProgramPath});
    request.inherit_fds = {output[1]};
    const ProcessResult r = RunProcess(request, "", Timeout);
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.code, 21);
    close(output[1]);
}

// Ctrl-C, and the end requests a closed terminal or a shutdown sends: each
// ends the run through the normal exit, so a console gets its keyboard and
// video mode back.
TEST_F(Program, EndsWithStatus255AndWritesNothingOnAnInterruptRequest) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Child child(Request());
        ASSERT_TRUE(child.started()) << child.error();
        ASSERT_TRUE(WaitingForInput(child.pid()));
        child.Signal(sig);
        const ProcessResult r = child.Wait(Timeout);
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.code, 255);
        EXPECT_EQ(r.out, "");
    }
}

// Ctrl-C from the terminal reaches the whole process group, at whatever
// moment: during the display's start as well as in a wait. A request that
// comes before the program's own code runs is held back (blocked) until the
// program takes it, as the kernel holds it back while the loader runs.
TEST_F(Program, EndsWithStatus255OnCtrlCAtAnyMomentOfItsStart) {
    ExpectCtrlCAtEveryMomentOfTheStartEndsWith255(Request(), false);
}

// A display that accepts the connection and then says nothing more holds
// the start until the silence limit; Ctrl-C meanwhile still ends the run as
// an interrupt, at once, not as a failed start.
TEST_F(Program, EndsWithStatus255OnCtrlCWhileTheDisplayHangsItsStart) {
    std::unique_ptr<SilentSocket> display;
    int number = 7100;
    for (; number < 7200; ++number) {
        display = std::make_unique<SilentSocket>("@/tmp/.X11-unix/X" + std::to_string(number),
                                                 XSetupAccepted());
        if (display->bound()) break;
    }
    ASSERT_TRUE(display->bound());
    ProcessRequest request = Request();
    request.env = EnvironmentWith({{"DISPLAY", ":" + std::to_string(number)}}, {"WAYLAND_DISPLAY"});
    ProcessStart start;
    start.own_process_group = true;
    Child child(request, start);
    ASSERT_TRUE(child.started()) << child.error();
    std::this_thread::sleep_for(300ms);
    child.SignalGroup(SIGINT);
    const ProcessResult r = child.Wait(Timeout);
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.code, 255) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_LT(r.elapsed, EndLimit);
}

// Runs `program` through a shell that applies `redirections` (closing
// standard descriptors), where possible in a mount namespace without /dev,
// as in a minimal container: no /dev/null to fill the gaps with.
std::vector<std::string> WithoutDev(const std::string& redirections) {
    static const bool can_hide = [] {
        ProcessRequest probe;
        probe.argv = {"unshare", "-m", "sh", "-c", "mount -t tmpfs none /dev"};
        probe.env = EnvironmentWith({});
        const ProcessResult r = RunProcess(probe, "", Timeout);
        return r.exited && r.code == 0;
    }();
    const std::string script = (can_hide ? "mount -t tmpfs none /dev && " : "") +
                               std::string("exec \"$0\" ") + redirections;
    std::vector<std::string> argv = {"/bin/sh", "-c", script, ProgramPath};
    if (can_hide) argv.insert(argv.begin(), {"unshare", "-m"});
    return argv;
}

// What the descriptor is: "socket:[...]", "pipe:[...]", a path; empty when closed.
std::string FdTarget(pid_t pid, int fd) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(
        "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
    return error ? "" : target.string();
}

// Closed standard descriptors stay unusable for the program's own files and
// the display's: a closed input reports a bad descriptor, a closed output
// is never the display connection or the interrupt pipe.
TEST_F(Program, KeepsItsOwnDescriptorsOffClosedStandardOnes) {
    const struct {
        const char* redirections;
        const char* input;
        int code;
        bool report;
    } cases[] = {
        {"<&-", "", 9, true},
        {">&- 2>&-", "1\n2\n3\n4\n5\n6\n7\n", 0, false},
        {"<&- >&- 2>&-", "", 9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirections);
        const ProcessResult r =
            RunProcess(Request(-1, WithoutDev(c.redirections)), c.input, Timeout);
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.report) {
            EXPECT_TRUE(std::regex_match(
                r.out, std::regex("Runtime error 009 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
                << r.out;
        }
    }

    // While it waits with its outputs closed: neither is a socket, and
    // neither is one end of a pipe whose other end it holds too.
    Child child(Request(-1, WithoutDev(">&- 2>&-")));
    ASSERT_TRUE(child.started()) << child.error();
    ASSERT_TRUE(WaitingForInput(child.pid()));
    std::vector<std::string> all(256);
    for (int fd = 0; fd < 256; ++fd) all[static_cast<std::size_t>(fd)] = FdTarget(child.pid(), fd);
    for (const int fd : {1, 2}) {
        SCOPED_TRACE("descriptor " + std::to_string(fd));
        EXPECT_EQ(all[static_cast<std::size_t>(fd)].rfind("socket:", 0), std::string::npos);
        if (all[static_cast<std::size_t>(fd)].rfind("pipe:", 0) == 0) {
            EXPECT_EQ(std::count(all.begin(), all.end(), all[static_cast<std::size_t>(fd)]), 1);
        }
    }
    child.CloseInput();
    const ProcessResult r = child.Wait(Timeout);
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.code, 0);
}

// Libdbus, which the display library loads, starts dbus-launch from PATH when
// it finds no session bus; the program starts no other program.
TEST_F(Program, StartsNoOtherProgram) {
    const ScratchDir scratch("program_display_test");
    const std::filesystem::path& dir = scratch.path();
    ASSERT_FALSE(dir.empty());
    const std::filesystem::path mark = dir / "ran";
    std::filesystem::create_directory(dir / "bin");
    std::filesystem::create_directory(dir / "run", dir);
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    {
        std::ofstream fake(dir / "bin" / "dbus-launch");
        fake << "#!/bin/sh\necho \"$0 $*\" >> " << mark.string() << "\nexit 1\n";
    }
    std::filesystem::permissions(dir / "bin" / "dbus-launch", std::filesystem::perms::owner_all);
    ProcessRequest request = Request();
    request.env = EnvironmentWith({{"DISPLAY", server->display()},
                                   {"PATH", (dir / "bin").string() + ":/usr/bin:/bin"},
                                   {"XDG_RUNTIME_DIR", (dir / "run").string()}},
                                  {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});
    const ProcessResult r = RunProcess(request, "", Timeout);
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.code, 0) << r.err;
    std::ifstream ran(mark);
    EXPECT_FALSE(ran.is_open()) << std::string(std::istreambuf_iterator<char>(ran), {});
}

// A limit on the address space makes the display's libraries fail, and some
// of them crash (libX11 in its locale set-up): whatever the limit, the run
// ends by an exit, never by a signal. Only the dynamic loader is beyond the
// program: just above the limits it cannot load the libraries with at all
// (status 127), it can die itself setting up their thread-local data, before
// any code of the program runs.
TEST_F(Program, EndsByAnExitUnderAnyMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than the limits";
#else
    bool loader_failed = false;
    for (int mib = 12; mib <= 48; ++mib) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        const ProcessResult r = RunProcess(
            Request(-1, {"prlimit", "--as=" + std::to_string(mib << 20), "--", ProgramPath}), "",
            Timeout);
        const bool loader_death = !r.exited && loader_failed && r.err.empty();
        EXPECT_TRUE(r.exited || loader_death) << "signal " << r.signal << "\n" << r.err;
        loader_failed = r.exited && r.code == 127;
        // Where the start fails, it may fail in the library's own way (an
        // X connection error ends the run at once); the line is never garbled.
        if (!r.out.empty()) {
            EXPECT_EQ(r.out, "BGI Error: Graphics not initialized (use InitGraph)\r\n") << r.err;
        }
    }
#endif
}

// A line that stops mid-way leaves the program in its wait, where the window
// and an interrupt still reach it, never in a read that blocks: also when the
// waits skip ahead over bytes known to be there, whatever their number.
TEST_F(Program, APartLineLeavesItWaitingNotReading) {
    for (const std::size_t bytes : {1, 128, 129, 256, 257, 65536, 65537, 300000}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes");
        Child child(Request());
        ASSERT_TRUE(child.started()) << child.error();
        ASSERT_TRUE(InTheFirstWait(child.pid(), server->display()));
        ASSERT_TRUE(child.WriteInput(std::string(bytes, 'a')));
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(WaitingForInput(child.pid(), 5s)) << "blocked in a read";
        child.CloseInput();
        const ProcessResult r = child.Wait(Timeout);
        EXPECT_EQ(r.code, 0);
    }
}

// Runs of the program each on an X server of its own, which the test then
// kills, stops or acts on from another client during the first wait.
class DisplayFault : public ::testing::Test {
protected:
    // Starts a fresh server and the program on it, its input open and empty;
    // returns once the program sleeps in the first wait.
    void StartWaiting() {
        child_.reset();
        server_ = std::make_unique<Xvfb>(640, 480);
        ASSERT_TRUE(server_->started()) << server_->error();
        ProcessRequest request;
        request.argv = {ProgramPath};
        request.cwd = ProgramDir;
        request.env =
            EnvironmentWith({{"DISPLAY", server_->display()}, {"ASAN_OPTIONS", "detect_leaks=0"}},
                            {"WAYLAND_DISPLAY"});
        child_ = std::make_unique<Child>(request);
        ASSERT_TRUE(child_->started()) << child_->error();
        ASSERT_TRUE(InTheFirstWait(child_->pid(), server_->display()));
    }

    // Waits, at most EndLimit, for the run to end after the fault.
    ProcessResult End() { return child_->Wait(EndLimit); }

    std::unique_ptr<Xvfb> server_;
    std::unique_ptr<Child> child_;
};

// A lost connection ends the run as a hang-up does, with one line saying why;
// Xlib's own handling would end it with status 1, or spin for good in the
// exit hook on the dead connection.
TEST_F(DisplayFault, ALostDisplayEndsTheRunWithStatus255AndOneLine) {
    const struct {
        const char* name;
        std::function<bool(Xvfb&, std::string&)> fault;
    } cases[] = {
        {"the server killed", [](Xvfb& x, std::string&) { return kill(x.pid(), SIGKILL) == 0; }},
        {"the connection closed by another client",
         [](Xvfb& x, std::string& error) { return KillWindowClient(x.display(), "morph", error); }},
        {"the window destroyed by another client",
         [](Xvfb& x, std::string& error) {
             return DestroyWindowTitled(x.display(), "morph", error);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartWaiting();
        std::string error;
        ASSERT_TRUE(c.fault(*server_, error)) << error;
        const ProcessResult r = End();
        EXPECT_FALSE(r.timed_out) << "still running " << EndLimit.count() << " s after the fault";
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.code, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "morph: the display connection was lost\n");
    }
}

// The same the instant the window appears, while the start is still under
// way: the window destroyed, or the connection killed, by another client.
// Every run must end so, not one with a graphics failure or a hang.
TEST(DisplayFaultDuringTheStart, EndsTheRunWithStatus255AndOneLine) {
    Xvfb x(640, 480);
    ASSERT_TRUE(x.started()) << x.error();
    const struct {
        const char* name;
        bool (*fault)(const std::string&, const std::string&, std::string&);
    } cases[] = {
        {"the window destroyed", DestroyWindowTitled},
        {"the connection killed", KillWindowClient},
    };
    for (const auto& c : cases) {
        for (int run = 0; run < 100; ++run) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
            ProcessRequest request;
            request.argv = {ProgramPath};
            request.cwd = ProgramDir;
            request.env =
                EnvironmentWith({{"DISPLAY", x.display()}, {"ASAN_OPTIONS", "detect_leaks=0"}},
                                {"WAYLAND_DISPLAY"});
            Child child(request);
            ASSERT_TRUE(child.started()) << child.error();
            ASSERT_TRUE(AwaitWindow(x.display(), "morph", 60000));
            std::string error;
            ASSERT_TRUE(c.fault(x.display(), "morph", error)) << error;
            const ProcessResult r = child.Wait(EndLimit);
            EXPECT_FALSE(r.timed_out);
            EXPECT_TRUE(r.exited) << "signal " << r.signal;
            EXPECT_EQ(r.code, 255) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "morph: the display connection was lost\n");
        }
    }
}

// The same through Wayland: the compositor killed during the wait.
TEST(WaylandFault, ALostCompositorEndsTheRunWithStatus255AndOneLine) {
    NestedWayland w(640, 480);
    Weston& compositor = w.compositor;
    if (!compositor.installed()) GTEST_SKIP() << "weston is not installed";
    ASSERT_TRUE(compositor.started()) << compositor.error();
    ProcessRequest request;
    request.argv = {ProgramPath};
    request.cwd = ProgramDir;
    request.env = compositor.ClientEnvironment();
    Child child(request);
    ASSERT_TRUE(child.started()) << child.error();
    ASSERT_TRUE(WaitingForInput(child.pid()));
    std::this_thread::sleep_for(500ms);  // past detection and the first frame
    ASSERT_TRUE(WaitingForInput(child.pid()));
    ASSERT_EQ(kill(compositor.pid(), SIGKILL), 0);
    const ProcessResult r = child.Wait(EndLimit);
    EXPECT_FALSE(r.timed_out) << "still running " << EndLimit.count() << " s after the fault";
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.code, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "morph: the display connection was lost\n");
}

// The program on a compositor of its own, which each case kills, stops or
// signals around.
class WaylandRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!w_.compositor.installed()) GTEST_SKIP() << "weston is not installed";
        ASSERT_TRUE(w_.compositor.started()) << w_.compositor.error();
    }

    ProcessRequest Request() const {
        ProcessRequest request;
        request.argv = {ProgramPath};
        request.cwd = ProgramDir;
        request.env = w_.compositor.ClientEnvironment();
        return request;
    }

    NestedWayland w_{640, 480};
};

// Killed while the program connects, lists the globals, waits for its
// window's size or paints the first frame: either the start fails (status 1,
// the line, and a reason that names the display) or the run ends as on a
// lost display; soon, whatever the moment, never by spinning on the socket.
TEST(WaylandFault, ACompositorKilledDuringTheStartEndsItSoon) {
    for (int delay_ms = 5; delay_ms <= 50; delay_ms += 5) {
        SCOPED_TRACE("killed after " + std::to_string(delay_ms) + " ms");
        NestedWayland w(640, 480);
        if (!w.compositor.installed()) GTEST_SKIP() << "weston is not installed";
        ASSERT_TRUE(w.compositor.started()) << w.compositor.error();
        ProcessRequest request;
        request.argv = {ProgramPath};
        request.cwd = ProgramDir;
        request.env = w.compositor.ClientEnvironment();
        Child child(request);
        ASSERT_TRUE(child.started()) << child.error();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ASSERT_EQ(kill(w.compositor.pid(), SIGKILL), 0);
        const ProcessResult r = child.Wait(EndLimit);
        EXPECT_FALSE(r.timed_out) << "still running " << EndLimit.count() << " s after the kill";
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        if (r.code == 1) {
            EXPECT_EQ(r.out, "BGI Error: Graphics not initialized (use InitGraph)\r\n");
            EXPECT_EQ(r.err.rfind("morph: the Wayland display ", 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.code, 255) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "morph: the display connection was lost\n");
        }
    }
}

// Ctrl-C at any moment of the start on Wayland ends the run as an interrupt.
TEST_F(WaylandRun, EndsWithStatus255OnCtrlCAtAnyMomentOfItsStart) {
    ExpectCtrlCAtEveryMomentOfTheStartEndsWith255(Request(), true);
}

// A stopped compositor holds neither an end request in the wait nor one
// while the program paints the next frame for it.
TEST_F(WaylandRun, AStoppedCompositorDoesNotHoldAnInterruptRequest) {
    for (const bool painting : {false, true}) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(strsignal(sig)) +
                         (painting ? " while painting" : " in the wait"));
            Child child(Request());
            ASSERT_TRUE(child.started()) << child.error();
            ASSERT_TRUE(WaitingForInput(child.pid()));
            ASSERT_EQ(kill(w_.compositor.pid(), SIGSTOP), 0);
            if (painting) {
                ASSERT_TRUE(child.WriteInput("\n"));
                std::this_thread::sleep_for(300ms);
            }
            child.Signal(sig);
            const ProcessResult r = child.Wait(EndLimit);
            kill(w_.compositor.pid(), SIGCONT);
            EXPECT_FALSE(r.timed_out) << "still running " << EndLimit.count() << " s after it";
            EXPECT_TRUE(r.exited) << "signal " << r.signal;
            EXPECT_EQ(r.code, 255);
            EXPECT_EQ(r.out, "");
        }
    }
}

// A Wayland socket that takes the connection and never answers, or one
// whose listen queue is full so that the connection is never even taken,
// holds the start for its silence limit; an end request meanwhile ends it at
// once.
TEST(WaylandFault, CtrlCEndsAStartThatASilentCompositorHolds) {
    for (const bool full_queue : {false, true}) {
        SCOPED_TRACE(full_queue ? "listen queue full" : "connection taken, never answered");
        const ScratchDir runtime("program_display_test");
        ASSERT_FALSE(runtime.path().empty());
        SilentSocket socket((runtime.path() / "wayland-0").string());
        ASSERT_TRUE(socket.bound());
        if (full_queue) {
            ASSERT_TRUE(socket.FillListenQueue());
        }
        ProcessRequest request;
        request.argv = {ProgramPath};
        request.cwd = ProgramDir;
        request.env = EnvironmentWith(
            {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", runtime.path().string()}},
            {"DISPLAY", "WAYLAND_SOCKET"});
        ProcessStart start;
        start.own_process_group = true;
        Child child(request, start);
        ASSERT_TRUE(child.started()) << child.error();
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(child.Running()) << "gave up on a silent compositor within 1 s";
        child.SignalGroup(SIGINT);
        const ProcessResult r = child.Wait(EndLimit);
        EXPECT_FALSE(r.timed_out) << "still running " << EndLimit.count() << " s after Ctrl-C";
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.code, 255) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

// A Wayland display named beside a working X display but unusable: the run
// goes on on X11, after one line that says why Wayland was passed over.
TEST_F(Program, SaysWhyItPassesOverAWaylandDisplayAndRunsOnX11) {
    const ScratchDir runtime("program_display_test");
    ASSERT_FALSE(runtime.path().empty());
    const std::string silent = (runtime.path() / "wayland-0").string();
    const SilentSocket socket(silent);
    ASSERT_TRUE(socket.bound());
    const std::string missing = (runtime.path() / "wayland-9").string();
    const struct {
        std::string display;
        std::string why;
    } cases[] = {
        {silent, "did not answer within 5 s"},
        {missing, "cannot be reached: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        ProcessRequest request = Request();
        request.env = EnvironmentWith(
            {{"DISPLAY", server->display()}, {"WAYLAND_DISPLAY", c.display}}, {"WAYLAND_SOCKET"});
        const ProcessResult r = RunProcess(request, "", Timeout);
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "morph: the Wayland display " + c.display + " " + c.why + "; using X11\n");
    }
}

// A server that has stopped answering must not hold an interrupt request,
// whether it comes during the wait or while the program is painting the next
// frame for the stopped server.
TEST_F(DisplayFault, AStoppedDisplayDoesNotHoldAnInterruptRequest) {
    for (const bool painting : {false, true}) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(strsignal(sig)) +
                         (painting ? " while painting" : " in the wait"));
            StartWaiting();
            ASSERT_EQ(kill(server_->pid(), SIGSTOP), 0);
            if (painting) {
                ASSERT_TRUE(child_->WriteInput("\n"));
                std::this_thread::sleep_for(300ms);
            }
            child_->Signal(sig);
            const ProcessResult r = End();
            kill(server_->pid(), SIGCONT);
            EXPECT_FALSE(r.timed_out)
                << "still running " << EndLimit.count() << " s after the signal";
            EXPECT_TRUE(r.exited) << "signal " << r.signal;
            EXPECT_EQ(r.code, 255);
            EXPECT_EQ(r.out, "");
        }
    }
}

// Between the program and a real X server, on a display number of its own:
// passes every byte both ways until told to hold, then passes the server's
// words up to and including the next key press event and holds all that
// follows, as a display that falls silent right after that key.
class HoldingRelay {
public:
    explicit HoldingRelay(int server_number)
        : server_path_("/tmp/.X11-unix/X" + std::to_string(server_number)) {
        for (int n = 7400; n < 7600 && listener_ < 0; ++n) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const AbstractXSocket a(n);
            if (bind(fd, a.address(), a.length) == 0 && listen(fd, 1) == 0) {
                listener_ = fd;
                display_ = ":" + std::to_string(n);
            } else {
                close(fd);
            }
        }
        if (listener_ >= 0 && pipe2(stop_, O_CLOEXEC) == 0)
            relay_ = std::thread([this] { Relay(); });
    }
    ~HoldingRelay() {
        if (relay_.joinable()) {
            [[maybe_unused]] const ssize_t n = write(stop_[1], "x", 1);
            relay_.join();
        }
        for (const int fd : {listener_, stop_[0], stop_[1]}) {
            if (fd >= 0) close(fd);
        }
    }
    bool up() const { return relay_.joinable(); }
    const std::string& display() const { return display_; }
    void HoldAfterTheNextKeyPress() { hold_asked_ = true; }

private:
    // The size of the server's next word at the front of `in` (the set-up
    // answer first, then events, errors and replies), 0 while unknown.
    std::size_t NextSize(const std::string& in) const {
        const auto u16 = [&](std::size_t at) {
            return std::size_t{static_cast<unsigned char>(in[at])} |
                   std::size_t{static_cast<unsigned char>(in[at + 1])} << 8;
        };
        if (!set_up_) return in.size() < 8 ? 0 : 8 + 4 * u16(6);
        if (in.size() < 32) return 0;
        const int type = in[0] & 0x7F;
        const bool long_word = type == 1 || type == 35;  // a reply, a generic event
        return 32 + (long_word ? 4 * (u16(4) | u16(6) << 16) : 0);
    }

    void Relay() {
        pollfd first[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(first, 2, -1) <= 0 || first[1].revents != 0) return;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, server_path_.data(), server_path_.size());
        if (client >= 0 && connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            std::string in;
            bool held = false;
            char buffer[65536];
            for (;;) {
                pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                if (poll(fds, 3, -1) < 0 || fds[2].revents != 0) break;
                if (fds[0].revents != 0) {
                    const ssize_t n = read(client, buffer, sizeof buffer);
                    if (n <= 0 || write(server, buffer, static_cast<std::size_t>(n)) != n) break;
                }
                if (fds[1].revents != 0) {
                    const ssize_t n = read(server, buffer, sizeof buffer);
                    if (n <= 0) break;
                    in.append(buffer, static_cast<std::size_t>(n));
                    for (std::size_t size;
                         !held && (size = NextSize(in)) != 0 && in.size() >= size;) {
                        if (write(client, in.data(), size) != static_cast<ssize_t>(size)) break;
                        held = set_up_ && hold_asked_ && (in[0] & 0x7F) == 2;  // KeyPress
                        set_up_ = true;
                        in.erase(0, size);
                    }
                }
            }
        }
        if (client >= 0) close(client);
        close(server);
    }

    std::string server_path_;
    std::string display_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    bool set_up_ = false;
    std::atomic<bool> hold_asked_{false};
    std::thread relay_;
};

// The keyboard map is read at the first key press, by a library that waits
// for its answers without a limit: a display silent there for the silence
// limit is taken as lost, as one gone, not waited for until the user kills
// the run.
TEST(SilentDisplay, AtTheFirstKeyPressEndsTheRunAsLostAfterTheSilenceLimit) {
    Xvfb x(640, 480);
    ASSERT_TRUE(x.started()) << x.error();
    HoldingRelay relay(x.number());
    ASSERT_TRUE(relay.up());
    ProcessRequest request;
    request.argv = {ProgramPath};
    request.cwd = ProgramDir;
    request.env = EnvironmentWith({{"DISPLAY", relay.display()}}, {"WAYLAND_DISPLAY"});
    Child child(request);
    ASSERT_TRUE(child.started()) << child.error();
    ASSERT_TRUE(InTheFirstWait(child.pid(), x.display()));
    relay.HoldAfterTheNextKeyPress();
    const auto pressed = std::chrono::steady_clock::now();
    std::string error;
    ASSERT_TRUE(PressKey(x.display(), "morph", "Return", false, error)) << error;
    const ProcessResult r = child.Wait(15s);
    const auto took = std::chrono::steady_clock::now() - pressed;
    EXPECT_FALSE(r.timed_out) << "the keymap's wait is not bounded";
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.code, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "morph: the display connection was lost\n");
    EXPECT_GE(took, 5s) << "gave up before the display had been silent for the limit";
    EXPECT_LT(took, 8s);
}

// The display's socket is handed to XCB by a copy onto XCB's descriptor:
// the waiting program then holds that one socket and no other (the copy's
// source, or the socket pair's other end, left open would be a second).
TEST_F(Program, HoldsOneSocketWhileItWaits) {
    Child child(Request());
    ASSERT_TRUE(child.started()) << child.error();
    ASSERT_TRUE(InTheFirstWait(child.pid(), server->display()));
    int sockets = 0;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd")) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(fd.path(), ignored).string().rfind("socket:", 0) == 0) {
            ++sockets;
        }
    }
    EXPECT_EQ(sockets, 1);
    child.CloseInput();
    EXPECT_EQ(child.Wait(Timeout).code, 0);
}

}  // namespace

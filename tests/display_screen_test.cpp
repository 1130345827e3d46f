// SPDX-License-Identifier: MIT
// The real display, end to end: real executables on a private X server, the
// screen read back and compared pixel for pixel with the in-memory screen
// seen through the standard palette, at scale 1 (a 640 x 480 display), scale
// 2 (1280 x 960) and scale 2 centred (1920 x 1080); and the window's part in
// the wait for input.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bench/proxy/delay_proxy.h"
#include "figure/frames.h"
#include "graphics/driver_file.h"
#include "graphics/graph.h"
#include "graphics/testing.h"
#include "tests/display_steps.h"
#include "tests/support/kwin.h"
#include "tests/support/mini_compositor.h"
#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/screen_capture.h"
#include "tests/support/sway.h"
#include "tests/support/weston.h"
#include "tests/support/x_window.h"
#include "tests/support/xvfb.h"

namespace {

// A pseudo-terminal: the program reads `input`; writing to `terminal` is
// typing at it.
struct Terminal {
    Terminal() {
        terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0) {
            input = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
    }
    ~Terminal() {
        if (input >= 0) close(input);
        if (terminal >= 0) close(terminal);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    int terminal = -1;
    int input = -1;
};

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The colour each index should show as: the palette of the driver file the
// program reads, so that the file stays the one place that says it.
std::uint32_t Shown(std::uint8_t index) {
    static const graphics::DriverInfo driver = [] {
        graphics::DriverInfo info{};
        const fs::path file(VGA_DRIVER_FILE);
        if (graphics::LoadDriverFile(file.parent_path().c_str(), file.stem().c_str(), info) != 0) {
            ADD_FAILURE() << "cannot read " << file;
        }
        return info;
    }();
    const graphics::Rgb c = driver.palette[index & 15];
    return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
}

// A slow, sanitized CI machine still shows a frame well within this.
constexpr auto ShowLimit = 20s;

// The in-memory screen as a display of that size should show it: scaled by
// the largest whole factor that fits, centred, black around it (a display
// smaller than the screen shows its middle).
ScreenImage Expected(int width, int height) {
    const ScreenView s = ViewScreen();
    const int scale = std::max(1, std::min(width / s.width, height / s.height));
    const int left = (width - s.width * scale) / 2;
    const int top = (height - s.height * scale) / 2;
    ScreenImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (int y = std::max(0, -top); y < std::min(s.height * scale, height - top); ++y) {
        for (int x = std::max(0, -left); x < std::min(s.width * scale, width - left); ++x) {
            const std::uint8_t index = s.pixels[(y / scale) * s.width + x / scale];
            image.pixels[static_cast<std::size_t>(top + y) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(left + x)] = Shown(index);
        }
    }
    return image;
}

// Empty when equal; otherwise how many pixels differ, where, and the first.
std::string Difference(const ScreenImage& got, const ScreenImage& want) {
    if (got.width != want.width || got.height != want.height) {
        return "screen is " + std::to_string(got.width) + "x" + std::to_string(got.height);
    }
    long count = 0;
    int first_x = -1, first_y = -1, left = got.width, top = got.height, right = -1, bottom = -1;
    for (int y = 0; y < got.height; ++y) {
        for (int x = 0; x < got.width; ++x) {
            if (got.at(x, y) == want.at(x, y)) continue;
            if (count++ == 0) first_x = x, first_y = y;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    if (count == 0) return "";
    std::ostringstream out;
    out << count << " pixels differ within x " << left << ".." << right << ", y " << top << ".."
        << bottom << "; first at (" << first_x << ", " << first_y << "): shows " << std::hex
        << got.at(first_x, first_y) << ", expected " << want.at(first_x, first_y);
    return out.str();
}

// Reads a screen back: false, with the error set, when it cannot.
using Capture = std::function<bool(ScreenImage&, std::string&)>;

// Waits until `capture` shows `want`; the difference left when it does not.
std::string AwaitShown(const Capture& capture, const ScreenImage& want) {
    const auto deadline = std::chrono::steady_clock::now() + ShowLimit;
    std::string last = "nothing captured";
    while (std::chrono::steady_clock::now() < deadline) {
        ScreenImage got;
        std::string error;
        last = capture(got, error) ? Difference(got, want) : error;
        if (last.empty()) return last;
        std::this_thread::sleep_for(20ms);
    }
    return last;
}

Capture OfX(const std::string& display) {
    return [display](ScreenImage& got, std::string& error) {
        return CaptureScreen(display, got, error);
    };
}

// Waits until the X display shows `want`; the difference left when it does not.
std::string AwaitScreen(const std::string& display, const ScreenImage& want) {
    return AwaitShown(OfX(display), want);
}

// What `draw` leaves on a fresh in-memory screen, as the display shows it.
ScreenImage Picture(void (*draw)(int), int n, int width, int height) {
    InitGraphInMemory();
    draw(n);
    ScreenImage image = Expected(width, height);
    CloseGraph();
    return image;
}

ScreenImage StepPicture(int step, int width, int height) {
    return Picture(DrawDisplayStep, step, width, height);
}

ScreenImage FramePicture(int frame, int width, int height) {
    return Picture(RenderFrame, frame, width, height);
}

// A fresh directory holding the driver file, as the build leaves it next to
// the program; removed at the end.
class RunDirectory {
public:
    RunDirectory() { fs::copy_file(VGA_DRIVER_FILE, scratch_ / "VGA.BGI"); }
    std::string path() const { return scratch_.path().string(); }

private:
    ScratchDir scratch_{"display_screen_test"};
};

// `exe` started in `dir` as a client of the X server or the compositor.
ProcessRequest InDirectory(const std::string& exe, const RunDirectory& dir,
                           std::vector<std::string> env) {
    ProcessRequest request;
    request.argv = {exe};
    request.cwd = dir.path();
    request.env = std::move(env);
    return request;
}

ProcessRequest OnDisplay(const std::string& exe, const RunDirectory& dir, const Xvfb& x) {
    return InDirectory(exe, dir, EnvironmentWith({{"DISPLAY", x.display()}}, {"WAYLAND_DISPLAY"}));
}

ProcessRequest OnWayland(const std::string& exe, const RunDirectory& dir, const Weston& w) {
    return InDirectory(exe, dir, w.ClientEnvironment());
}

struct DisplaySize {
    int width;
    int height;
};

void PrintTo(const DisplaySize& size, std::ostream* os) { *os << size.width << "x" << size.height; }

class ShownOnScreen : public testing::TestWithParam<DisplaySize> {
protected:
    int width() const { return GetParam().width; }
    int height() const { return GetParam().height; }
};

// Steps the child through its pictures (`picture(1)` to `picture(count)`),
// each checked on the screen of `display` before the line that moves it on;
// then it must end well and silently.
// `ended`, when given, receives how it ended.
void ExpectPicturesInTurn(Child& child, const Capture& capture, int count,
                          const std::function<ScreenImage(int)>& picture,
                          ProcessResult* ended = nullptr) {
    ASSERT_TRUE(child.started()) << child.error();
    for (int n = 1; n <= count; ++n) {
        ASSERT_EQ(AwaitShown(capture, picture(n)), "") << "picture " << n;
        child.WriteInput("\n");
    }
    const ProcessResult r = child.Wait(ShowLimit);
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    if (ended != nullptr) *ended = r;
}

void ExpectPicturesInTurn(Child& child, const std::string& display, int count,
                          const std::function<ScreenImage(int)>& picture,
                          ProcessResult* ended = nullptr) {
    ExpectPicturesInTurn(child, OfX(display), count, picture, ended);
}

// The layer program's steps 0 to DisplayShowSteps - 1.
void ExpectEveryStepOnScreen(Child& child, const std::string& display, int width, int height) {
    ExpectPicturesInTurn(child, display, DisplayShowSteps,
                         [&](int n) { return StepPicture(n - 1, width, height); });
}

TEST_P(ShownOnScreen, EveryStepOfTheLayerProgramIsTheInMemoryScreen) {
    Xvfb x(width(), height());
    ASSERT_TRUE(x.started()) << x.error();
    RunDirectory dir;
    Child child(OnDisplay(DISPLAY_SHOW, dir, x));
    ExpectEveryStepOnScreen(child, x.display(), width(), height());
}

TEST_P(ShownOnScreen, EveryFrameOfTheProgramIsTheInMemoryRendering) {
    Xvfb x(width(), height());
    ASSERT_TRUE(x.started()) << x.error();
    RunDirectory dir;
    Child child(OnDisplay(MORPH_PROGRAM, dir, x));
    ExpectPicturesInTurn(child, x.display(), FrameCount,
                         [&](int frame) { return FramePicture(frame, width(), height()); });
}

// Scale 1 and 2 filling the display, and scale 2 centred on a wide one.
INSTANTIATE_TEST_SUITE_P(Sizes, ShownOnScreen,
                         testing::Values(DisplaySize{640, 480}, DisplaySize{1280, 960},
                                         DisplaySize{1920, 1080}),
                         [](const testing::TestParamInfo<DisplaySize>& size) {
                             return std::to_string(size.param.width) + "x" +
                                    std::to_string(size.param.height);
                         });

// Each way the X11 back end's pixels reach the server, on a 1920 x 1080
// display (scale 2, centred): over the local socket to a server that offers
// no MIT-SHM (as over ssh: the back end needs none), and over TCP.
struct PixelPath {
    const char* name;
    XServerStart how;
    bool tcp;
};

void PrintTo(const PixelPath& path, std::ostream* os) { *os << path.name; }

class ThroughEachPixelPath : public testing::TestWithParam<PixelPath> {};

TEST_P(ThroughEachPixelPath, EveryFrameOfTheProgramIsTheInMemoryRendering) {
    Xvfb x(1920, 1080, 24, GetParam().how);
    ASSERT_TRUE(x.started()) << x.error();
    RunDirectory dir;
    const std::string display =
        GetParam().tcp ? "127.0.0.1:" + std::to_string(x.number()) : x.display();
    Child child(InDirectory(MORPH_PROGRAM, dir,
                            EnvironmentWith({{"DISPLAY", display}}, {"WAYLAND_DISPLAY"})));
    ExpectPicturesInTurn(child, x.display(), FrameCount,
                         [](int frame) { return FramePicture(frame, 1920, 1080); });
}

INSTANTIATE_TEST_SUITE_P(
    X11, ThroughEachPixelPath,
    testing::Values(PixelPath{"LocalServerWithoutMitShm", {{"-extension", "MIT-SHM"}, ""}, false},
                    PixelPath{"Tcp", {{"-listen", "tcp"}, ""}, true}),
    [](const testing::TestParamInfo<PixelPath>& path) { return path.param.name; });

// The picture travels as what it is, not as pixels: a whole stepped run at
// 1920 x 1080 through a TCP proxy, every frame exact, costs the client far
// less than one frame's pixels (8 MB).
TEST(OverTcpTest, AWholeRunAt1080pSendsAFewKilobytes) {
    Xvfb x(1920, 1080, 24, {{"-listen", "tcp"}, ""});
    ASSERT_TRUE(x.started()) << x.error();
    DelayProxy proxy(6000 + x.number(), 1ms);
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    RunDirectory dir;
    Child child(
        InDirectory(MORPH_PROGRAM, dir,
                    EnvironmentWith({{"DISPLAY", proxy.x_display()}}, {"WAYLAND_DISPLAY"})));
    ExpectPicturesInTurn(child, x.display(), FrameCount,
                         [](int frame) { return FramePicture(frame, 1920, 1080); });
    EXPECT_LE(proxy.ClientBytes(), 256 * 1024);
}

// A window manager on the display, from start to the end of the test: a
// program and its arguments, with a home of its own (i3 then reads its
// default configuration, as for a user who has written none).
class WindowManager {
public:
    WindowManager(const std::string& program, const Xvfb& x)
        : WindowManager(std::vector<std::string>{program}, x) {}
    WindowManager(const std::vector<std::string>& argv, const Xvfb& x)
        : display_(x.display()),
          child_(Request(argv, display_, home_.path().string()), InGroup()) {}
    // What it started goes with it (the session bus of xfwm4 and what that
    // bus started).
    ~WindowManager() { child_.SignalGroup(SIGKILL); }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    // Empty once it manages the display; else what it said.
    std::string Up() {
        for (int i = 0; i < 2000 && child_.Running(); ++i) {
            if (WindowManagerRuns(display_)) return "";
            std::this_thread::sleep_for(10ms);
        }
        const ProcessResult r = child_.Wait(1s);
        return "did not start: status " + std::to_string(r.code) + ", " + r.err;
    }
    Child& child() { return child_; }

private:
    static ProcessRequest Request(const std::vector<std::string>& argv, const std::string& display,
                                  const std::string& home) {
        ProcessRequest request;
        request.argv = argv;
        // No accessibility bus: one more daemon per run, of no use here.
        request.env = EnvironmentWith({{"DISPLAY", display}, {"HOME", home}, {"NO_AT_BRIDGE", "1"}},
                                      {"WAYLAND_DISPLAY", "XDG_CONFIG_HOME"});
        return request;
    }
    static ProcessStart InGroup() {
        ProcessStart start;
        start.own_process_group = true;
        return start;
    }
    ScratchDir home_{"window_manager_home"};
    std::string display_;
    Child child_;
};

// With openbox the window is made full screen the EWMH way, as its client
// (on its task list, under its focus rules); twm knows no full screen and
// would frame the window, so it must place itself, override-redirect:
// either way the picture fills the screen exactly, centred, with no frame.
struct RunningManager {
    const char* name;
    const char* standing;  // as ManagerStanding says it
};

void PrintTo(const RunningManager& m, std::ostream* os) { *os << m.name; }

class UnderAWindowManager : public testing::TestWithParam<RunningManager> {};

TEST_P(UnderAWindowManager, EveryFrameOfTheProgramIsTheInMemoryRendering) {
    Xvfb x(1920, 1080);
    ASSERT_TRUE(x.started()) << x.error();
    WindowManager manager(GetParam().name, x);
    ASSERT_EQ(manager.Up(), "") << GetParam().name;
    RunDirectory dir;
    Child child(OnDisplay(MORPH_PROGRAM, dir, x));
    ASSERT_TRUE(child.started()) << child.error();
    ASSERT_EQ(AwaitScreen(x.display(), FramePicture(1, 1920, 1080)), "");
    EXPECT_EQ(ManagerStanding(x.display(), "morph"), GetParam().standing);
    ExpectPicturesInTurn(child, x.display(), FrameCount,
                         [](int frame) { return FramePicture(frame, 1920, 1080); });
}

INSTANTIATE_TEST_SUITE_P(X11, UnderAWindowManager,
                         testing::Values(RunningManager{"openbox", "client"},
                                         RunningManager{"twm", "override-redirect"}),
                         [](const testing::TestParamInfo<RunningManager>& wm) {
                             return std::string(wm.param.name);
                         });

// The window manager leaves mid-run: the window it gave back keeps the
// whole screen and the picture stays exact.
TEST(WindowManagerTest, OpenboxLeavingMidRunLeavesThePictureExact) {
    Xvfb x(1920, 1080);
    ASSERT_TRUE(x.started()) << x.error();
    WindowManager manager("openbox", x);
    ASSERT_EQ(manager.Up(), "") << "openbox";
    RunDirectory dir;
    Child child(OnDisplay(MORPH_PROGRAM, dir, x));
    ASSERT_EQ(AwaitScreen(x.display(), FramePicture(1, 1920, 1080)), "");
    ProcessRequest leave;
    leave.argv = {"openbox", "--exit"};
    leave.env = EnvironmentWith({{"DISPLAY", x.display()}}, {"WAYLAND_DISPLAY"});
    ASSERT_EQ(RunProcess(leave, "", ShowLimit).code, 0);
    EXPECT_TRUE(manager.child().Wait(ShowLimit).exited);
    ExpectPicturesInTurn(child, x.display(), FrameCount,
                         [](int frame) { return FramePicture(frame, 1920, 1080); });
}

// A window manager that starts after the window is shown, or replaces the
// one that showed it. It takes the keyboard and puts its panels (i3bar)
// over windows that placed themselves: the window must become its
// full-screen client, so that keys typed at the screen reach it and every
// frame shows exact and uncovered.
struct Arrival {
    const char* name;
    std::vector<std::string> before;  // the manager at the start; empty: none
    std::vector<std::string> later;   // the one that comes after frame 1
};

void PrintTo(const Arrival& a, std::ostream* os) { *os << a.name; }

class ManagerArrivesTest : public testing::TestWithParam<Arrival> {};

TEST_P(ManagerArrivesTest, KeysInTheWindowWorkAndEveryFrameIsExactAndUncovered) {
    Xvfb x(640, 480);
    ASSERT_TRUE(x.started()) << x.error();
    std::unique_ptr<WindowManager> first;
    if (!GetParam().before.empty()) {
        first = std::make_unique<WindowManager>(GetParam().before, x);
        ASSERT_EQ(first->Up(), "");
    }
    const Terminal tty;
    ASSERT_GE(tty.input, 0);
    RunDirectory dir;
    ProcessRequest request = OnDisplay(MORPH_PROGRAM, dir, x);
    request.stdin_fd = tty.input;
    Child child(request);
    ASSERT_TRUE(child.started()) << child.error();
    ASSERT_EQ(AwaitScreen(x.display(), FramePicture(1, 640, 480)), "");

    WindowManager later(GetParam().later, x);
    if (first) {
        EXPECT_TRUE(first->child().Wait(ShowLimit).exited) << "the first manager stays";
    }
    ASSERT_EQ(later.Up(), "");
    ASSERT_TRUE(AwaitFocus(x.display(), "morph", 10000)) << "the window never has the keyboard";
    std::string error;
    for (int frame = 1; frame < FrameCount; ++frame) {
        ASSERT_EQ(AwaitScreen(x.display(), FramePicture(frame, 640, 480)), "") << "frame " << frame;
        ASSERT_TRUE(TypeKeyAtFocus(x.display(), "Return", false, error)) << error;
    }
    ASSERT_EQ(AwaitScreen(x.display(), FramePicture(FrameCount, 640, 480)), "");
    // Panels started with the manager (i3bar) have come by now, and stay below.
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(AwaitScreen(x.display(), FramePicture(FrameCount, 640, 480)), "");
    ASSERT_TRUE(TypeKeyAtFocus(x.display(), "c", true, error)) << error;
    const ProcessResult r = child.Wait(ShowLimit);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 255);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    X11, ManagerArrivesTest,
    testing::Values(Arrival{"OpenboxStartedLater", {}, {"openbox"}},
                    Arrival{"I3StartedLater", {}, {"i3"}},
                    // Compositing: what the screen shows is the manager's copy.
                    Arrival{"Xfwm4CompositingStartedLater",
                            {},
                            {"dbus-run-session", "xfwm4", "--compositor=on"}},
                    Arrival{"OpenboxReplaced", {"openbox"}, {"openbox", "--replace"}},
                    Arrival{"I3Replaced", {"i3"}, {"i3", "--replace"}}),
    [](const testing::TestParamInfo<Arrival>& a) { return std::string(a.param.name); });

// Two monitors side by side on a real server's RandR (Xorg's dummy card, a
// 3200 x 1080 screen): 1920 x 1080 at the left and 1280 x 1024 beside it,
// either of them the primary. The picture is exact and centred on the
// primary alone, the rest of the screen untouched: without a window
// manager, also when the monitors are split while it runs, and under
// openbox.
struct MonitorCase {
    const char* name;
    const char* manager;  // null: none
    bool primary_right;
    bool split_while_running;
};

void PrintTo(const MonitorCase& m, std::ostream* os) { *os << m.name; }

class TwoMonitorsTest : public testing::TestWithParam<MonitorCase> {};

// `inner` pasted at (left, top) into a black screen of the given size.
ScreenImage Within(const ScreenImage& inner, int width, int height, int left, int top) {
    ScreenImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < inner.height; ++y) {
        std::copy_n(inner.pixels.begin() + static_cast<std::ptrdiff_t>(y) * inner.width,
                    inner.width,
                    image.pixels.begin() + static_cast<std::ptrdiff_t>(top + y) * width + left);
    }
    return image;
}

TEST_P(TwoMonitorsTest, ThePictureIsExactAndCentredOnThePrimaryOnly) {
    if (geteuid() != 0) GTEST_SKIP() << "Xorg with the dummy driver starts only as root";
    Xvfb x(3200, 1080, 24, {{}, "", true});
    if (!x.started() && x.error().find("Cannot open virtual console") != std::string::npos) {
        GTEST_SKIP() << "Xorg needs a virtual console, and this machine has none";
    }
    ASSERT_TRUE(x.started()) << x.error();
    const auto split = [&] {
        const bool right = GetParam().primary_right;
        for (const std::vector<std::string>& monitor :
             {std::vector<std::string>{right ? "LEFT" : "*LEFT", "1920/508x1080/286+0+0", "DUMMY0"},
              std::vector<std::string>{right ? "*RIGHT" : "RIGHT", "1280/338x1024/271+1920+0",
                                       "none"}}) {
            ProcessRequest set;
            set.argv = {"xrandr", "-display", x.display(), "--setmonitor"};
            set.argv.insert(set.argv.end(), monitor.begin(), monitor.end());
            set.env = EnvironmentWith({}, {"DISPLAY", "WAYLAND_DISPLAY"});
            const ProcessResult r = RunProcess(set, "", ShowLimit);
            ASSERT_EQ(r.code, 0) << r.err;
        }
    };
    if (!GetParam().split_while_running) split();
    std::unique_ptr<WindowManager> manager;
    if (GetParam().manager != nullptr) {
        manager = std::make_unique<WindowManager>(GetParam().manager, x);
        ASSERT_EQ(manager->Up(), "");
    }
    RunDirectory dir;
    Child child(OnDisplay(MORPH_PROGRAM, dir, x));
    ASSERT_TRUE(child.started()) << child.error();
    if (GetParam().split_while_running) {
        ASSERT_EQ(AwaitScreen(x.display(), FramePicture(1, 3200, 1080)), "");
        split();
    }
    ExpectPicturesInTurn(child, x.display(), FrameCount, [](int frame) {
        return GetParam().primary_right
                   ? Within(FramePicture(frame, 1280, 1024), 3200, 1080, 1920, 0)
                   : Within(FramePicture(frame, 1920, 1080), 3200, 1080, 0, 0);
    });
}

INSTANTIATE_TEST_SUITE_P(
    X11, TwoMonitorsTest,
    testing::Values(MonitorCase{"NoManager", nullptr, true, false},
                    MonitorCase{"NoManagerSplitWhileRunning", nullptr, true, true},
                    MonitorCase{"Openbox", "openbox", true, false},
                    MonitorCase{"OpenboxPrimaryLeft", "openbox", false, false}),
    [](const testing::TestParamInfo<MonitorCase>& m) { return std::string(m.param.name); });

// A server without RandR that has XINERAMA (Xephyr, two screens side by
// side as one): the window covers the first screen, 800 x 600, alone.
TEST(XineramaTest, ThePictureIsExactAndCentredOnTheFirstScreenOnly) {
    Xvfb host(1920, 1080);
    ASSERT_TRUE(host.started()) << host.error();
    Xvfb x(800, 600, 24,
           {{"+xinerama", "-extension", "RANDR", "-screen", "640x480"}, host.display()});
    ASSERT_TRUE(x.started()) << x.error();
    RunDirectory dir;
    Child child(OnDisplay(MORPH_PROGRAM, dir, x));
    ExpectPicturesInTurn(child, x.display(), FrameCount, [](int frame) {
        return Within(FramePicture(frame, 800, 600), 1440, 600, 0, 0);
    });
}

// A run that ends the moment its window is mapped (every line already
// waiting), under openbox: the next run, whose window the server gives the
// same id, is shown by openbox, at once, not by the program itself once
// openbox has failed to map it twice (2 s each).
TEST(WindowManagerTest, ARunEndingAtOnceLeavesTheNextOneShown) {
    Xvfb x(640, 480);
    ASSERT_TRUE(x.started()) << x.error();
    WindowManager manager("openbox", x);
    ASSERT_EQ(manager.Up(), "") << "openbox";
    RunDirectory dir;
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        EXPECT_EQ(RunProcess(OnDisplay(MORPH_PROGRAM, dir, x), "\n\n\n\n\n\n\n", ShowLimit).code,
                  0);
        const auto start = std::chrono::steady_clock::now();
        Child child(OnDisplay(MORPH_PROGRAM, dir, x));
        ASSERT_TRUE(child.started()) << child.error();
        ASSERT_EQ(AwaitScreen(x.display(), FramePicture(1, 640, 480)), "");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms)
            << "shown only once openbox's time was up";
        EXPECT_EQ(ManagerStanding(x.display(), "morph"), "client");
        ExpectPicturesInTurn(child, x.display(), FrameCount,
                             [](int frame) { return FramePicture(frame, 640, 480); });
    }
}

// A window manager that never maps the window (openbox loses a map asked
// for while it starts): the program shows it itself, and the run goes on.
TEST(WindowManagerTest, AWindowManagerThatLosesTheWindowStillLetsEveryFrameShow) {
    Xvfb x(640, 480);
    ASSERT_TRUE(x.started()) << x.error();
    const LosingWindowManager manager(x.display());
    ASSERT_TRUE(manager.up());
    RunDirectory dir;
    Child child(OnDisplay(MORPH_PROGRAM, dir, x));
    ExpectPicturesInTurn(child, x.display(), FrameCount,
                         [](int frame) { return FramePicture(frame, 640, 480); });
}

// No window manager, and the screen changes size (an X server in a window
// of another, resized there): the picture follows, rescaled and re-centred.
// Also where a manager was killed and left its mark on the root (i3 does),
// naming a window that has gone: nobody manages the window then either.
class ScreenSizeTest : public testing::TestWithParam<bool> {};

TEST_P(ScreenSizeTest, ThePictureFollowsTheScreenWithoutAWindowManager) {
    Xvfb host(1920, 1080);
    ASSERT_TRUE(host.started()) << host.error();
    Xvfb x(640, 480, 24, {{"-resizeable", "-title", "nested"}, host.display()});
    ASSERT_TRUE(x.started()) << x.error();
    if (GetParam()) {
        WindowManager killed("i3", x);
        ASSERT_EQ(killed.Up(), "");
        // Its mark is set once it has read its configuration.
        std::this_thread::sleep_for(1s);
    }
    RunDirectory dir;
    Child child(OnDisplay(MORPH_PROGRAM, dir, x));
    ASSERT_TRUE(child.started()) << child.error();
    ASSERT_EQ(AwaitScreen(x.display(), FramePicture(1, 640, 480)), "");
    for (const DisplaySize size : {DisplaySize{1280, 960}, DisplaySize{1001, 701}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        std::string error;
        ASSERT_TRUE(ResizeWindow(host.display(), "nested", size.width, size.height, error))
            << error;
        EXPECT_EQ(AwaitScreen(x.display(), FramePicture(1, size.width, size.height)), "");
    }
    ExpectPicturesInTurn(child, x.display(), FrameCount,
                         [](int frame) { return FramePicture(frame, 1001, 701); });
}

INSTANTIATE_TEST_SUITE_P(X11, ScreenSizeTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) {
                             return p.param ? "AfterAManagerKilled" : "NeverAManager";
                         });

// How a screen holds the palette's colours: exactly (colour maps of 8
// significant bits, 8 bits a channel), to the nearest in fewer bits a
// channel (true colour), as their luminance (grey), or as the nearest the
// server has (a fixed colour map).
enum class Holds { Exactly, InBits, AsGrey, AsNearest };

struct Visual {
    const char* name;
    int depth;
    std::vector<std::string> arguments;  // Xvfb's: -cc picks the screen's class
    Holds holds;
    int bits[3];    // for InBits: red, green, blue
    bool full_map;  // another client holds every free cell of the default colour map
};

void PrintTo(const Visual& v, std::ostream* os) { *os << v.name; }

// `rgb` as a screen that holds colours as `v` says reads it back.
std::uint32_t AsHeld(std::uint32_t rgb, const Visual& v, const std::string& display) {
    const std::uint32_t c[3] = {rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF};
    switch (v.holds) {
        case Holds::Exactly:
            return rgb;
        case Holds::InBits: {
            std::uint32_t out = 0;
            for (int i = 0; i < 3; ++i) {
                const std::uint32_t max = (1u << v.bits[i]) - 1u;
                const std::uint32_t stored = (c[i] * max * 2 + 255) / 510;  // the nearest
                out = out << 8 | stored * 255u / max;
            }
            return out;
        }
        case Holds::AsGrey: {
            const std::uint32_t l = (299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000;
            return l << 16 | l << 8 | l;
        }
        case Holds::AsNearest:
            return NearestColour(display, rgb);
    }
    return rgb;
}

class OnEachVisual : public testing::TestWithParam<Visual> {};

TEST_P(OnEachVisual, EveryFrameOfTheProgramIsTheInMemoryRenderingInTheColoursItHolds) {
    const Visual& v = GetParam();
    Xvfb x(640, 480, v.depth, {v.arguments, ""});
    ASSERT_TRUE(x.started()) << x.error();
    std::unique_ptr<FullColourMap> full;
    if (v.full_map) {
        full = std::make_unique<FullColourMap>(x.display());
        ASSERT_GT(full->taken(), 0);
    }
    std::map<std::uint32_t, std::uint32_t> held;
    for (int i = 0; i < 16; ++i) held[Shown(i)] = AsHeld(Shown(i), v, x.display());
    if (v.holds == Holds::Exactly) {
        ASSERT_EQ(held[Shown(2)], 0x00AA00u);
    }
    RunDirectory dir;
    Child child(OnDisplay(MORPH_PROGRAM, dir, x));
    ExpectPicturesInTurn(child, x.display(), FrameCount, [&](int frame) {
        ScreenImage want = FramePicture(frame, 640, 480);
        for (std::uint32_t& pixel : want.pixels) pixel = held[pixel];
        return want;
    });
}

INSTANTIATE_TEST_SUITE_P(
    X11, OnEachVisual,
    testing::Values(Visual{"PseudoColor8", 8, {}, Holds::Exactly, {}, false},
                    Visual{"DirectColor16", 16, {"-cc", "5"}, Holds::Exactly, {}, false},
                    Visual{"DirectColor24", 24, {"-cc", "5"}, Holds::Exactly, {}, false},
                    Visual{"TrueColor8", 8, {"-cc", "4"}, Holds::InBits, {3, 3, 2}, false},
                    Visual{"TrueColor15", 15, {}, Holds::InBits, {5, 5, 5}, false},
                    Visual{"TrueColor16", 16, {}, Holds::InBits, {5, 6, 5}, false},
                    Visual{"TrueColor24", 24, {}, Holds::Exactly, {}, false},
                    Visual{"TrueColor30", 30, {}, Holds::InBits, {10, 10, 10}, false},
                    Visual{"GrayScale8", 8, {"-cc", "1"}, Holds::AsGrey, {}, false},
                    // The default map holds 13 greys, none of the palette's
                    // but black and white: the rest come from a map of our own.
                    Visual{"GrayScale8MapFull", 8, {"-cc", "1"}, Holds::AsGrey, {}, true},
                    Visual{"StaticGray8", 8, {"-cc", "0"}, Holds::AsGrey, {}, false},
                    Visual{"StaticColor8", 8, {"-cc", "2"}, Holds::AsNearest, {}, false}),
    [](const testing::TestParamInfo<Visual>& v) { return std::string(v.param.name); });

// The same through Wayland: a compositor nested in the X server shows the
// program's window full screen, one to one.
TEST(WaylandTest, EveryStepOfTheLayerProgramIsTheInMemoryScreen) {
    NestedWayland w(1280, 960);
    if (!w.compositor.installed()) GTEST_SKIP() << "weston is not installed";
    ASSERT_TRUE(w.compositor.started()) << w.compositor.error();
    RunDirectory dir;
    Child child(OnWayland(DISPLAY_SHOW, dir, w.compositor));
    ExpectEveryStepOnScreen(child, w.x.display(), 1280, 960);
}

// The whole show on Wayland at each output scale, and not a word on standard
// error: at scale n the window's buffer has n device pixels to each logical
// one, and each screen pixel must be one uniform block of them, centred, as
// the compositor shows the buffer without scaling it.
struct OutputScale {
    int scale;
    int width;  // device pixels
    int height;
};

void PrintTo(const OutputScale& o, std::ostream* os) {
    *os << "scale " << o.scale << ", " << o.width << "x" << o.height;
}

class WaylandScaleTest : public testing::TestWithParam<OutputScale> {};

TEST_P(WaylandScaleTest, EveryFrameOfTheProgramIsShownAndNothingIsSaid) {
    const OutputScale& output = GetParam();
    NestedWayland w(output.width, output.height, output.scale);
    if (!w.compositor.installed()) GTEST_SKIP() << "weston is not installed";
    ASSERT_TRUE(w.compositor.started()) << w.compositor.error();
    RunDirectory dir;
    Child child(OnWayland(MORPH_PROGRAM, dir, w.compositor));
    ProcessResult ended;
    ExpectPicturesInTurn(
        child, w.x.display(), FrameCount,
        [&](int frame) { return FramePicture(frame, output.width, output.height); }, &ended);
    EXPECT_EQ(ended.err, "");
}

// Scale 1 filling the output; 2 filling it; 3 on an output whose logical
// size (700 x 500) leaves a margin, so that the picture is centred in
// device pixels, with odd offsets.
INSTANTIATE_TEST_SUITE_P(Scales, WaylandScaleTest,
                         testing::Values(OutputScale{1, 640, 480}, OutputScale{2, 1280, 960},
                                         OutputScale{3, 2100, 1500}),
                         [](const testing::TestParamInfo<OutputScale>& output) {
                             return "Scale" + std::to_string(output.param.scale);
                         });

// A real compositor without the fractional-scale protocol: sway 1.7
// (wlroots) on its headless back end, its output read back with grim, at
// fractional scales and whole ones. Each mode's logical size is whole (grim
// resamples an output whose logical size is not, 853.33 x 480 for 1280 x 720
// at 1.5, blending what it reads).
struct SwayOutput {
    const char* scale;
    int width;  // the mode, in device pixels
    int height;
};

void PrintTo(const SwayOutput& o, std::ostream* os) {
    *os << "scale " << o.scale << ", " << o.width << "x" << o.height;
}

class SwayScaleTest : public testing::TestWithParam<SwayOutput> {};

TEST_P(SwayScaleTest, EveryFrameOfTheProgramIsShownInDevicePixels) {
    const SwayOutput& output = GetParam();
    const Sway sway(output.width, output.height, output.scale);
    if (!sway.installed()) GTEST_SKIP() << sway.error();
    ASSERT_TRUE(sway.started()) << sway.error();
    RunDirectory dir;
    const fs::path program = fs::path(dir.path()) / "morph";
    fs::copy_file(MORPH_PROGRAM, program);
    std::string error;
    ASSERT_TRUE(sway.Share(dir.path(), error)) << error;
    Child child(
        sway.AsClient(InDirectory(program.string(), dir, EnvironmentWith({}, {"DISPLAY"}))));
    const Capture capture = [&sway](ScreenImage& got, std::string& e) {
        return sway.Capture(got, e);
    };
    ProcessResult ended;
    ExpectPicturesInTurn(
        child, capture, FrameCount,
        [&](int frame) { return FramePicture(frame, output.width, output.height); }, &ended);
    EXPECT_EQ(ended.err, "");
}

INSTANTIATE_TEST_SUITE_P(Scales, SwayScaleTest,
                         testing::Values(SwayOutput{"1.25", 1280, 720},
                                         SwayOutput{"1.5", 1920, 1080},
                                         SwayOutput{"1.75", 1792, 1008}, SwayOutput{"1", 640, 480},
                                         SwayOutput{"2", 1280, 960}, SwayOutput{"3", 1920, 1440}),
                         [](const testing::TestParamInfo<SwayOutput>& o) {
                             std::string name = std::string("Scale") + o.param.scale;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// KWin 5.27, which offers fractional-scale-v1, nested in the X server: at
// fractional scales every frame shown whole (it repainted only part of
// what changed through a viewport), and at a whole one.
class KWinScaleTest : public testing::TestWithParam<SwayOutput> {};

TEST_P(KWinScaleTest, EveryFrameOfTheProgramIsShownWhole) {
    const SwayOutput& output = GetParam();
    Xvfb x(output.width, output.height);
    ASSERT_TRUE(x.started()) << x.error();
    const KWin kwin(x, output.width, output.height, output.scale);
    if (!kwin.installed()) GTEST_SKIP() << kwin.error();
    ASSERT_TRUE(kwin.started()) << kwin.error();
    RunDirectory dir;
    Child child(InDirectory(MORPH_PROGRAM, dir, kwin.ClientEnvironment()));
    ExpectPicturesInTurn(child, x.display(), FrameCount, [&](int frame) {
        return FramePicture(frame, output.width, output.height);
    });
}

INSTANTIATE_TEST_SUITE_P(Scales, KWinScaleTest,
                         testing::Values(SwayOutput{"1.25", 1600, 1200},
                                         SwayOutput{"1.5", 1920, 1080}, SwayOutput{"2", 1280, 960}),
                         [](const testing::TestParamInfo<SwayOutput>& o) {
                             std::string name = std::string("Scale") + o.param.scale;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// Which display is used when the environment names more than one: on a
// Wayland session (where DISPLAY names Xwayland too) the Wayland one; with a
// Wayland display that cannot be reached, the X one.
TEST(DisplayOrderTest, BothNamedTheWaylandWindowIsShown) {
    NestedWayland w(640, 480);
    if (!w.compositor.installed()) GTEST_SKIP() << "weston is not installed";
    ASSERT_TRUE(w.compositor.started()) << w.compositor.error();
    Xvfb beside(640, 480);
    ASSERT_TRUE(beside.started()) << beside.error();
    RunDirectory dir;
    ProcessRequest request = OnWayland(MORPH_PROGRAM, dir, w.compositor);
    request.env.push_back("DISPLAY=" + beside.display());
    Child child(request);
    ExpectPicturesInTurn(child, w.x.display(), FrameCount,
                         [](int frame) { return FramePicture(frame, 640, 480); });
    EXPECT_FALSE(AwaitWindow(beside.display(), "morph", 0)) << "a window on the X display too";
}

TEST(DisplayOrderTest, AWaylandDisplayThatCannotBeReachedLeavesItToX) {
    Xvfb x(640, 480);
    ASSERT_TRUE(x.started()) << x.error();
    const ScratchDir runtime("display_order_test");
    RunDirectory dir;
    ProcessRequest request =
        InDirectory(MORPH_PROGRAM, dir,
                    EnvironmentWith({{"DISPLAY", x.display()},
                                     {"WAYLAND_DISPLAY", "wayland-9"},
                                     {"XDG_RUNTIME_DIR", runtime.path().string()}}));
    Child child(request);
    ProcessResult ended;
    ExpectPicturesInTurn(
        child, x.display(), FrameCount, [](int frame) { return FramePicture(frame, 640, 480); },
        &ended);
    EXPECT_EQ(ended.err,
              "morph: the Wayland display wayland-9 cannot be reached: No such file or "
              "directory; using X11\n");
}

// The window's part in the wait on Wayland: the layer program on a 640 x 480
// compositor, showing step 0. Keys reach it through weston's own window on
// the X server, typed there.
class WaylandWindowTest : public testing::Test {
protected:
    void Start(int stdin_fd = -1) {
        if (!w_.compositor.installed()) GTEST_SKIP() << "weston is not installed";
        ASSERT_TRUE(w_.compositor.started()) << w_.compositor.error();
        // Focused before the program shows its window: a focus change on
        // the X server takes weston's keyboard from its clients a moment.
        std::string error;
        ASSERT_TRUE(FocusWindow(w_.x.display(), WestonWindow, error)) << error;
        ProcessRequest request = OnWayland(DISPLAY_SHOW, dir_, w_.compositor);
        request.stdin_fd = stdin_fd;
        child_ = std::make_unique<Child>(request);
        ASSERT_TRUE(child_->started()) << child_->error();
        ASSERT_EQ(AwaitScreen(w_.x.display(), StepPicture(0, 640, 480)), "");
    }

    bool Press(const std::string& key, bool control) {
        std::string error;
        const bool pressed = TypeKey(w_.x.display(), WestonWindow, key, control, error);
        EXPECT_TRUE(pressed) << error;
        return pressed;
    }

    static constexpr const char* WestonWindow = "Weston Compositor - screen0";
    NestedWayland w_{640, 480};
    RunDirectory dir_;
    std::unique_ptr<Child> child_;
};

TEST_F(WaylandWindowTest, WaitingUsesNoCpu) {
    Start();
    if (IsSkipped()) return;
    const long long ticks = CpuTicks(child_->pid());
    const long long switches = ContextSwitches(child_->pid());
    std::this_thread::sleep_for(1500ms);
    ASSERT_GE(ticks, 0);
    EXPECT_LE(CpuTicks(child_->pid()) - ticks, 1) << "CPU ticks used while waiting";
    EXPECT_LE(ContextSwitches(child_->pid()) - switches, 5) << "wake-ups while waiting";
    EXPECT_EQ(ProcessState(child_->pid()), 'S');
    child_->CloseInput();
    EXPECT_EQ(child_->Wait(ShowLimit).code, 0);
}

TEST_F(WaylandWindowTest, CtrlCInTheWindowIsAnInterrupt) {
    Start();
    if (IsSkipped()) return;
    ASSERT_TRUE(Press("c", true));
    const ProcessResult r = child_->Wait(ShowLimit);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(WaylandWindowTest, EnterInTheWindowEndsTheWaitWhenInputIsATerminal) {
    const Terminal tty;
    ASSERT_GE(tty.input, 0);
    Start(tty.input);
    if (!IsSkipped()) {
        ASSERT_TRUE(Press("Return", false));
        EXPECT_EQ(AwaitScreen(w_.x.display(), StepPicture(1, 640, 480)), "");
        ASSERT_TRUE(Press("KP_Enter", false));
        EXPECT_EQ(AwaitScreen(w_.x.display(), StepPicture(2, 640, 480)), "");
        ASSERT_EQ(write(tty.terminal, "\n", 1), 1);  // the terminal's Enter still counts too
        EXPECT_EQ(child_->Wait(ShowLimit).code, 0);
    }
}

TEST_F(WaylandWindowTest, EnterInTheWindowIsIgnoredWhenInputIsNotATerminal) {
    Start();
    if (IsSkipped()) return;
    ASSERT_TRUE(Press("Return", false));
    child_->WriteInput("\n");
    ASSERT_EQ(AwaitScreen(w_.x.display(), StepPicture(1, 640, 480)), "");
    // Had the key counted, the line would have moved the show on to step 2.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(AwaitScreen(w_.x.display(), StepPicture(1, 640, 480)), "");
}

// On a compositor of the tests' own, what weston cannot be made to do: a
// fractional output scale, a window size that is not the output's, a resize,
// a close request. The layer program's buffers are read as it commits them.
class OwnCompositorTest : public testing::Test {
protected:
    void Start(const MiniCompositor::Options& options) {
        ASSERT_FALSE(runtime_.path().empty());
        const std::string path = (runtime_.path() / "wayland-0").string();
        compositor_ = std::make_unique<MiniCompositor>(path, options);
        ASSERT_TRUE(compositor_->started());
        child_ = std::make_unique<Child>(InDirectory(
            DISPLAY_SHOW, dir_,
            EnvironmentWith(
                {{"WAYLAND_DISPLAY", path}, {"XDG_RUNTIME_DIR", runtime_.path().string()}},
                {"DISPLAY", "WAYLAND_SOCKET"})));
        ASSERT_TRUE(child_->started()) << child_->error();
    }

    // Waits until the last buffer committed is `want`; the difference left
    // when it is not.
    std::string AwaitCommitted(const ScreenImage& want) {
        const auto deadline = std::chrono::steady_clock::now() + ShowLimit;
        std::string last = "nothing committed";
        while (std::chrono::steady_clock::now() < deadline) {
            const MiniCompositor::Shown shown = compositor_->Last();
            if (shown.commits > 0) {
                ScreenImage got;
                got.width = shown.width;
                got.height = shown.height;
                got.pixels = shown.pixels;
                last = Difference(got, want);
                if (last.empty()) return last;
            }
            std::this_thread::sleep_for(10ms);
        }
        return last;
    }

    // Waits (up to `limit`) until a configure sent after the one numbered
    // `after` has been acknowledged and committed; what was shown then.
    MiniCompositor::Shown AwaitAnswered(std::uint32_t after,
                                        std::chrono::milliseconds limit = ShowLimit) {
        MiniCompositor::Shown shown;
        for (auto until = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
            shown = compositor_->Last();
            if (shown.configure_serial > after &&
                shown.committed_serial == shown.configure_serial) {
                break;
            }
        }
        return shown;
    }

    const ScratchDir runtime_{"own_compositor"};
    RunDirectory dir_;
    std::unique_ptr<MiniCompositor> compositor_;
    std::unique_ptr<Child> child_;
};

struct OwnOutput {
    const char* what;
    MiniCompositor::Options options;
    int width;  // the buffer the window should commit
    int height;
    int destination_width;  // its viewport's destination (-1: none)
    int destination_height;
    int buffer_scale = 1;
};

// A compositor with the viewporter and xdg-output but no fractional-scale
// protocol (sway 1.7, GNOME 43): one output of this mode and logical size,
// the window configured full screen to the logical size.
MiniCompositor::Options Described(int width, int height, int logical_width, int logical_height) {
    MiniCompositor::Options o;
    o.width = logical_width;
    o.height = logical_height;
    o.output_width = width;
    o.output_height = height;
    o.output_scale = (width + logical_width - 1) / logical_width;  // as wlroots rounds it up
    o.logical_width = logical_width;
    o.logical_height = logical_height;
    return o;
}

// The same output turned by 90 degrees: its mode is still given unturned.
MiniCompositor::Options Turned(int width, int height, int logical_width, int logical_height) {
    MiniCompositor::Options o = Described(height, width, logical_width, logical_height);
    o.output_transform = 1;  // WL_OUTPUT_TRANSFORM_90
    return o;
}

// An output of integer scale that the window is never said to be on.
MiniCompositor::Options NeverEntered(int scale) {
    MiniCompositor::Options o;
    o.output_width = 640 * scale;
    o.output_height = 480 * scale;
    o.output_scale = scale;
    o.enter = false;
    return o;
}

void PrintTo(const OwnOutput& o, std::ostream* os) { *os << o.what; }

class OwnOutputTest : public OwnCompositorTest, public testing::WithParamInterface<OwnOutput> {};

TEST_P(OwnOutputTest, TheBufferHasTheDevicePixelsAndShowsEachStepCentred) {
    const OwnOutput& o = GetParam();
    Start(o.options);
    for (int step = 0; step < 2; ++step) {
        ASSERT_EQ(AwaitCommitted(StepPicture(step, o.width, o.height)), "") << "step " << step;
        child_->WriteInput("\n");
    }
    const MiniCompositor::Shown shown = compositor_->Last();
    // The first commit has the size already: no frame drawn at a guess.
    EXPECT_EQ(shown.first_width, o.width);
    EXPECT_EQ(shown.first_height, o.height);
    EXPECT_EQ(shown.first_buffer_scale, o.buffer_scale);
    EXPECT_EQ(shown.buffer_scale, o.buffer_scale);
    EXPECT_EQ(shown.destination_width, o.destination_width);
    EXPECT_EQ(shown.destination_height, o.destination_height);
    if (o.destination_width > 0) {
        // Through a viewport the whole surface is damaged, step 1 too.
        EXPECT_TRUE(shown.surface_damage.Covers(o.destination_width, o.destination_height) ||
                    shown.buffer_damage.Covers(o.width, o.height));
    }
    EXPECT_EQ(shown.app_id, "morph");
    EXPECT_EQ(shown.title, "morph");
    EXPECT_TRUE(shown.fullscreen);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OwnOutputTest,
    testing::Values(
        // 2.5: a 1600 x 1200 buffer drawn into 640 x 480 logical pixels; the
        // screen in it at scale 2, centred.
        OwnOutput{"FractionalScale", {640, 480, 300}, 1600, 1200, 640, 480},
        OwnOutput{"FractionalScaleOne", {640, 480, 120}, 640, 480, 640, 480},
        // 641 x 1.5 = 961.5: rounded, not cut.
        OwnOutput{"FractionalScaleRounded", {641, 481, 180}, 962, 722, 641, 481},
        // Device pixels from the mode and the logical size: 1.25, 1.5,
        // 1.75 (the screen at 1, centred with odd margins), sway's
        // 1280 x 720 at 1.5 (853 x 480 logical, the ratio not quite 1.5),
        // and 2, shown at buffer scale 2 with no viewport.
        OwnOutput{"Described125", Described(875, 625, 700, 500), 875, 625, 700, 500},
        OwnOutput{"Described150", Described(1050, 750, 700, 500), 1050, 750, 700, 500},
        OwnOutput{"Described175", Described(1225, 875, 700, 500), 1225, 875, 700, 500},
        OwnOutput{"Described150Cut", Described(1280, 720, 853, 480), 1280, 720, 853, 480},
        OwnOutput{"Described200", Described(1400, 1000, 700, 500), 1400, 1000, -1, -1, 2},
        // An output turned on its side: 750 x 1050 device pixels from a 1050 x 750 mode.
        OwnOutput{"Described150Turned", Turned(750, 1050, 500, 700), 750, 1050, 500, 700},
        // Before the surface is said to be on an output: the largest scale.
        OwnOutput{"ScaleBeforeEnteringAnOutput", NeverEntered(2), 1280, 960, -1, -1, 2},
        // A window the compositor does not make full screen.
        OwnOutput{"NotFullScreen", {900, 700, 0}, 900, 700, -1, -1},
        OwnOutput{"SmallerThanTheScreen", {500, 400, 0}, 500, 400, -1, -1},
        // The size left to the program: the mode's.
        OwnOutput{"SizeLeftToTheProgram", {0, 0, 0}, 640, 480, -1, -1}),
    [](const testing::TestParamInfo<OwnOutput>& o) { return o.param.what; });

// The descriptors a process has open.
int OpenDescriptors(pid_t pid) {
    std::error_code error;
    const fs::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", error);
    return error ? -1 : static_cast<int>(std::distance(fds, fs::directory_iterator{}));
}

TEST_F(OwnCompositorTest, AResizedWindowIsPaintedAnewAtItsSizeAndKeepsNoOldBuffer) {
    Start({640, 480, 0});
    ASSERT_EQ(AwaitCommitted(StepPicture(0, 640, 480)), "");
    const int descriptors = OpenDescriptors(child_->pid());
    for (const DisplaySize size : {DisplaySize{1500, 1000}, DisplaySize{800, 600}}) {
        compositor_->Configure(size.width, size.height);
        ASSERT_EQ(AwaitCommitted(StepPicture(0, size.width, size.height)), "");
    }
    EXPECT_EQ(OpenDescriptors(child_->pid()), descriptors);
    child_->WriteInput("\n");
    EXPECT_EQ(AwaitCommitted(StepPicture(1, 800, 600)), "");
}

// The user changes the output's scale (its logical size) and then its mode:
// the window follows each, in device pixels.
TEST_F(OwnCompositorTest, AChangedLogicalSizeOrModeIsFollowed) {
    Start(Described(1050, 750, 700, 500));
    ASSERT_EQ(AwaitCommitted(StepPicture(0, 1050, 750)), "");
    std::uint32_t serial = compositor_->Last().configure_serial;
    compositor_->ChangeOutput(1050, 750, 840, 600);  // 1.5 to 1.25
    MiniCompositor::Shown shown = AwaitAnswered(serial);
    EXPECT_EQ(shown.destination_width, 840);
    EXPECT_EQ(shown.destination_height, 600);
    ASSERT_EQ(AwaitCommitted(StepPicture(0, 1050, 750)), "");
    serial = shown.configure_serial;
    compositor_->ChangeOutput(1960, 1400, 1120, 800);  // a larger mode, at 1.75
    ASSERT_EQ(AwaitCommitted(StepPicture(0, 1960, 1400)), "");
    shown = AwaitAnswered(serial);
    EXPECT_EQ(shown.destination_width, 1120);
    EXPECT_EQ(shown.destination_height, 800);
    child_->WriteInput("\n");
    EXPECT_EQ(AwaitCommitted(StepPicture(1, 1960, 1400)), "");
}

// A configure that changes nothing is still answered: its acknowledgement
// takes effect only with a commit, which the compositor may wait for.
TEST_F(OwnCompositorTest, AConfigureThatChangesNothingIsAnsweredByACommit) {
    Start({640, 480, 0});
    ASSERT_EQ(AwaitCommitted(StepPicture(0, 640, 480)), "");
    const std::uint32_t serial = compositor_->Last().configure_serial;
    compositor_->Configure(640, 480);
    const MiniCompositor::Shown shown = AwaitAnswered(serial, 5s);
    EXPECT_GT(shown.configure_serial, serial);
    EXPECT_EQ(shown.committed_serial, shown.configure_serial);
}

// A compositor that keeps each buffer until the next is committed: the
// window never paints or attaches one it holds.
TEST_F(OwnCompositorTest, ABufferTheCompositorHoldsIsLeftAlone) {
    MiniCompositor::Options options;
    options.hold_buffers = true;
    Start(options);
    for (int step = 0; step < DisplayShowSteps; ++step) {
        ASSERT_EQ(AwaitCommitted(StepPicture(step, 640, 480)), "") << "step " << step;
        child_->WriteInput("\n");
    }
    EXPECT_EQ(child_->Wait(ShowLimit).code, 0);
    EXPECT_EQ(compositor_->Last().faults, "");
}

// Absurd sizes and scales from the compositor: a reason, or a window whose
// buffers are bounded (each side at most 16384, both in a pool whose size
// is an int32); never undefined behaviour.
struct AbsurdOutput {
    const char* what;
    MiniCompositor::Options options;
};

void PrintTo(const AbsurdOutput& o, std::ostream* os) { *os << o.what; }

class AbsurdOutputTest : public OwnCompositorTest,
                         public testing::WithParamInterface<AbsurdOutput> {};

TEST_P(AbsurdOutputTest, GivesAReasonOrABoundedBuffer) {
    Start(GetParam().options);
    MiniCompositor::Shown shown;
    for (auto until = std::chrono::steady_clock::now() + ShowLimit;
         std::chrono::steady_clock::now() < until && child_->Running();
         std::this_thread::sleep_for(10ms)) {
        shown = compositor_->Last();
        if (shown.commits > 0) break;
    }
    child_->CloseInput();
    const ProcessResult r = child_->Wait(ShowLimit);
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    if (shown.commits == 0) {
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err, "") << "no reason given";
        return;
    }
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_LE(shown.width, 16384);
    EXPECT_LE(shown.height, 16384);
    EXPECT_LE(8 * std::int64_t{shown.width} * shown.height, std::int64_t{INT32_MAX});
}

MiniCompositor::Options Absurd(int width, int height, int fraction_120, int output_scale,
                               DisplaySize mode, DisplaySize logical) {
    MiniCompositor::Options o;
    o.width = width;
    o.height = height;
    o.fraction_120 = fraction_120;
    o.output_scale = output_scale;
    o.output_width = mode.width;
    o.output_height = mode.height;
    o.logical_width = logical.width;
    o.logical_height = logical.height;
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, AbsurdOutputTest,
    testing::Values(
        AbsurdOutput{"HugeWindow", Absurd(100000, 100000, 0, 1, {640, 480}, {0, 0})},
        AbsurdOutput{"LargestWindow", Absurd(INT32_MAX, INT32_MAX, 0, 1, {640, 480}, {0, 0})},
        AbsurdOutput{"NegativeWindow", Absurd(-5, -100000, 0, 1, {640, 480}, {0, 0})},
        AbsurdOutput{"HugeOutputScale", Absurd(640, 480, 0, 1 << 30, {640, 480}, {0, 0})},
        AbsurdOutput{"HugeScaleAndWindow", Absurd(100000, 100000, 0, 1 << 30, {640, 480}, {0, 0})},
        AbsurdOutput{"HugeFraction", Absurd(640, 480, 1 << 30, 1, {640, 480}, {0, 0})},
        AbsurdOutput{"TinyFraction", Absurd(640, 480, 1, 1, {640, 480}, {0, 0})},
        AbsurdOutput{"HugeModeTinyLogical", Absurd(640, 480, 0, 1, {INT32_MAX, INT32_MAX}, {1, 1})},
        AbsurdOutput{"NegativeMode", Absurd(640, 480, 0, -3, {-640, -480}, {-1, 7})},
        AbsurdOutput{"UnevenMode", Absurd(100000, 100000, 0, 1, {100000, 3}, {7, 100000})}),
    [](const testing::TestParamInfo<AbsurdOutput>& o) { return o.param.what; });

// A connection made by whoever starts the program, handed over in
// WAYLAND_SOCKET, is the one used.
TEST_F(OwnCompositorTest, AConnectionHandedOverInWaylandSocketIsUsed) {
    const std::string path = (runtime_.path() / "wayland-0").string();
    compositor_ = std::make_unique<MiniCompositor>(path, MiniCompositor::Options{640, 480, 0});
    ASSERT_TRUE(compositor_->started());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ProcessRequest request = InDirectory(
        DISPLAY_SHOW, dir_,
        EnvironmentWith({{"WAYLAND_SOCKET", std::to_string(fd)}}, {"DISPLAY", "WAYLAND_DISPLAY"}));
    request.inherit_fds = {fd};
    child_ = std::make_unique<Child>(request);
    close(fd);
    ASSERT_TRUE(child_->started()) << child_->error();
    ASSERT_EQ(AwaitCommitted(StepPicture(0, 640, 480)), "");
    child_->CloseInput();
    const ProcessResult r = child_->Wait(ShowLimit);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(OwnCompositorTest, ClosingTheWindowIsAnInterrupt) {
    Start({640, 480, 0});
    ASSERT_EQ(AwaitCommitted(StepPicture(0, 640, 480)), "");
    compositor_->Close();
    const ProcessResult r = child_->Wait(ShowLimit);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// One run of the layer program on a 640 x 480 display, showing step 0.
class WindowTest : public testing::Test {
protected:
    void Start(int stdin_fd = -1) {
        ASSERT_TRUE(x_.started()) << x_.error();
        ProcessRequest request = OnDisplay(DISPLAY_SHOW, dir_, x_);
        request.stdin_fd = stdin_fd;
        child_ = std::make_unique<Child>(request);
        ASSERT_TRUE(child_->started()) << child_->error();
        ASSERT_EQ(AwaitScreen(x_.display(), StepPicture(0, 640, 480)), "");
    }

    Xvfb x_{640, 480};
    RunDirectory dir_;
    std::unique_ptr<Child> child_;
};

TEST_F(WindowTest, WaitingUsesNoCpuAndAnExposedWindowIsRepainted) {
    Start();
    // The show is up; the process should now be asleep in its wait.
    const long long ticks = CpuTicks(child_->pid());
    const long long switches = ContextSwitches(child_->pid());
    std::this_thread::sleep_for(1500ms);
    ASSERT_GE(ticks, 0);
    ASSERT_GE(switches, 0);
    EXPECT_LE(CpuTicks(child_->pid()) - ticks, 1) << "CPU ticks used while waiting";
    EXPECT_LE(ContextSwitches(child_->pid()) - switches, 5) << "wake-ups while waiting";
    EXPECT_EQ(ProcessState(child_->pid()), 'S');

    {
        ScreenCover cover(x_.display());
        ASSERT_TRUE(cover.shown());
        ScreenImage white;
        white.width = 640;
        white.height = 480;
        white.pixels.assign(std::size_t{640} * 480, 0xFFFFFF);
        ASSERT_EQ(AwaitScreen(x_.display(), white), "");
    }
    EXPECT_EQ(AwaitScreen(x_.display(), StepPicture(0, 640, 480)), "");
    child_->CloseInput();  // the end of input ends each wait
    EXPECT_EQ(child_->Wait(ShowLimit).code, 0);
}

TEST_F(WindowTest, ClosingTheWindowIsAnInterrupt) {
    Start();
    std::string error;
    ASSERT_TRUE(CloseWindow(x_.display(), "morph", error)) << error;
    const ProcessResult r = child_->Wait(ShowLimit);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 255);
    EXPECT_EQ(r.out, "");
}

TEST_F(WindowTest, CtrlCInTheWindowIsAnInterrupt) {
    Start();
    std::string error;
    ASSERT_TRUE(PressKey(x_.display(), "morph", "c", true, error)) << error;
    const ProcessResult r = child_->Wait(ShowLimit);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 255);
    EXPECT_EQ(r.out, "");
}

// The layout changes after the map was read: Control with the key that
// types "c" now interrupts (Dvorak moves it), and where the layout in force
// has no Latin letters, the key in the place of "c", as desktop shortcuts do.
TEST_F(WindowTest, CtrlCIsAnInterruptInAnyLayout) {
    const int qwerty_c = KeyCodeOf(x_.display(), "c");
    ASSERT_NE(qwerty_c, 0);
    const struct {
        const char* layout;
        const char* variant;
    } cases[] = {{"ru", ""}, {"ru,us", ""}, {"us", "dvorak"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.variant);
        Start();
        std::string error;
        // A key the run ignores (input is no terminal), so that the map is read now.
        ASSERT_TRUE(PressKey(x_.display(), "morph", "Return", false, error)) << error;
        ProcessRequest set;
        set.argv = {"setxkbmap", "-display", x_.display(), "-layout",
                    c.layout,    "-variant", c.variant};
        set.env = EnvironmentWith({}, {"DISPLAY", "WAYLAND_DISPLAY"});
        ASSERT_EQ(RunProcess(set, "", ShowLimit).code, 0);
        const int moved_c = KeyCodeOf(x_.display(), "c");
        if (moved_c != 0 && moved_c != qwerty_c) {
            // Where "c" was, Control does nothing now.
            ASSERT_TRUE(PressKeyCode(x_.display(), "morph", qwerty_c, true, error)) << error;
            std::this_thread::sleep_for(200ms);
            EXPECT_TRUE(child_->Running());
        }
        ASSERT_TRUE(
            PressKeyCode(x_.display(), "morph", moved_c != 0 ? moved_c : qwerty_c, true, error))
            << error;
        const ProcessResult r = child_->Wait(ShowLimit);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 255);
        EXPECT_EQ(r.out, "");
    }
    ProcessRequest reset;
    reset.argv = {"setxkbmap", "-display", x_.display(), "-layout", "us"};
    RunProcess(reset, "", ShowLimit);
}

// With two layouts and the second locked (as a layout switch leaves it),
// Control with the key that types "c" in the second interrupts; the key of
// the first layout's "c" types "j" there and does not. The layout comes in
// the XKB bits of each event's state (13 and 14), not the core ones.
TEST_F(WindowTest, CtrlCFollowsTheLockedLayout) {
    const auto layout = [&](const char* layouts, const char* variants) {
        ProcessRequest set;
        set.argv = {"setxkbmap", "-display", x_.display(), "-layout",
                    layouts,     "-variant", variants};
        set.env = EnvironmentWith({}, {"DISPLAY", "WAYLAND_DISPLAY"});
        return RunProcess(set, "", ShowLimit).code;
    };
    ASSERT_TRUE(x_.started()) << x_.error();
    const int qwerty_c = KeyCodeOf(x_.display(), "c");
    ASSERT_EQ(layout("us", "dvorak"), 0);
    const int dvorak_c = KeyCodeOf(x_.display(), "c");
    ASSERT_NE(dvorak_c, qwerty_c);
    ASSERT_EQ(layout("us,us", ",dvorak"), 0);
    std::string error;
    ASSERT_TRUE(LockGroup(x_.display(), 1, error)) << error;
    Start();
    ASSERT_TRUE(TypeKeyCode(x_.display(), "morph", qwerty_c, true, error)) << error;
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(child_->Running()) << "Control and the key of the first layout's c interrupted";
    ASSERT_TRUE(TypeKeyCode(x_.display(), "morph", dvorak_c, true, error)) << error;
    const ProcessResult r = child_->Wait(ShowLimit);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 255);
}

// A held key repeats as presses without releases between them: one line.
TEST_F(WindowTest, AHeldEnterIsOneLine) {
    const Terminal tty;
    ASSERT_GE(tty.input, 0);
    Start(tty.input);
    const int enter = KeyCodeOf(x_.display(), "Return");
    std::string error;
    ASSERT_TRUE(SendKeyEvents(x_.display(), "morph", {{enter, true, 0}, {enter, true, 0}}, error))
        << error;
    ASSERT_EQ(AwaitScreen(x_.display(), StepPicture(1, 640, 480)), "");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(AwaitScreen(x_.display(), StepPicture(1, 640, 480)), "")
        << "a repeat counted as a line";
    // Released and pressed again, it is a line again.
    ASSERT_TRUE(SendKeyEvents(x_.display(), "morph", {{enter, false, 0}, {enter, true, 0}}, error))
        << error;
    EXPECT_EQ(AwaitScreen(x_.display(), StepPicture(2, 640, 480)), "");
}

// What window managers and task bars read off the window.
TEST_F(WindowTest, TheWindowSaysWhatItIsAndAsksForTheWholeScreen) {
    Start();
    ProcessRequest read;
    read.argv = {"xprop",       "-display",     x_.display(),    "-name",
                 "morph",       "WM_CLASS",     "WM_NAME",       "_NET_WM_NAME",
                 "_NET_WM_PID", "WM_PROTOCOLS", "_NET_WM_STATE", "WM_CLIENT_MACHINE"};
    read.env = EnvironmentWith({}, {"DISPLAY", "WAYLAND_DISPLAY"});
    const ProcessResult r = RunProcess(read, "", ShowLimit);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(r.out,
              "WM_CLASS(STRING) = \"morph\", \"morph\"\n"
              "WM_NAME(STRING) = \"morph\"\n"
              "_NET_WM_NAME(UTF8_STRING) = \"morph\"\n"
              "_NET_WM_PID(CARDINAL) = " +
                  std::to_string(child_->pid()) +
                  "\n"
                  "WM_PROTOCOLS(ATOM): protocols  WM_DELETE_WINDOW\n"
                  "_NET_WM_STATE(ATOM) = _NET_WM_STATE_FULLSCREEN\n"
                  "WM_CLIENT_MACHINE(STRING) = \"" +
                  host + "\"\n")
        << r.err;
    read.argv = {"xprop", "-display", x_.display(), "-name", "morph", "_NET_WM_ICON"};
    const ProcessResult icon = RunProcess(read, "", ShowLimit);
    EXPECT_NE(icon.out.find("Icon (48 x 48)"), std::string::npos) << icon.out << icon.err;
}

TEST_F(WindowTest, EnterInTheWindowEndsTheWaitWhenInputIsATerminal) {
    const Terminal tty;
    ASSERT_GE(tty.input, 0);
    Start(tty.input);
    std::string error;
    ASSERT_TRUE(PressKey(x_.display(), "morph", "Return", false, error)) << error;
    EXPECT_EQ(AwaitScreen(x_.display(), StepPicture(1, 640, 480)), "");
    ASSERT_TRUE(PressKey(x_.display(), "morph", "KP_Enter", false, error)) << error;
    EXPECT_EQ(AwaitScreen(x_.display(), StepPicture(2, 640, 480)), "");
    ASSERT_EQ(write(tty.terminal, "\n", 1), 1);  // the terminal's Enter still counts too
    const ProcessResult r = child_->Wait(ShowLimit);
    EXPECT_EQ(r.code, 0);
}

TEST_F(WindowTest, EnterInTheWindowIsIgnoredWhenInputIsNotATerminal) {
    Start();
    std::string error;
    ASSERT_TRUE(PressKey(x_.display(), "morph", "Return", false, error)) << error;
    child_->WriteInput("\n");
    ASSERT_EQ(AwaitScreen(x_.display(), StepPicture(1, 640, 480)), "");
    // Had the key counted, the line would have moved the show on to step 2.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(AwaitScreen(x_.display(), StepPicture(1, 640, 480)), "");
}

}  // namespace

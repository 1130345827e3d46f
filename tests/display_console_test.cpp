// SPDX-License-Identifier: MIT
// The console back end's parts that need no display card: which mode and
// CRTC it takes, the rectangles the driver is told of, why it finds no card
// in a directory of stand-ins, the switch and stop signals turned into bytes
// on the pipe the wait watches, the device events that tell it the card has
// gone, and the terminal shown, followed through a file that notifies.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/console/card.h"
#include "display/console/terminal.h"
#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using graphics::console::Card;
using graphics::console::FindCard;
using graphics::console::PickMode;

drmModeModeInfo Mode(int width, int height, bool preferred = false) {
    drmModeModeInfo mode{};
    mode.hdisplay = static_cast<std::uint16_t>(width);
    mode.vdisplay = static_cast<std::uint16_t>(height);
    if (preferred) mode.type = DRM_MODE_TYPE_PREFERRED;
    return mode;
}

struct ModeCase {
    const char* what;
    std::vector<drmModeModeInfo> modes;
    bool has_current;
    int expected_width;  // 0: no mode at all
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.what; }

class ModeChoice : public testing::TestWithParam<ModeCase> {};

TEST_P(ModeChoice, TakesPreferredThenCurrentThenFirst) {
    const ModeCase& c = GetParam();
    const drmModeModeInfo current = Mode(1024, 768);
    const drmModeModeInfo* picked = PickMode(c.modes.data(), static_cast<int>(c.modes.size()),
                                             c.has_current ? &current : nullptr);
    if (c.expected_width == 0) {
        EXPECT_EQ(picked, nullptr);
        return;
    }
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(picked->hdisplay, c.expected_width);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModeChoice,
    testing::Values(
        ModeCase{"PreferredNotFirst", {Mode(1920, 1080), Mode(1280, 800, true)}, true, 1280},
        ModeCase{"PreferredWithoutCurrent", {Mode(800, 600), Mode(1920, 1080, true)}, false, 1920},
        ModeCase{"NoPreferredTakesCurrent", {Mode(1920, 1080), Mode(800, 600)}, true, 1024},
        ModeCase{"NeitherTakesFirst", {Mode(1920, 1080), Mode(800, 600)}, false, 1920},
        ModeCase{"NoModes", {}, true, 0}),
    [](const testing::TestParamInfo<ModeCase>& param) { return param.param.what; });

struct CrtcCase {
    const char* what;
    bool has_current;
    graphics::console::EncoderOffer current;
    std::vector<graphics::console::EncoderOffer> encoders;
    std::uint32_t expected;
};

void PrintTo(const CrtcCase& c, std::ostream* os) { *os << c.what; }

class CrtcChoice : public testing::TestWithParam<CrtcCase> {};

// The card's CRTCs are 31, 32 and 33: bit i of an encoder's mask is CRTC i.
TEST_P(CrtcChoice, TheCurrentOneElseTheFirstAnEncoderCanDrive) {
    const CrtcCase& c = GetParam();
    const std::uint32_t crtcs[] = {31, 32, 33};
    EXPECT_EQ(graphics::console::PickCrtc(c.has_current ? &c.current : nullptr, c.encoders.data(),
                                          static_cast<int>(c.encoders.size()), crtcs, 3),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrtcChoice,
    testing::Values(CrtcCase{"CurrentDrivesOne", true, {33, 0b100}, {{33, 0b100}}, 33},
                    CrtcCase{"OnlyTheSecond", false, {}, {{0, 0b010}}, 32},
                    CrtcCase{"CurrentIdleTakesItsMask", true, {0, 0b110}, {{0, 0b110}}, 32},
                    CrtcCase{"SecondEncoderCan", false, {}, {{0, 0}, {0, 0b100}}, 33},
                    CrtcCase{"MaskBeyondTheCrtcs", false, {}, {{0, 0b1000}}, 0},
                    CrtcCase{"NoEncoders", false, {}, {}, 0}),
    [](const testing::TestParamInfo<CrtcCase>& param) { return param.param.what; });

struct ClipCase {
    const char* what;
    std::uint16_t width;
    drmModeClip clip;
    drmModeClip expected;
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.what; }

class DriverClips : public testing::TestWithParam<ClipCase> {};

// Rows are never touched; each starts at x = 0, and runs to the end when
// less than 64 pixels would be left.
TEST_P(DriverClips, StartAtTheRowsStart) {
    const ClipCase& c = GetParam();
    const drmModeClip got = graphics::console::WidenForDriver(c.clip, c.width);
    EXPECT_EQ(got.x1, c.expected.x1);
    EXPECT_EQ(got.x2, c.expected.x2);
    EXPECT_EQ(got.y1, c.clip.y1);
    EXPECT_EQ(got.y2, c.clip.y2);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriverClips,
    testing::Values(
        ClipCase{"AtTheStart", 1280, {0, 5, 128, 9}, {0, 5, 128, 9}},
        ClipCase{"OnePixel", 1280, {193, 0, 194, 1}, {0, 0, 194, 1}},
        ClipCase{"AColumnLeftStays", 1280, {700, 2, 1216, 3}, {0, 2, 1216, 3}},
        ClipCase{"LessThanAColumnLeftIsTheWholeRow", 1366, {10, 7, 1303, 8}, {0, 7, 1366, 8}},
        ClipCase{"ToTheEdge", 1024, {1000, 0, 1024, 1}, {0, 0, 1024, 1}},
        ClipCase{"NarrowerThanAColumn", 40, {3, 0, 5, 1}, {0, 0, 40, 1}}),
    [](const testing::TestParamInfo<ClipCase>& param) { return param.param.what; });

// What FindCard says about a directory, with the card left closed.
std::string ReasonFor(const fs::path& dir) {
    Card card;
    char reason[256];
    if (FindCard(dir.c_str(), card, reason, sizeof reason))
        return "found " + std::string(card.path);
    EXPECT_EQ(card.fd, -1);
    return reason;
}

class CardSearch : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    void File(const std::string& name, mode_t mode = 0644) {
        std::ofstream(dir_ / name) << "not a card";
        fs::permissions(dir_ / name, static_cast<fs::perms>(mode));
    }
    ScratchDir dir_{"display_console_test"};
};

TEST_F(CardSearch, NoCardIsNoDevice) {
    EXPECT_EQ(ReasonFor(dir_ / "missing"), "no DRM device");
    EXPECT_EQ(ReasonFor(dir_.path()), "no DRM device");
    // Render nodes and connector names are no cards.
    File("renderD128");
    File("card");
    File("cardX");
    EXPECT_EQ(ReasonFor(dir_.path()), "no DRM device");
}

TEST_F(CardSearch, FileThatIsNoDisplayCard) {
    File("card0");
    EXPECT_EQ(ReasonFor(dir_.path()), (dir_ / "card0").string() + " has no display outputs");
}

// Run as someone else when the test runs as root, whom no mode bits stop.
TEST_F(CardSearch, PermissionDeniedOutweighsACardWithoutOutputs) {
    File("card0", 0);
    File("card1");
    fs::permissions(dir_.path(), fs::perms(0755));
    const fs::path dir = dir_.path();
    const ProcessResult r = RunFunction(
        [dir] {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
            std::printf("%s", ReasonFor(dir).c_str());
        },
        -1, std::chrono::seconds(10));
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "permission denied on " + (dir_ / "card0").string());
}

// The kernel's device events as they come on the socket, each a header and
// NUL-separated fields; only the card's own removal counts.
struct EventCase {
    const char* what;
    std::vector<std::string> events;
    bool removed;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.what; }

class DeviceEvents : public testing::TestWithParam<EventCase> {};

TEST_P(DeviceEvents, OnlyTheCardsOwnRemovalCounts) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    for (const std::string& event : GetParam().events) {
        const std::string message = event + std::string("\0ACTION=x\0SUBSYSTEM=drm", 23);
        ASSERT_EQ(send(pair[1], message.data(), message.size(), 0),
                  static_cast<ssize_t>(message.size()));
    }
    Card card;
    card.number = 1;
    EXPECT_EQ(graphics::console::CardRemoved(pair[0], card), GetParam().removed);
    char byte;
    EXPECT_EQ(recv(pair[0], &byte, 1, 0), -1) << "every waiting event is read";
    close(pair[0]);
    close(pair[1]);
}

const char* const Card1 = "/devices/pci0000:00/0000:00:02.0/drm/card1";

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceEvents,
    testing::Values(
        EventCase{"None", {}, false}, EventCase{"Removed", {std::string("remove@") + Card1}, true},
        EventCase{"RemovedAmongOthers",
                  {"change@/devices/virtual/tty/tty1", std::string("remove@") + Card1,
                   "add@/devices/virtual/input/input9"},
                  true},
        EventCase{"ChangedNotRemoved", {std::string("change@") + Card1}, false},
        EventCase{"AnotherCard", {"remove@/devices/pci0000:00/0000:00:03.0/drm/card10"}, false},
        EventCase{
            "ItsConnectorOnly", {std::string("remove@") + Card1 + "/card1-Virtual-1"}, false}),
    [](const testing::TestParamInfo<EventCase>& param) { return param.param.what; });

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

int earlier_handler_calls = 0;

// The wait sleeps on the pipe: it must be readable exactly while a request
// waits, and the signals must be the program's own again afterwards.
TEST(RequestSignals, EachSignalIsOneRequestInOrderAndTheOldHandlersComeBack) {
    using graphics::console::NextRequest;
    using graphics::console::Request;
    const int signals[] = {SIGUSR1, SIGUSR2, SIGTSTP};
    struct sigaction earlier {};
    earlier.sa_handler = [](int) { ++earlier_handler_calls; };
    sigemptyset(&earlier.sa_mask);
    struct sigaction before[3]{};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sigaction(signals[i], &earlier, &before[i]), 0);
    earlier_handler_calls = 0;

    ASSERT_TRUE(graphics::console::CatchRequests());
    const int fd = graphics::console::RequestFd();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Readable(fd));
    for (const int sig : {SIGUSR2, SIGUSR1, SIGTSTP, SIGUSR2}) raise(sig);
    EXPECT_TRUE(Readable(fd));
    EXPECT_EQ(NextRequest(), Request::Acquire);
    EXPECT_EQ(NextRequest(), Request::Release);
    EXPECT_EQ(NextRequest(), Request::Stop);
    EXPECT_EQ(NextRequest(), Request::Acquire);
    EXPECT_EQ(NextRequest(), Request::None);
    EXPECT_FALSE(Readable(fd));
    EXPECT_EQ(earlier_handler_calls, 0);

    graphics::console::StopCatchingRequests();
    EXPECT_EQ(graphics::console::RequestFd(), -1);
    EXPECT_EQ(NextRequest(), Request::None);
    for (const int sig : signals) raise(sig);
    EXPECT_EQ(earlier_handler_calls, 3);
    for (int i = 0; i < 3; ++i) sigaction(signals[i], &before[i], nullptr);
}

// A parent that blocked the signals must not hold the user's switch.
TEST(RequestSignals, OneLeftBlockedIsTakenThenBlockedAgainAfter) {
    using graphics::console::Request;
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t before;
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, &before), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved {};
    sigaction(SIGUSR1, &ignore, &saved);

    ASSERT_TRUE(graphics::console::CatchRequests());
    raise(SIGUSR1);
    EXPECT_EQ(graphics::console::NextRequest(), Request::Release);
    graphics::console::StopCatchingRequests();
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGUSR1), 1);

    sigaction(SIGUSR1, &saved, nullptr);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The kernel names the terminal shown in a file that notifies pollers of
// each switch. /proc/sys/kernel/hostname behaves alike (always readable,
// POLLPRI once it changes), and a test can change it in a namespace of its
// own: the stand-in, with the names it is set to.
TEST(ShownTerminal, WakesOnlyOnAChangeAndReadsTheNumberEachTime) {
    const ProcessResult r = RunFunction(
        [] {
            if (unshare(CLONE_NEWUTS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0) {
                std::printf("skip: no namespace of its own for the host name");
                return;
            }
            const auto name = [](const char* text) {
                return sethostname(text, std::strlen(text)) == 0;
            };
            if (!name("tty1")) _exit(3);
            graphics::console::ShownTerminal shown;
            if (!shown.Open("/proc/sys/kernel/hostname")) _exit(4);
            const int set = epoll_create1(EPOLL_CLOEXEC);
            if (!shown.WatchIn(set)) _exit(5);
            epoll_event event{};
            const auto woken = [&] { return epoll_wait(set, &event, 1, 0); };
            std::printf("%d %d", shown.Read(), shown.Read());
            std::printf(" %d", woken());
            for (const char* text : {"tty2", "tty12", "tty1", "ttyS0", "", "tty", "vt3"}) {
                if (!name(text)) _exit(6);
                const int wakes = woken();
                std::printf(" %s:%d:%d:%d", text, wakes, shown.Read(), woken());
            }
            close(set);
        },
        -1, std::chrono::seconds(10));
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.code, 0) << r.err;
    if (r.out.rfind("skip:", 0) == 0) GTEST_SKIP() << r.out;
    // Each change wakes the set once; after it is read, the set sleeps
    // again. Names that are no virtual terminal read as 0.
    EXPECT_EQ(r.out,
              "1 1 0 tty2:1:2:0 tty12:1:12:0 tty1:1:1:0 ttyS0:1:0:0 :1:0:0 tty:1:0:0 vt3:1:0:0");
}

}  // namespace

// SPDX-License-Identifier: MIT
// The console back end's parts that need no display card: which mode it
// takes, why it finds no card in a directory of stand-ins, and the switch
// and stop signals turned into bytes on the pipe the wait watches, and the
// device events that tell it the card has gone.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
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

}  // namespace

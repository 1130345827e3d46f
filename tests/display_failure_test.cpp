// SPDX-License-Identifier: MIT
// When graphics cannot be started: no display, a display that never answers,
// no driver file, a bad one. Each time the layer program (InitGraph, then
// SetColor) must print the one line, end with status 1, end soon, and leave
// its standard input unread.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_compositor.h"
#include "tests/support/fake_x_server.h"
#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/silent_socket.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string NotInitialized = "BGI Error: Graphics not initialized (use InitGraph)\r\n";
const std::string Input = "line\n";

// Failing must not take long, even on a slow, sanitized machine; a display
// that hangs would take forever.
constexpr auto Soon = 5s;

class FailureTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }

    void WriteDriverFile(const std::string& bytes) {
        std::ofstream(dir_ / "VGA.BGI", std::ios::binary) << bytes;
    }
    void CopyDriverFile() { fs::copy_file(VGA_DRIVER_FILE, dir_ / "VGA.BGI"); }

    // Runs the layer program in the directory with a line waiting on its
    // input, and checks how it failed and what it said on standard error.
    // `silence`: how long the display is silent before the start gives up.
    // `inherit`: descriptors the program keeps, at their numbers.
    void ExpectNotInitialized(const std::vector<std::string>& env, const std::string& why,
                              std::chrono::milliseconds silence = 0ms,
                              const std::vector<int>& inherit = {}) {
        const InputPipe input(Input);
        ProcessRequest request;
        request.argv = {DISPLAY_SHOW};
        request.cwd = dir_.string();
        request.env = env;
        request.stdin_fd = input.read_end();
        request.inherit_fds = inherit;
        const ProcessResult r = RunProcess(request, "", 30s);
        EXPECT_FALSE(r.timed_out);
        EXPECT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.out, NotInitialized);
        EXPECT_EQ(r.err, "morph: " + why + "\n");
        EXPECT_LT(r.elapsed, silence + Soon);
        EXPECT_GE(r.elapsed, silence) << "gave up before the display had been silent that long";
        EXPECT_EQ(input.Unread(), Input) << "input was read";
    }

    std::vector<std::string> OnX(const Xvfb& x) {
        return EnvironmentWith({{"DISPLAY", x.display()}}, {"WAYLAND_DISPLAY"});
    }

    ScratchDir scratch_{"display_failure_test"};
    const fs::path& dir_ = scratch_.path();
    std::vector<std::shared_ptr<void>> keep_;  // what a case's environment points at
};

// The X server's answer to a connection set-up that refuses it, and a
// Wayland event.
const std::string XRefusal("\0\x16\x0b\0\0\0\x06\0Authorization required\0\0", 32);
const std::string WaylandReply("\x02\0\0\0\0\0\x0c\0", 8);

// A display gets this long to say a word while an answer is awaited.
constexpr auto WaylandSilence = 5000ms;
constexpr auto XSilence = 5000ms;
const std::string XSilent = "did not answer within 5 s";

struct UnusableDisplay {
    const char* what;
    // Sets up what the environment points at; returns the environment and
    // the reason expected on standard error.
    std::function<std::pair<std::vector<std::string>, std::string>(
        const fs::path& dir, std::vector<std::shared_ptr<void>>& keep)>
        make;
    std::chrono::milliseconds silence = 0ms;  // before the start gives up
};

void PrintTo(const UnusableDisplay& display, std::ostream* os) { *os << display.what; }

class DisplayFailure : public FailureTest, public testing::WithParamInterface<UnusableDisplay> {};

TEST_P(DisplayFailure, IsNotUsed) {
    CopyDriverFile();
    auto [env, why] = GetParam().make(dir_, keep_);
    ASSERT_FALSE(env.empty()) << why;
    ExpectNotInitialized(env, why, GetParam().silence);
}

std::vector<std::string> XEnv(const std::string& display) {
    return EnvironmentWith({{"DISPLAY", display}}, {"WAYLAND_DISPLAY"});
}

std::vector<std::string> WaylandEnv(const std::string& display) {
    return EnvironmentWith({{"WAYLAND_DISPLAY", display}}, {"DISPLAY"});
}

// A silent X display on a free number, answering the set-up with `reply`
// (when given), else saying nothing: `why` follows "the X display :N ". The
// abstract socket is tried first; a free number is found by binding.
std::pair<std::vector<std::string>, std::string> SilentX(std::vector<std::shared_ptr<void>>& keep,
                                                         const std::string& reply,
                                                         const std::string& why) {
    for (int number = 7000; number < 7100; ++number) {
        auto s =
            std::make_shared<SilentSocket>("@/tmp/.X11-unix/X" + std::to_string(number), reply);
        if (!s->bound()) continue;
        keep.push_back(s);
        const std::string display = ":" + std::to_string(number);
        return {XEnv(display), "the X display " + display + " " + why};
    }
    return {{}, "no free display number"};
}

// A loopback TCP port for display number n is 6000 + n. The port is held
// for the whole case, listening or not: a port given back could be taken by
// a case running beside it.
std::pair<std::vector<std::string>, std::string> TcpX(std::vector<std::shared_ptr<void>>& keep,
                                                      bool listening) {
    for (int number = 1000; number < 1100; ++number) {
        auto s = std::make_shared<SilentSocket>(6000 + number, listening);
        if (!s->bound()) continue;
        keep.push_back(s);
        const std::string display = "127.0.0.1:" + std::to_string(number);
        return {XEnv(display),
                "the X display " + display +
                    (listening ? " " + XSilent : " cannot be reached: Connection refused")};
    }
    return {{}, "no free port"};
}

// An X display's abstract socket that takes no more connections: nobody
// accepts, and its queue is full of connections of ours.
class FullSocket {
public:
    explicit FullSocket(int number) : socket_(number) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(listener_, socket_.address(), socket_.length) != 0 || listen(listener_, 0) != 0) {
            return;
        }
        while (queued_.size() < 64) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (connect(fd, socket_.address(), socket_.length) != 0) {
                full_ = errno == EAGAIN;
                close(fd);
                break;
            }
            queued_.push_back(fd);
        }
    }
    ~FullSocket() {
        for (const int fd : queued_) close(fd);
        if (listener_ >= 0) close(listener_);
    }
    bool full() const { return full_; }
    const std::string& path() const { return socket_.path; }

private:
    AbstractXSocket socket_;
    int listener_ = -1;
    std::vector<int> queued_;
    bool full_ = false;
};

std::pair<std::vector<std::string>, std::string> FullX(std::vector<std::shared_ptr<void>>& keep) {
    for (int number = 7100; number < 7200; ++number) {
        auto s = std::make_shared<FullSocket>(number);
        if (!s->full()) continue;
        keep.push_back(s);
        const std::string display = ":" + std::to_string(number);
        return {XEnv(display), "the X display " + display + " cannot be reached: @" + s->path() +
                                   " took no connection in 5 s: its queue is full"};
    }
    return {{}, "no free display number"};
}

// A Wayland socket file whose compositor has gone: nothing listens on it.
std::pair<std::vector<std::string>, std::string> DeadWayland(const fs::path& dir) {
    const std::string path = (dir / "wayland-0").string();
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (!bound) return {{}, "cannot bind " + path};
    return {WaylandEnv(path),
            "the Wayland display " + path + " cannot be reached: Connection refused"};
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisplayFailure,
    testing::Values(
        // Machines that run the tests have no display card (/dev/dri).
        UnusableDisplay{"NoDisplay",
                        [](const fs::path&, auto&) {
                            return std::pair{
                                EnvironmentWith({}, {"DISPLAY", "WAYLAND_DISPLAY"}),
                                std::string("no display: neither DISPLAY nor WAYLAND_DISPLAY is "
                                            "set, and no console can be opened: no DRM device")};
                        }},
        // Display numbers this high are free: nothing answers, nothing listens.
        UnusableDisplay{"UnreachableXDisplay",
                        [](const fs::path&, auto&) {
                            return std::pair{XEnv(":6999"),
                                             std::string("the X display :6999 cannot be reached: "
                                                         "No such file or directory")};
                        }},
        UnusableDisplay{"XDisplayThatNeverAnswers",
                        [](const fs::path&, auto& keep) { return SilentX(keep, "", XSilent); },
                        XSilence},
        // It accepts the connection, then says nothing more: the start is
        // bounded all the same.
        UnusableDisplay{
            "XDisplayThatFallsSilentAfterTheSetUp",
            [](const fs::path&, auto& keep) { return SilentX(keep, XSetupAccepted(), XSilent); },
            XSilence},
        UnusableDisplay{"XDisplayThatRefusesTheConnection",
                        [](const fs::path&, auto& keep) {
                            return SilentX(keep, XRefusal,
                                           "refused the connection: Authorization required");
                        }},
        // It is there, so the reason is its own, not the socket path's
        // "No such file or directory".
        UnusableDisplay{"XDisplayWhoseQueueIsFull",
                        [](const fs::path&, auto& keep) { return FullX(keep); }, XSilence},
        UnusableDisplay{"XDisplayNameWithoutANumber",
                        [](const fs::path&, auto&) {
                            return std::pair{XEnv("localhost"),
                                             std::string("the X display localhost cannot be "
                                                         "reached: not a display name")};
                        }},
        UnusableDisplay{"TcpXDisplayThatNeverAnswers",
                        [](const fs::path&, auto& keep) { return TcpX(keep, true); }, XSilence},
        UnusableDisplay{"TcpXDisplayNobodyListensTo",
                        [](const fs::path&, auto& keep) { return TcpX(keep, false); }},
        UnusableDisplay{"UnreachableWaylandDisplay",
                        [](const fs::path& dir, auto&) {
                            const std::string path = (dir / "wayland-9").string();
                            return std::pair{WaylandEnv(path),
                                             "the Wayland display " + path +
                                                 " cannot be reached: No such file or directory"};
                        }},
        // A socket file whose compositor has gone: nothing listens.
        UnusableDisplay{"WaylandDisplayNobodyListensTo",
                        [](const fs::path& dir, auto&) { return DeadWayland(dir); }},
        // Compositors without what a window of ours needs.
        UnusableDisplay{"WaylandCompositorWithoutShell",
                        [](const fs::path& dir, auto& keep) {
                            const std::string path = (dir / "wayland-0").string();
                            keep.push_back(std::make_shared<FakeCompositor>(
                                path, std::vector<const wl_interface*>{&wl_compositor_interface,
                                                                       &wl_shm_interface}));
                            return std::pair{WaylandEnv(path),
                                             "the Wayland display " + path +
                                                 " offers no xdg_wm_base, which a window needs"};
                        }},
        UnusableDisplay{"WaylandCompositorWithoutSharedMemory",
                        [](const fs::path& dir, auto& keep) {
                            const std::string path = (dir / "wayland-0").string();
                            keep.push_back(std::make_shared<FakeCompositor>(
                                path, std::vector<const wl_interface*>{&wl_compositor_interface}));
                            return std::pair{WaylandEnv(path),
                                             "the Wayland display " + path +
                                                 " offers no wl_shm, which a window needs"};
                        }},
        UnusableDisplay{"WaylandDisplayWithoutRuntimeDirectory",
                        [](const fs::path&, auto&) {
                            return std::pair{
                                EnvironmentWith({{"WAYLAND_DISPLAY", "wayland-0"}},
                                                {"DISPLAY", "XDG_RUNTIME_DIR"}),
                                std::string("the Wayland display wayland-0 cannot be reached: "
                                            "XDG_RUNTIME_DIR is not set")};
                        }},
        UnusableDisplay{"WaylandDisplayThatNeverAnswers",
                        [](const fs::path& dir, auto& keep) {
                            const std::string path = (dir / "wayland-0").string();
                            keep.push_back(std::make_shared<SilentSocket>(path));
                            return std::pair{WaylandEnv(path), "the Wayland display " + path +
                                                                   " did not answer within 5 s"};
                        },
                        WaylandSilence},
        UnusableDisplay{"WaylandDisplayThatFallsSilentAfterTheProbe",
                        [](const fs::path& dir, auto& keep) {
                            const std::string path = (dir / "wayland-0").string();
                            keep.push_back(std::make_shared<SilentSocket>(path, WaylandReply));
                            return std::pair{WaylandEnv(path), "the Wayland display " + path +
                                                                   " did not answer within 5 s"};
                        },
                        WaylandSilence},
        // Its listen queue full: the connection itself is never taken.
        UnusableDisplay{"WaylandDisplayWhoseListenQueueIsFull",
                        [](const fs::path& dir, auto& keep) {
                            const std::string path = (dir / "wayland-0").string();
                            auto socket = std::make_shared<SilentSocket>(path);
                            if (!socket->FillListenQueue()) {
                                return std::pair{std::vector<std::string>{},
                                                 std::string("cannot fill the listen queue")};
                            }
                            keep.push_back(socket);
                            return std::pair{WaylandEnv(path), "the Wayland display " + path +
                                                                   " did not answer within 5 s"};
                        },
                        WaylandSilence},
        // Each display named is tried, in order, and each is named.
        UnusableDisplay{"BothDisplaysUnreachable",
                        [](const fs::path& dir, auto&) {
                            const std::string path = (dir / "wayland-9").string();
                            return std::pair{
                                EnvironmentWith({{"WAYLAND_DISPLAY", path}, {"DISPLAY", ":6999"}},
                                                {"WAYLAND_SOCKET"}),
                                "the Wayland display " + path +
                                    " cannot be reached: No such file or directory; the X display "
                                    ":6999 cannot be reached: No such file or directory"};
                        }},
        // A name is quoted cut to 255 characters, its kind included, so
        // that the cause after it still fits, for both displays on the line.
        UnusableDisplay{"BothDisplaysNamedAtLength",
                        [](const fs::path& dir, auto&) {
                            const std::string path = (dir / std::string(300, 'w')).string();
                            const std::string number = ":" + std::string(3000, '9');
                            return std::pair{
                                EnvironmentWith({{"WAYLAND_DISPLAY", path}, {"DISPLAY", number}},
                                                {"WAYLAND_SOCKET"}),
                                "the " + ("Wayland display " + path).substr(0, 255) +
                                    " cannot be reached: its socket's path is too long; the " +
                                    ("X display " + number).substr(0, 255) +
                                    " cannot be reached: not a display name"};
                        }},
        // The reason is one line of text whatever the environment holds: a
        // control character (a line end, an escape sequence) is shown as '?'.
        UnusableDisplay{"XDisplayNameWithControlCharacters",
                        [](const fs::path&, auto&) {
                            return std::pair{XEnv(":0\n\x1b[2J\x7f"),
                                             std::string("the X display :0??[2J? cannot be "
                                                         "reached: not a display name")};
                        }}),
    [](const testing::TestParamInfo<UnusableDisplay>& param) { return param.param.what; });

// A set-up answer that accepts the connection with one field changed: a
// 16-bit one at `offset` (set-up answers are in the client's byte order,
// little-endian here), or a byte.
std::string Accepted(std::size_t offset, unsigned value, bool byte = false) {
    std::string answer = XSetupAccepted();
    answer[offset] = static_cast<char>(value & 0xFF);
    if (!byte) answer[offset + 1] = static_cast<char>(value >> 8);
    return answer;
}

// A refusal: status 0 with its reason, or status 2 (more authentication
// wanted) with its reason as the whole of its data.
std::string Refused(int status, const std::string& reason, int reason_length = -1) {
    std::string padded = reason;
    padded.resize((reason.size() + 3) / 4 * 4, '\0');
    std::string answer(8, '\0');
    answer[0] = static_cast<char>(status);
    if (status == 0) {
        answer[1] = static_cast<char>(reason_length < 0 ? reason.size() : reason_length);
        answer[2] = 11;
    }
    answer[6] = static_cast<char>(padded.size() / 4);
    return answer + padded;
}

struct SetUpCase {
    const char* what;
    std::string answer;
    FakeXServer::After after;
    int code;
    std::string why;  // after "the X display :N "; empty: the lost connection's line
    std::chrono::milliseconds silence = 0ms;  // before the start gives up
};

void PrintTo(const SetUpCase& c, std::ostream* os) { *os << c.what; }

class SetUpAnswer : public FailureTest, public testing::WithParamInterface<SetUpCase> {};

// Whatever the server says to the set-up, the start ends soon with its
// reason, never a crash or a hang: within the bound, so that a display
// held open (Hold) cannot make the case pass by silence either.
TEST_P(SetUpAnswer, EndsTheStartWithItsReason) {
    CopyDriverFile();
    const SetUpCase& c = GetParam();
    FakeXServer server(c.answer, c.after);
    ASSERT_TRUE(server.up());
    ProcessRequest request;
    request.argv = {DISPLAY_SHOW};
    request.cwd = dir_.string();
    request.env = XEnv(server.display());
    const ProcessResult r = RunProcess(request, Input, 30s);
    EXPECT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_LT(r.elapsed, c.silence + Soon);
    EXPECT_GE(r.elapsed, c.silence);
    if (c.why.empty()) {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "morph: the display connection was lost\n");
    } else {
        EXPECT_EQ(r.out, NotInitialized);
        EXPECT_EQ(r.err, "morph: the X display " + server.display() + " " + c.why + "\n");
    }
    EXPECT_EQ(server.requests().size(), 1u);
}

const std::string Malformed = "sent a malformed set-up answer: ";

// A reply's first 32 bytes, to request 1, that says 1000 words follow.
std::string ReplyCutShort() {
    std::string reply(32, '\0');
    reply[0] = 1;
    reply[2] = 1;
    reply[4] = static_cast<char>(1000 & 0xFF);
    reply[5] = static_cast<char>(1000 >> 8);
    return reply;
}

// Offsets in XSetupAccepted: the vendor's length 24, the request length 26,
// the screens 28, the formats 29, the one depth's visuals 94.
INSTANTIATE_TEST_SUITE_P(
    Table, SetUpAnswer,
    testing::Values(
        SetUpCase{"ClosedAfterTheRequest", "", FakeXServer::Close, 255, ""},
        SetUpCase{"ClosedWithinTheAnswer", XSetupAccepted().substr(0, 60), FakeXServer::Close, 255,
                  ""},
        SetUpCase{"Failed", Refused(0, "No protocol specified\n"), FakeXServer::Hold, 1,
                  "refused the connection: No protocol specified"},
        // The server's words reach a terminal: no escape sequence of theirs does.
        SetUpCase{"FailedWithControlCharacters", Refused(0, "bad\x1b]0;x\x07"), FakeXServer::Hold,
                  1, "refused the connection: bad?]0;x?"},
        SetUpCase{"FailedWithAReasonPastTheAnswer", Refused(0, "short", 200), FakeXServer::Hold, 1,
                  Malformed + "its reason runs past its end"},
        SetUpCase{"Authenticate", Refused(2, "say more"), FakeXServer::Hold, 1,
                  "refused the connection: say more"},
        SetUpCase{"UnknownStatus", Refused(7, "?"), FakeXServer::Hold, 1, Malformed + "status 7"},
        SetUpCase{"VendorLength65535", Accepted(24, 65535), FakeXServer::Hold, 1,
                  Malformed + "the vendor's name runs past its end"},
        SetUpCase{"FormatsPastTheAnswer", Accepted(29, 255, true), FakeXServer::Hold, 1,
                  Malformed + "the pixmap formats run past its end"},
        SetUpCase{"ScreensPastTheAnswer", Accepted(28, 2, true), FakeXServer::Hold, 1,
                  Malformed + "screen 1 runs past its end"},
        SetUpCase{"VisualsPastTheAnswer", Accepted(94, 1000), FakeXServer::Hold, 1,
                  Malformed + "screen 0's visuals run past its end"},
        SetUpCase{"NoScreen", Accepted(28, 0, true), FakeXServer::Hold, 1, Malformed + "no screen"},
        SetUpCase{"ZeroRequestLength", Accepted(26, 0), FakeXServer::Hold, 1,
                  Malformed + "a maximum request length of 0 words, under the protocol's 4096"},
        SetUpCase{"RequestLengthUnderTheProtocols", Accepted(26, 5), FakeXServer::Hold, 1,
                  Malformed + "a maximum request length of 5 words, under the protocol's 4096"},
        SetUpCase{"FewResourceIds", Accepted(16, 0), FakeXServer::Hold, 1,
                  Malformed + "a resource-id mask that is not 18 or more bits in a row"},
        // XCB reads a reply whole once its first bytes have come, even
        // inside a write: a server that stops mid-way is silent all the same.
        SetUpCase{"AReplyCutShort", XSetupAccepted() + ReplyCutShort(), FakeXServer::Hold, 1,
                  XSilent, XSilence},
        SetUpCase{"OnlyPartOfItsFixedPart",
                  std::string("\1\0\13\0\0\0\7\0", 8) + std::string(28, '\0'), FakeXServer::Hold, 1,
                  Malformed + "it ends within its fixed part"}),
    [](const testing::TestParamInfo<SetUpCase>& param) { return param.param.what; });

const std::string NoCookieWanted = Refused(0, "Authorization required");

// What XAUTHORITY names: whatever it is, the start neither blocks nor
// spins on it. A file that is not there is no error (the server then says
// whether it wants a cookie); one that must not be read ends the start with
// its reason before the set-up is sent.
TEST_F(FailureTest, TheAuthorityFileIsReadOnlyWhenItIsARegularFileOfBoundedSize) {
    CopyDriverFile();
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = dir_ / "huge";
    std::ofstream(huge).close();
    fs::resize_file(huge, std::uintmax_t{1} << 32);  // sparse
    const fs::path grown = dir_ / "over-the-bound";
    std::ofstream(grown) << std::string((std::size_t{1} << 20) + 1, '\0');
    const struct {
        std::string path;
        std::string why;  // after "the X display :N "
    } cases[] = {
        {fifo.string(), "cannot be reached: the authority file " + fifo.string() +
                            " is a FIFO, not a regular file"},
        {"/dev/zero",
         "cannot be reached: the authority file /dev/zero is a character device, "
         "not a regular file"},
        {"/dev/urandom",
         "cannot be reached: the authority file /dev/urandom is a character "
         "device, not a regular file"},
        {dir_.string(), "cannot be reached: the authority file " + dir_.string() +
                            " is a directory, not a regular file"},
        {huge.string(), "cannot be reached: the authority file " + huge.string() +
                            " holds 4294967296 bytes, more than the 1048576 read from one"},
        {grown.string(), "cannot be reached: the authority file " + grown.string() +
                             " holds 1048577 bytes, more than the 1048576 read from one"},
        {(dir_ / "missing").string(), "refused the connection: Authorization required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FakeXServer server(NoCookieWanted, FakeXServer::Close);
        ASSERT_TRUE(server.up());
        std::vector<std::string> env = XEnv(server.display());
        env.push_back("XAUTHORITY=" + c.path);
        ExpectNotInitialized(env, "the X display " + server.display() + " " + c.why);
        const bool refused_before_the_set_up = c.why.rfind("cannot", 0) == 0;
        EXPECT_EQ(server.requests().size(), refused_before_the_set_up ? 0u : 1u);
    }
}

// DISPLAY as the X library documents it: [protocol/][host]:number[.screen],
// each number decimal digits alone, leading zeros allowed (the library's
// strtoul also lets a sign or spaces through, which no display name has).
// N stands for the number of a display that answers (with a refusal, which
// shows it was reached); a form that is no display name reaches nothing.
TEST_F(FailureTest, DisplayNamesAreReadAsTheXLibraryDocumentsThem) {
    CopyDriverFile();
    FakeXServer local(NoCookieWanted, FakeXServer::Close);
    FakeXServer tcp(NoCookieWanted, FakeXServer::Close, FakeXServer::Tcp);
    ASSERT_TRUE(local.up());
    ASSERT_TRUE(tcp.up());
    const struct {
        const char* form;
        bool over_tcp;
        bool reached;
    } cases[] = {
        {":N", false, true},
        {":0N", false, true},
        {":00N.0", false, true},
        {"unix:N", false, true},
        {"unix/:N", false, true},
        {"unix/somehost:N", false, true},
        {"127.0.0.1:N", true, true},
        {"tcp/127.0.0.1:0N", true, true},
        {"inet/127.0.0.1:N", true, true},
        {":N.x", false, false},
        {":N.0.0", false, false},
        {":N.", false, false},
        {":N.-1", false, false},
        {":+N", false, false},
        {": N", false, false},
        {":", false, false},
        {"N", false, false},
        {"nosuch/:N", false, false},
        {"127.0.0.1:99999", true, false},
    };
    for (const auto& c : cases) {
        std::string form = c.form;
        const FakeXServer& server = c.over_tcp ? tcp : local;
        if (const std::size_t n = form.find('N'); n != std::string::npos) {
            form.replace(n, 1, std::to_string(server.number()));
        }
        SCOPED_TRACE(form);
        const std::size_t before = server.requests().size();
        ExpectNotInitialized(XEnv(form),
                             "the X display " + form +
                                 (c.reached ? " refused the connection: Authorization required"
                                            : " cannot be reached: not a display name"));
        EXPECT_EQ(server.requests().size(), before + (c.reached ? 1 : 0));
    }
}

// WAYLAND_SOCKET must name a socket of the program's own, above the standard
// streams: anything else is refused, saying what it names, and every
// standard stream stays open and unused by the attempt.
enum class SocketValue { Literal, Closed, RegularFile };

struct BadWaylandSocket {
    const char* what;
    SocketValue kind;
    std::string value;  // for Literal
    std::string why;    // after "WAYLAND_SOCKET=<value> "
};

void PrintTo(const BadWaylandSocket& socket, std::ostream* os) { *os << socket.what; }

class UnusableWaylandSocket : public FailureTest,
                              public testing::WithParamInterface<BadWaylandSocket> {};

TEST_P(UnusableWaylandSocket, IsRefusedAndNamed) {
    CopyDriverFile();
    std::string value = GetParam().value;
    std::vector<int> inherit;
    int file = -1;
    if (GetParam().kind == SocketValue::Closed) {
        value = "1000";  // the program has nothing open under that number
    } else if (GetParam().kind == SocketValue::RegularFile) {
        file = open((dir_ / "VGA.BGI").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GT(file, 2);
        value = std::to_string(file);
        inherit.push_back(file);
    }
    ExpectNotInitialized(
        EnvironmentWith({{"WAYLAND_SOCKET", value}}, {"WAYLAND_DISPLAY", "DISPLAY"}),
        "WAYLAND_SOCKET=" + value + " " + GetParam().why, 0ms, inherit);
    if (file >= 0) close(file);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnusableWaylandSocket,
    testing::Values(
        BadWaylandSocket{"StandardInput", SocketValue::Literal, "0", "names standard input"},
        BadWaylandSocket{"StandardOutput", SocketValue::Literal, "1", "names standard output"},
        BadWaylandSocket{"StandardError", SocketValue::Literal, "2", "names standard error"},
        BadWaylandSocket{"Letters", SocketValue::Literal, "abc", "is not a descriptor number"},
        BadWaylandSocket{"TrailingLetter", SocketValue::Literal, "3x",
                         "is not a descriptor number"},
        // Would be 3 if cut to 32 bits.
        BadWaylandSocket{"TooLarge", SocketValue::Literal, "4294967299",
                         "is not a descriptor number"},
        BadWaylandSocket{"ClosedNumber", SocketValue::Closed, "", "names no open descriptor"},
        BadWaylandSocket{"RegularFile", SocketValue::RegularFile, "",
                         "names a regular file, not a socket"}),
    [](const testing::TestParamInfo<BadWaylandSocket>& param) { return param.param.what; });

TEST_F(FailureTest, NoDriverFile) {
    Xvfb x(640, 480);
    ASSERT_TRUE(x.started()) << x.error();
    ExpectNotInitialized(OnX(x), "VGA.BGI: no such file in " + fs::canonical(dir_).string() +
                                     " (start morph where its driver file is, or use the "
                                     "installed command)");
}

// The screen DISPLAY names is the one shown: a server of one screen has
// no screen 1.
TEST_F(FailureTest, AScreenTheServerLacks) {
    CopyDriverFile();
    Xvfb x(640, 480);
    ASSERT_TRUE(x.started()) << x.error();
    const std::string display = x.display() + ".1";
    ExpectNotInitialized(XEnv(display), "the X display " + display + " has no screen 1");
}

// One entry of an authority file: each field a 16-bit big-endian length
// and its bytes, after the family.
std::string AuthorityEntry(std::uint16_t family, const std::string& address,
                           const std::string& number, const std::string& data) {
    std::string entry{static_cast<char>(family >> 8), static_cast<char>(family & 0xFF)};
    for (const std::string& field : {address, number, std::string("MIT-MAGIC-COOKIE-1"), data}) {
        entry += static_cast<char>(field.size() >> 8);
        entry += static_cast<char>(field.size() & 0xFF);
        entry += field;
    }
    return entry;
}

// A server that wants a cookie (Xvfb -auth): the one for its display is
// found in XAUTHORITY among others and sent as the server reads it (the
// name padded to four bytes, then the data), so that the right cookie
// starts the run and a wrong or missing one is refused with the server's
// reason.
TEST_F(FailureTest, TheCookieForTheDisplayIsSentFromTheAuthorityFile) {
    CopyDriverFile();
    constexpr std::uint16_t Local = 256;
    constexpr std::uint16_t Wild = 65535;
    const std::string right = "0123456789abcdef";
    const std::string wrong = "fedcba9876543210";
    const fs::path server_file = dir_ / "server.auth";
    std::ofstream(server_file, std::ios::binary) << AuthorityEntry(Wild, "", "", right);
    XServerStart how;
    how.arguments = {"-auth", server_file.string()};
    Xvfb x(640, 480, 24, how);
    ASSERT_TRUE(x.started()) << x.error();
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string number = std::to_string(x.number());
    const std::string other = std::to_string(x.number() + 1);
    const struct {
        const char* what;
        std::string entries;
        std::string why;  // empty: the run starts and ends with 0
    } cases[] = {
        {"after another display's",
         AuthorityEntry(Local, host, other, wrong) + AuthorityEntry(Local, host, number, right),
         ""},
        {"for any display", AuthorityEntry(Wild, "", "", right), ""},
        {"wrong", AuthorityEntry(Local, host, number, wrong),
         "refused the connection: Invalid MIT-MAGIC-COOKIE-1 key"},
        {"only another display's", AuthorityEntry(Local, host, other, right),
         "refused the connection: Authorization required, but no authorization protocol "
         "specified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir_ / "client.auth";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.entries;
        std::vector<std::string> env = OnX(x);
        env.push_back("XAUTHORITY=" + file.string());
        if (!c.why.empty()) {
            ExpectNotInitialized(env, "the X display " + x.display() + " " + c.why);
            continue;
        }
        ProcessRequest request;
        request.argv = {DISPLAY_SHOW};
        request.cwd = dir_.string();
        request.env = env;
        const ProcessResult r = RunProcess(request, "", 30s);  // every wait ends at once
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

// What lies under the driver file's name, in place of the real file.
enum class Kind { Text, Directory, Fifo, DevZero, Huge };

struct BadDriverFile {
    const char* what;
    Kind kind;
    std::string text;
    std::string why;  // the reason on standard error
};

void PrintTo(const BadDriverFile& file, std::ostream* os) { *os << file.what; }

class InvalidDriverFile : public FailureTest, public testing::WithParamInterface<BadDriverFile> {};

TEST_P(InvalidDriverFile, IsNotUsed) {
    Xvfb x(640, 480);
    ASSERT_TRUE(x.started()) << x.error();
    const fs::path file = dir_ / "VGA.BGI";
    switch (GetParam().kind) {
        case Kind::Text:
            WriteDriverFile(GetParam().text);
            break;
        case Kind::Directory:
            fs::create_directory(file);
            break;
        case Kind::Fifo:
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
            break;
        case Kind::DevZero:
            fs::create_symlink("/dev/zero", file);
            break;
        case Kind::Huge:
            CopyDriverFile();
            fs::resize_file(file, std::uintmax_t{1} << 32);  // sparse
            break;
    }
    ExpectNotInitialized(OnX(x), GetParam().why);
}

std::string VgaText() {
    std::ifstream in(VGA_DRIVER_FILE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string VgaWith(const std::string& from, const std::string& to) {
    std::string text = VgaText();
    return text.replace(text.find(from), from.size(), to);
}

// Cut in the middle of a line: the reason names the line it stops in.
std::string Truncated() { return VgaText().substr(0, VgaText().size() / 2); }

std::string CutShortReason() {
    const std::string text = Truncated();
    const auto lines = std::count(text.begin(), text.end(), '\n') + 1;
    return "VGA.BGI: line " + std::to_string(lines) + ": cut short, with no line end";
}

INSTANTIATE_TEST_SUITE_P(
    Table, InvalidDriverFile,
    testing::Values(
        BadDriverFile{"Empty", Kind::Text, "", "VGA.BGI: empty"},
        BadDriverFile{"Truncated", Kind::Text, Truncated(), CutShortReason()},
        BadDriverFile{"WrongMagic", Kind::Text, VgaWith("BGI-DRIVER 1", "BGI-DRIVER 9"),
                      "VGA.BGI: line 1: \"BGI-DRIVER 9\" where \"BGI-DRIVER 1\" belongs: not a "
                      "driver file of this version"},
        BadDriverFile{"WidthOutOfRange", Kind::Text, VgaWith("640 480", "9000 480"),
                      "VGA.BGI: line 4: mode width 9000 out of range 1..4096"},
        BadDriverFile{"TooFewColours", Kind::Text, VgaWith("480 16 ", "480 1 "),
                      "VGA.BGI: line 4: mode colours 1 out of range 2..256"},
        BadDriverFile{"PaletteOutOfRange", Kind::Text, VgaWith("255 255 255", "255 256 255"),
                      "VGA.BGI: line 21: colour green 256 out of range 0..255"},
        BadDriverFile{"Directory", Kind::Directory, "", "VGA.BGI: a directory, not a regular file"},
        BadDriverFile{"Fifo", Kind::Fifo, "", "VGA.BGI: a FIFO, not a regular file"},
        BadDriverFile{"LinkToDevZero", Kind::DevZero, "",
                      "VGA.BGI: a link to a character device, not a regular file"},
        BadDriverFile{"Huge", Kind::Huge, "",
                      "VGA.BGI: 4294967296 bytes, more than the 8251 a driver file can hold"}),
    [](const testing::TestParamInfo<BadDriverFile>& param) { return param.param.what; });

}  // namespace

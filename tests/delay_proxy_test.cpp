// SPDX-License-Identifier: MIT
// A display some milliseconds away: the benchmarks' delay proxy itself, and
// the program started, stepped and ended through it.
#include "bench/proxy/delay_proxy.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/x_window.h"
#include "tests/support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto Delay = 50ms;

// A loopback server that answers each connection's bytes with the same bytes
// and closes its side once the client has closed its own.
class EchoServer {
public:
    EchoServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            char buffer[65536];
            for (ssize_t n; c >= 0 && (n = read(c, buffer, sizeof buffer)) > 0;) {
                if (send(c, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
            }
            if (c >= 0) close(c);
        });
    }
    ~EchoServer() {
        shutdown(listener_, SHUT_RDWR);  // an accept still waiting gives up
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Reads exactly `n` bytes (or what came before the end or a 10 s silence).
std::string Receive(int fd, std::size_t n) {
    std::string got(n, '\0');
    std::size_t done = 0;
    for (ssize_t r; done < n && (r = read(fd, got.data() + done, n - done)) > 0;) {
        done += static_cast<std::size_t>(r);
    }
    got.resize(done);
    return got;
}

bool SendAll(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Each exchange waits for its answer: the first is not a round trip (the
// server had not spoken yet), each one after is; a large answer comes whole
// and in order, each way held for the delay; the end of the stream passes
// through both ways.
TEST(DelayProxy, PassesBytesIntactAfterTheDelayAndCountsEachWaitForTheServer) {
    EchoServer echo;
    ASSERT_GT(echo.port(), 0);
    DelayProxy proxy(echo.port(), Delay);
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    const int fd = Connect(proxy.port());
    ASSERT_GE(fd, 0);

    std::string large(std::size_t{3} << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4099);
    const std::string messages[] = {"hello", large, "again"};
    for (const std::string& m : messages) {
        const Clock::time_point sent = Clock::now();
        std::thread writer([&] { EXPECT_TRUE(SendAll(fd, m)); });
        const std::string answer = Receive(fd, m.size());
        writer.join();
        EXPECT_GE(Clock::now() - sent, 2 * Delay);
        ASSERT_EQ(answer.size(), m.size());
        EXPECT_TRUE(answer == m) << "the bytes came back changed or out of order";
    }
    EXPECT_EQ(proxy.RoundTrips().size(), 2u);

    shutdown(fd, SHUT_WR);
    EXPECT_EQ(Receive(fd, 1), "") << "the server's end of the stream did not come through";
    close(fd);
    EXPECT_EQ(proxy.RoundTrips().size(), 2u) << "the end of the stream counted as a round trip";
    proxy.ClearRoundTrips();
    EXPECT_TRUE(proxy.RoundTrips().empty());
}

// Held to a rate, a large message takes as long as the link needs for it
// (the echo streams back as it comes, so the two ways overlap), and the bytes the client sent are counted, the set-up's (those before
// the first wait for the server) apart.
TEST(DelayProxy, HoldsEachDirectionToItsRateAndCountsTheClientsBytes) {
    EchoServer echo;
    ASSERT_GT(echo.port(), 0);
    constexpr long Rate = 4L << 20;  // bytes a second
    DelayProxy proxy(echo.port(), 1ms, Rate);
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    const int fd = Connect(proxy.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "set-up"));
    ASSERT_EQ(Receive(fd, 6), "set-up");
    const std::string large(std::size_t{1} << 20, 'x');
    const Clock::time_point sent = Clock::now();
    std::thread writer([&] { EXPECT_TRUE(SendAll(fd, large)); });
    EXPECT_EQ(Receive(fd, large.size()).size(), large.size());
    writer.join();
    EXPECT_GE(Clock::now() - sent, 250ms) << "a megabyte at 4 MB/s";
    EXPECT_EQ(proxy.ClientBytes(), 6 + (1 << 20));
    EXPECT_EQ(proxy.SetupBytes(), 6);
    proxy.ClearBytes();
    EXPECT_EQ(proxy.ClientBytes(), 0);
    close(fd);
}

// The program on an X display 50 ms away each way, as over ssh -X on a slow
// link: it shows its window, takes the seven line ends and ends with status
// 0, saying nothing. The bound is generous; the time it takes is for the
// benchmarks to measure.
TEST(DelayedDisplay, TheProgramStartsStepsAndEndsWithStatusZero) {
    Xvfb x(640, 480, 24, {{"-listen", "tcp"}, ""});
    ASSERT_TRUE(x.started()) << x.error();
    DelayProxy proxy(6000 + x.number(), Delay);
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    ProcessRequest request;
    request.argv = {MORPH_EXECUTABLE};
    request.cwd = MORPH_EXECUTABLE_DIR;
    request.env =
        EnvironmentWith({{"DISPLAY", proxy.x_display()}}, {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"});
    Child child(request);
    ASSERT_TRUE(child.started()) << child.error();
    bool shown = false;
    for (const auto until = Clock::now() + 30s;
         !shown && child.Running() && Clock::now() < until;) {
        shown = AwaitWindow(x.display(), "morph", 200);
    }
    EXPECT_TRUE(shown) << "no window came";
    child.WriteInput("\n\n\n\n\n\n\n");
    const ProcessResult r = child.Wait(60s);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

}  // namespace

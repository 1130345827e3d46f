// SPDX-License-Identifier: MIT
#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// A slow CI machine may take a while to start a server, but not this long.
constexpr auto StartLimit = std::chrono::seconds(20);
constexpr int Attempts = 5;

int Remaining(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0)) + 1;
}

}  // namespace

bool SocketAccepts(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

Xvfb::Xvfb(int width, int height, int depth, XServerStart how) : how_(std::move(how)) {
    std::string screen = std::to_string(width) + "x" + std::to_string(height);
    if (how_.xephyr_host.empty()) screen += "x" + std::to_string(depth);
    const auto deadline = Clock::now() + StartLimit;
    // Another server starting at the same time can take the number this one
    // chose before it binds its socket; it then ends, and a new try picks
    // the next free number.
    for (int attempt = 1; attempt <= Attempts && Clock::now() < deadline; ++attempt) {
        const std::string why = TryStart(screen, deadline);
        if (why.empty()) return;
        error_ = why + " (try " + std::to_string(attempt) + ")";
    }
}

std::string Xvfb::TryStart(const std::string& screen, Clock::time_point deadline) {
    // The server writes its display number to this pipe once it listens.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    ProcessRequest request;
    if (how_.xephyr_host.empty()) {
        request.argv = {"Xvfb",      "-displayfd", std::to_string(ready[1]),
                        "-screen",   "0",          screen,
                        "-nolisten", "tcp",        "-noreset"};
        request.env = EnvironmentWith({}, {"DISPLAY", "WAYLAND_DISPLAY"});
    } else {
        request.argv = {"Xephyr",  "-displayfd", std::to_string(ready[1]),
                        "-screen", screen,       "-nolisten",
                        "tcp",     "-noreset"};
        request.env = EnvironmentWith({{"DISPLAY", how_.xephyr_host}}, {"WAYLAND_DISPLAY"});
    }
    request.argv.insert(request.argv.end(), how_.arguments.begin(), how_.arguments.end());
    request.inherit_fds = {ready[1]};
    request.stdin_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    server_ = std::make_unique<Child>(request);
    close(request.stdin_fd);
    close(ready[1]);
    if (!server_->started()) {
        close(ready[0]);
        std::string why = server_->error();
        server_.reset();
        return why;
    }

    std::string digits;
    bool line_done = false;
    while (!line_done) {
        pollfd fd{ready[0], POLLIN, 0};
        const int n = poll(&fd, 1, Remaining(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char c;
        const ssize_t got = read(ready[0], &c, 1);
        if (got <= 0) break;  // the server ended before it was ready
        if (c == '\n') {
            line_done = true;
        } else {
            digits += c;
        }
    }
    close(ready[0]);
    if (!line_done || digits.empty()) return "Xvfb did not start: " + Halt();
    // -displayfd answers once the server listens; make sure that it is this
    // server that answers, and that it stays up.
    while (!SocketAccepts("/tmp/.X11-unix/X" + digits) || !server_->Running()) {
        if (Clock::now() >= deadline || !server_->Running()) {
            return "Xvfb :" + digits + " does not accept connections: " + Halt();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    number_ = std::stoi(digits);
    display_ = ":" + digits;
    return {};
}

Xvfb::~Xvfb() { Stop(); }

pid_t Xvfb::pid() const { return server_ ? server_->pid() : -1; }

void Xvfb::Stop() { Halt(); }

std::string Xvfb::Halt() {
    if (!server_) return {};
    // SIGTERM lets it remove its lock file and socket; SIGKILL if it lingers.
    server_->Signal(SIGTERM);
    const ProcessResult r = server_->Wait(std::chrono::seconds(5));
    server_.reset();
    number_ = -1;
    return r.err;
}

#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A slow CI machine may take a while to start a server, but not this long.
constexpr auto StartLimit = std::chrono::seconds(20);

// Whether the server's Unix socket takes a connection now.
bool Accepts(int number) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace

Xvfb::Xvfb(int width, int height, int depth) {
    // The server writes its display number to this pipe once it is ready.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    const std::string screen =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    ProcessRequest request;
    request.argv = {"Xvfb",      "-displayfd", std::to_string(ready[1]),
                    "-screen",   "0",          screen,
                    "-nolisten", "tcp",        "-noreset"};
    request.env = EnvironmentWith({}, {"DISPLAY", "WAYLAND_DISPLAY"});
    request.inherit_fds = {ready[1]};
    request.stdin_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    server_ = std::make_unique<Child>(request);
    close(request.stdin_fd);
    close(ready[1]);
    if (!server_->started()) {
        error_ = server_->error();
        close(ready[0]);
        return;
    }

    const auto deadline = Clock::now() + StartLimit;
    std::string digits;
    bool line_done = false;
    while (!line_done && Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fd{ready[0], POLLIN, 0};
        const int n = poll(&fd, 1, static_cast<int>(left.count()) + 1);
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
    if (!line_done || digits.empty()) {
        error_ = "Xvfb did not start: " + Halt();
        return;
    }
    const int number = std::stoi(digits);
    // -displayfd answers once the server listens; make sure of it anyway.
    while (!Accepts(number)) {
        if (Clock::now() >= deadline || !server_->Running()) {
            error_ = "Xvfb :" + digits + " does not accept connections: " + Halt();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    number_ = number;
    display_ = ":" + digits;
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

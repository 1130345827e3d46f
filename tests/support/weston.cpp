// SPDX-License-Identifier: MIT
#include "tests/support/weston.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto StartLimit = std::chrono::seconds(20);
// A fixed name cannot clash between instances, as each has a runtime directory of its own.
constexpr const char* SocketName = "wayland-test";

}  // namespace

Weston::Weston(const Xvfb& x, int width, int height, int scale) {
    if (!x.started()) {
        error_ = "no X server to nest in: " + x.error();
        return;
    }
    if (runtime_dir_.path().empty()) {  // mkdtemp makes it 0700, as Wayland wants
        error_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    ProcessRequest request;
    // Weston takes the logical size and multiplies it by the scale: 1280 at scale 2 is passed as
    // 640. The division drops a remainder, so width and height should be multiples of `scale`.
    // --no-config keeps a user's weston.ini out of the test.
    request.argv = {"weston",
                    "--backend=x11-backend.so",
                    "--use-pixman",
                    "--shell=kiosk-shell.so",
                    "--no-config",
                    "--idle-time=0",
                    "--width=" + std::to_string(width / scale),
                    "--height=" + std::to_string(height / scale),
                    "--scale=" + std::to_string(scale),
                    std::string("--socket=") + SocketName};
    request.env = EnvironmentWith(
        {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", runtime_dir_.path().string()}},
        {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"});
    request.stdin_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    server_ = std::make_unique<Child>(request);
    close(request.stdin_fd);
    // A program that cannot be started counts as not installed; one that starts but does not get
    // ready, below, leaves installed_ true.
    if (!server_->started()) {
        installed_ = false;
        // Copied before Stop, which destroys the child that holds the message.
        error_ = server_->error();
        Stop();
        return;
    }
    const std::string socket = (runtime_dir_ / SocketName).string();
    if (!AwaitReady(*server_, Clock::now() + StartLimit, [&] { return SocketAccepts(socket); })) {
        error_ = "weston did not start: " + server_->Wait(std::chrono::seconds(0)).err;
        Stop();
        return;
    }
    // Set last, so started() is true only for a compositor that accepted a connection.
    socket_ = socket;
}

Weston::~Weston() { Stop(); }

std::vector<std::string> Weston::ClientEnvironment() const {
    return EnvironmentWith(
        {{"WAYLAND_DISPLAY", socket_}, {"XDG_RUNTIME_DIR", runtime_dir_.path().string()}},
        {"DISPLAY", "WAYLAND_SOCKET"});
}

// Can be called again after a failed start, as the destructor does: the second call finds no
// server_. Afterwards pid() is -1 and started() false. The destructor needs it because
// runtime_dir_, declared after server_, is destroyed before it.
void Weston::Stop() {
    if (server_) {
        server_->Signal(SIGTERM);
        server_->Wait(std::chrono::seconds(5));
        server_.reset();
    }
    socket_.clear();
}

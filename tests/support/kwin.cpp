// SPDX-License-Identifier: MIT
#include "tests/support/kwin.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto StartLimit = std::chrono::seconds(30);
constexpr const char* Program = "/usr/bin/kwin_wayland";
constexpr const char* SocketName = "wayland-kwin";

}  // namespace

// Returns at the first step that fails, with the reason in error_. socket_ is assigned only on the
// last line, so started() is false on each early return. A missing program also clears installed_,
// which lets a test skip rather than fail.
KWin::KWin(const Xvfb& x, int width, int height, const std::string& scale) {
    if (access(Program, F_OK) != 0) {
        installed_ = false;
        error_ = std::string(Program) + " is not installed";
        return;
    }
    if (!x.started()) {
        error_ = "no X server to nest in: " + x.error();
        return;
    }
    if (runtime_dir_.path().empty()) {
        error_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    // Debian's kwin_wayland carries a file capability (CAP_SYS_RESOURCE, to
    // raise its own limits), which a container may refuse to exec: a copy
    // has none and does as well here.
    const fs::path copy = runtime_dir_ / "kwin_wayland";
    std::error_code failed;
    fs::copy_file(Program, copy, failed);
    if (failed) {
        error_ = "cannot copy " + std::string(Program) + ": " + failed.message();
        return;
    }
    // The size is passed in logical pixels, which KWin multiplies by the scale again: 1920x1080 at
    // "1.5" goes in as 1280x720 and fills 1920x1080 device pixels.
    const double factor = std::strtod(scale.c_str(), nullptr);
    ProcessRequest request;
    request.argv = {copy.string(),
                    "--x11-display",
                    x.display(),
                    "--width",
                    std::to_string(std::lround(width / factor)),
                    "--height",
                    std::to_string(std::lround(height / factor)),
                    "--scale",
                    scale,
                    "--socket",
                    SocketName};
    // The scratch directory serves as both runtime directory and HOME, so neither the session's
    // sockets nor the user's settings come into play.
    request.env =
        EnvironmentWith({{"DISPLAY", x.display()},
                         {"XDG_RUNTIME_DIR", runtime_dir_.path().string()},
                         {"HOME", runtime_dir_.path().string()},
                         {"KWIN_COMPOSE", "Q"}},
                        {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS"});
    request.stdin_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    server_ = std::make_unique<Child>(request);
    close(request.stdin_fd);
    if (!server_->started()) {
        error_ = server_->error();
        return;
    }
    const std::string socket = (runtime_dir_ / SocketName).string();
    // The process running is not enough: clients can connect only once its socket accepts.
    if (!AwaitReady(*server_, Clock::now() + StartLimit, [&] { return SocketAccepts(socket); })) {
        error_ = "kwin_wayland did not start: " + server_->Wait(std::chrono::seconds(0)).err;
        return;
    }
    socket_ = socket;
}

KWin::~KWin() {
    // Null when the constructor gave up before the launch. runtime_dir_ is declared before server_
    // and so destroyed after it: the directory outlives the process that runs from it.
    if (server_) {
        server_->Signal(SIGTERM);
        server_->Wait(std::chrono::seconds(5));
    }
}

std::vector<std::string> KWin::ClientEnvironment() const {
    // DISPLAY goes so that a client cannot fall back to X, and WAYLAND_SOCKET because libwayland
    // prefers it to WAYLAND_DISPLAY.
    return EnvironmentWith(
        {{"WAYLAND_DISPLAY", socket_}, {"XDG_RUNTIME_DIR", runtime_dir_.path().string()}},
        {"DISPLAY", "WAYLAND_SOCKET"});
}

// SPDX-License-Identifier: MIT
// Test support: a private X server (Xvfb) for tests that need a real display.
//
// The server picks a display number that is free on this machine itself
// (Xvfb -displayfd), so tests running in parallel never collide; when another
// server takes that number first, it tries again. The constructor returns
// only once the server accepts connections on its Unix socket. It is ended by its pid (SIGTERM, then SIGKILL) at destruction.
//
//   Xvfb x(640, 480);
//   ASSERT_TRUE(x.started()) << x.error();
//   ... run a child with EnvironmentWith({{"DISPLAY", x.display()}}, {"WAYLAND_DISPLAY"})
//
// Needs Debian's xvfb package (the Xvfb executable in PATH). When it is
// missing, started() is false and error() says so.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"

// Whether a Unix socket at `path` takes a connection now.
bool SocketAccepts(const std::string& path);

// What else a server is started with: more arguments (e.g. "-listen",
// "tcp"; "-extension", "MIT-SHM"), or Xephyr in a window on `host` in place
// of Xvfb (Debian's xserver-xephyr), or Xorg with the dummy video driver
// (Debian's xserver-xorg-video-dummy): a real server's RandR, whose
// monitors xrandr --setmonitor can split. Xorg runs with its own
// configuration and log file in a scratch directory, on no terminal of its
// own; it needs root (as CI runs) and refuses to start otherwise.
struct XServerStart {
    std::vector<std::string> arguments;
    std::string xephyr_host;  // empty: Xvfb
    bool xorg_dummy = false;  // Xorg with the dummy driver, the screen's size as its mode
};

class Xvfb {
public:
    // Screen 0 of the server is width x height pixels of `depth` bits.
    Xvfb(int width, int height, int depth = 24, XServerStart how = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool started() const { return number_ >= 0; }
    const std::string& error() const { return error_; }

    // The value for DISPLAY, e.g. ":57".
    const std::string& display() const { return display_; }
    int number() const { return number_; }
    pid_t pid() const;

    // Stops the server now (the destructor does it otherwise).
    void Stop();

private:
    using Clock = std::chrono::steady_clock;

    // One server start; empty when it is up, else why not.
    std::string TryStart(const std::string& screen, Clock::time_point deadline);
    std::string Halt();  // stops the server; returns what it wrote to stderr

    // The request that starts Xorg with a configuration for `screen`
    // ("WxHxD") written into dir_; empty argv when it cannot be written.
    ProcessRequest XorgRequest(const std::string& screen, int ready_fd);

    XServerStart how_;
    std::unique_ptr<ScratchDir> dir_;  // Xorg's configuration and log
    std::unique_ptr<Child> server_;
    int number_ = -1;
    std::string display_;
    std::string error_;
};

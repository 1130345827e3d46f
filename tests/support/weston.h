// SPDX-License-Identifier: MIT
// Test support: a Wayland compositor (weston) nested in a private X server.
//
// Weston runs with its X11 back end and the CPU renderer, its one output a
// window filling the X screen, and the kiosk shell, which shows each client
// window full screen. A Wayland client's pixels thus land one to one on the
// X screen, where CaptureScreen reads them.
//
//   Xvfb x(1280, 960);
//   Weston w(x);
//   if (!w.started()) GTEST_SKIP() << w.error();   // weston not installed
//   request.env = w.ClientEnvironment();
//
// Needs Debian's weston package (weston in PATH).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/xvfb.h"

class Weston {
public:
    // The output is width x height device pixels at the X screen's top-left
    // corner, at output scale `scale` (its logical size is the device size
    // divided by it, as on a HiDPI screen).
    Weston(const Xvfb& x, int width, int height, int scale = 1);
    ~Weston();
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    bool started() const { return !socket_.empty(); }
    // False when weston is not installed at all (as opposed to failing).
    bool installed() const { return installed_; }
    const std::string& error() const { return error_; }

    // The test's environment for a client of this compositor: WAYLAND_DISPLAY
    // and XDG_RUNTIME_DIR set, DISPLAY removed.
    std::vector<std::string> ClientEnvironment() const;

    // The compositor's process, for tests that kill or stop it.
    pid_t pid() const { return server_ ? server_->pid() : -1; }

private:
    void Stop();

    std::unique_ptr<Child> server_;
    ScratchDir runtime_dir_{"weston_runtime"};
    std::string socket_;
    std::string error_;
    bool installed_ = true;
};

// A private X server of width x height with a compositor nested in it that
// fills it:
//   NestedWayland w(640, 480);
//   if (!w.compositor.installed()) GTEST_SKIP() << "weston is not installed";
//   ASSERT_TRUE(w.compositor.started()) << w.compositor.error();
struct NestedWayland {
    NestedWayland(int width, int height, int scale = 1)
        : x(width, height), compositor(x, width, height, scale) {}

    Xvfb x;
    Weston compositor;
};

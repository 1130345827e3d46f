// SPDX-License-Identifier: MIT
// Test support: sway (wlroots), a real compositor without the
// fractional-scale protocol, with the pixman renderer: on its headless back
// end, its output read back with grim, or nested in an X server, its output
// a window there at the top-left corner.
//
// sway refuses to run as root: run as root, the test runs it, and its
// clients (AsClient), as an unprivileged user of its own, made with useradd
// when missing.
//
//   Sway sway(1920, 1080, "1.5");
//   if (!sway.installed()) GTEST_SKIP() << "sway or grim is not installed";
//   ASSERT_TRUE(sway.started()) << sway.error();
//   Child child(sway.AsClient(request));
//   ScreenImage shown; std::string error; sway.Capture(shown, error);
//
// Needs Debian's sway and grim packages.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/screen_capture.h"

class Sway {
public:
    // One output of this mode (device pixels) at output scale `scale`
    // ("1.5"), which sway takes as it is: headless, or a window on the X
    // display `x_display` (":57") when that is given.
    Sway(int width, int height, const std::string& scale, const std::string& x_display = {});
    ~Sway();
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;

    bool installed() const { return installed_; }
    bool started() const { return !socket_.empty(); }
    const std::string& error() const { return error_; }

    // `request` as a client of this compositor: its environment's display
    // variables replaced, run as the compositor's user. Whatever it reads
    // (its program, its working directory) must be readable by that user:
    // see Share.
    ProcessRequest AsClient(ProcessRequest request) const;

    // The environment of a client run as the test's own user (root may use
    // the compositor of another): WAYLAND_DISPLAY and XDG_RUNTIME_DIR set,
    // DISPLAY removed.
    std::vector<std::string> ClientEnvironment() const;

    // Makes `dir` and what it holds the compositor's user's, so that its
    // clients can use it.
    bool Share(const std::string& dir, std::string& error) const;

    // The output as it is now, one device pixel to a pixel.
    bool Capture(ScreenImage& image, std::string& error) const;

private:
    ProcessRequest AsUser(ProcessRequest request) const;

    ScratchDir runtime_dir_{"sway_runtime"};
    std::unique_ptr<Child> server_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool switch_user_ = false;
    std::string socket_;
    std::string error_;
    bool installed_ = true;
};

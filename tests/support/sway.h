// SPDX-License-Identifier: MIT
// Test support: sway (wlroots) on its headless back end, a real compositor
// without the fractional-scale protocol, its output read back with grim.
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

#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/screen_capture.h"

class Sway {
public:
    // One headless output of this mode (device pixels) at output scale
    // `scale` ("1.5"), which sway takes as it is.
    Sway(int width, int height, const std::string& scale);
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

// SPDX-License-Identifier: MIT
// Test support: KWin (kwin_wayland) nested in a private X server with its
// software (QPainter) renderer, its one output a window at the X screen's
// top-left corner: a real compositor that offers fractional-scale-v1.
//
//   Xvfb x(1920, 1080);
//   KWin kwin(x, 1920, 1080, "1.5");
//   if (!kwin.installed()) GTEST_SKIP() << kwin.error();
//   ASSERT_TRUE(kwin.started()) << kwin.error();
//   request.env = kwin.ClientEnvironment();
//
// Needs Debian's kwin-wayland package.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/xvfb.h"

class KWin {
public:
    // The output is width x height device pixels at output scale `scale`
    // ("1.5"); its logical size is the device size divided by it.
    KWin(const Xvfb& x, int width, int height, const std::string& scale);
    ~KWin();
    KWin(const KWin&) = delete;
    KWin& operator=(const KWin&) = delete;

    bool installed() const { return installed_; }
    bool started() const { return !socket_.empty(); }
    const std::string& error() const { return error_; }

    // WAYLAND_DISPLAY and XDG_RUNTIME_DIR set, DISPLAY removed.
    std::vector<std::string> ClientEnvironment() const;

private:
    ScratchDir runtime_dir_{"kwin_runtime"};
    std::unique_ptr<Child> server_;
    std::string socket_;
    std::string error_;
    bool installed_ = true;
};

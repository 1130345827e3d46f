// SPDX-License-Identifier: MIT
// Bounds the windowing library's start. A display that took the probe and
// then stops answering would hang the start for good, and a library that
// crashes (as libX11 does when its locale data cannot be allocated) would end
// the run by a signal; either way the run ends instead as a failed start does:
// the reason on standard error, the graphics layer's line on standard output,
// status 1. An end request (Ctrl-C) that came while it hung ends it with
// status 255 and nothing written, as an interrupt does.
#pragma once

#include <chrono>

namespace graphics {

class StartGuard {
public:
    // Guards from now until destruction; `display` names it in the reasons
    // ("X display :0").
    StartGuard(std::chrono::milliseconds limit, const char* display);
    ~StartGuard();
    StartGuard(const StartGuard&) = delete;
    StartGuard& operator=(const StartGuard&) = delete;
};

}  // namespace graphics

// SPDX-License-Identifier: MIT
// Test support: a small Wayland compositor of the test's own (libwayland-
// server on a thread), for what weston cannot be made to do: a fractional
// output scale, a window size that is not the output's, a close request. It
// keeps a copy of each buffer committed and releases it at once.
//   MiniCompositor c(dir / "wayland-0", {.width = 640, .height = 480, .fraction_120 = 180});
//   ... run a client with WAYLAND_DISPLAY set to the path ...
//   MiniCompositor::Shown shown = c.Last();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MiniCompositor {
public:
    struct Options {
        int width = 640;  // the size each configure asks for (0: the client's choice)
        int height = 480;
        int fraction_120 = 0;  // offer fractional-scale-v1 at this scale (in 120ths); 0: do not
    };

    // What the window showed at its last commit with a buffer.
    struct Shown {
        int commits = 0;  // commits with a buffer so far
        int width = 0;    // the buffer's size
        int height = 0;
        int buffer_scale = 1;
        int destination_width = -1;  // the viewport's destination; -1: none
        int destination_height = -1;
        std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row
        std::string app_id;
        std::string title;
        bool fullscreen = false;
    };

    MiniCompositor(const std::string& path, const Options& options);
    ~MiniCompositor();
    MiniCompositor(const MiniCompositor&) = delete;
    MiniCompositor& operator=(const MiniCompositor&) = delete;

    bool started() const;

    Shown Last() const;

    // Asks the window for a new size, as a resized output would.
    void Configure(int width, int height);

    // Asks the window to close, as a close button does.
    void Close();

    struct State;

private:
    std::unique_ptr<State> state_;
};

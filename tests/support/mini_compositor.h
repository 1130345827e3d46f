// SPDX-License-Identifier: MIT
// Test support: a small Wayland compositor of the test's own (libwayland-
// server on a thread), for what weston cannot be made to do: a fractional
// output scale, a window size that is not the output's, a close request,
// outputs whose logical size (xdg-output) is not their mode's, absurd sizes.
// It keeps a copy of each buffer committed and releases it at once, or, when
// asked to, holds it until the next commit with a buffer and checks that
// meanwhile it is neither written nor attached again.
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
        // One wl_output, when its mode is given: its current mode in device
        // pixels and its integer scale; the window's surface enters it with
        // the first configure, unless `enter` is false.
        int output_width = 0;
        int output_height = 0;
        int output_scale = 1;
        int output_transform = 0;  // a wl_output transform: 1 turns it by 90 degrees
        bool enter = true;
        // Offer xdg-output, saying this logical size of the output; 0: do not.
        int logical_width = 0;
        int logical_height = 0;
        bool hold_buffers = false;
    };

    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;  // 0: none
        int height = 0;
        bool Covers(int w, int h) const {
            return x <= 0 && y <= 0 && x + width >= w && y + height >= h;
        }
    };

    // What the window showed at its last commit with a buffer.
    struct Shown {
        int commits = 0;  // commits with a buffer so far
        int width = 0;    // the buffer's size
        int height = 0;
        int first_width = 0;  // the first buffer's size and scale
        int first_height = 0;
        int first_buffer_scale = 0;
        Rect surface_damage;  // the bounds of the commit's damage in surface coordinates ...
        Rect buffer_damage;   // ... and in buffer pixels
        int buffer_scale = 1;
        int destination_width = -1;  // the viewport's destination; -1: none
        int destination_height = -1;
        std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row
        std::string app_id;
        std::string title;
        bool fullscreen = false;
        std::uint32_t configure_serial = 0;  // the last configure sent
        std::uint32_t committed_serial = 0;  // the last acknowledged one, at the last commit
        std::string faults;  // what the client did to a buffer held: empty when nothing
    };

    MiniCompositor(const std::string& path, const Options& options);
    ~MiniCompositor();
    MiniCompositor(const MiniCompositor&) = delete;
    MiniCompositor& operator=(const MiniCompositor&) = delete;

    bool started() const;

    Shown Last() const;

    // Asks the window for a new size, as a resized output would.
    void Configure(int width, int height);

    // Gives the output a new mode and logical size, then configures the
    // window to the logical size, as a compositor does when the user changes
    // the output's scale or resolution.
    void ChangeOutput(int width, int height, int logical_width, int logical_height);

    // Asks the window to close, as a close button does.
    void Close();

    struct State;

private:
    std::unique_ptr<State> state_;
};

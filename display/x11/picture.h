// SPDX-License-Identifier: MIT
// The picture as the X server draws it: the screen's runs of each colour,
// scaled, as filled rectangles (PolyFillRectangle), one GC foreground per
// colour, over one rectangle of the background. A frame of line art is a
// few hundred runs, some kilobytes at any window size, where its pixels are
// megabytes.
//
// The screen is placed in the window as display/paint.h's PlaceScreen
// says: scaled by the largest whole factor that fits, centred.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/paint.h"
#include "graphics/raster.h"

namespace graphics::x11 {

// Receives `count` rectangles to fill with pixel value `pixel`.
using FillRects = void (*)(void* context, std::uint32_t pixel, const xcb_rectangle_t* rects,
                           int count);

// Cuts the screen's picture into filled rectangles: for each colour index
// that shows within `area` (window pixels, inside a window of the given
// size) and whose pixel value (`pixels`, 256 of them) is not `background`,
// rectangles that cover exactly the window pixels of that colour within
// `area`, each pixel once. A run of one colour along a screen row is one
// rectangle, and the same run on the rows below joins it. All of a colour's
// rectangles come before the next colour's, at most `batch` (1 or more) a
// call. Pixels of the background value, and those around the screen, are
// left alone.
class RunCutter {
public:
    void Cut(const Surface& screen, int window_width, int window_height, WindowRect area,
             const std::uint32_t* pixels, std::uint32_t background, int batch, FillRects fill,
             void* context);

private:
    // A run of one colour open to rows below: screen columns [left, right),
    // from screen row `top`.
    struct Open {
        int left;
        int right;
        int top;
    };
    void Emit(const Open& run, int bottom);
    void Flush();

    std::vector<Open> open_;
    std::vector<Open> next_;
    std::vector<xcb_rectangle_t> rects_;
    // Of the cut under way.
    Placement place_{};
    WindowRect area_{};
    std::uint32_t pixel_ = 0;
    std::size_t batch_ = 1;
    FillRects fill_ = nullptr;
    void* context_ = nullptr;
};

// Draws the screen on a window through one GC of its own.
class WindowPicture {
public:
    // `max_request` is the server's request limit in bytes.
    void Start(xcb_connection_t* c, xcb_window_t window, xcb_gcontext_t gc,
               std::size_t max_request);

    // Draws what a window of the given size shows within `area` (window
    // pixels), which the server has exposed and so cleared: its runs.
    // `last`: the last Expose of its series (its count is 0).
    //
    // What was drawn for one size can land after the window has taken
    // another (openbox leaving resizes it twice in a row): the Exposes that
    // follow a new size are then cleared here as well, over what the
    // server cleared before that draw came.
    void Expose(const Surface& screen, int window_width, int window_height, WindowRect area,
                const std::uint32_t* pixels, std::uint32_t background, bool last);

    // Draws the window pixels of the screen's `changed` area (inclusive
    // screen pixels) anew: the background over them, then the runs.
    void Redraw(const Surface& screen, int window_width, int window_height, ClipRect changed,
                const std::uint32_t* pixels, std::uint32_t background);

private:
    static void Fill(void* self, std::uint32_t pixel, const xcb_rectangle_t* rects, int count);
    // Notes the window's size; a new one after drawing makes the Exposes
    // under way cleared here too.
    void Size(int width, int height);
    void Draw(const Surface& screen, int window_width, int window_height, WindowRect area,
              const std::uint32_t* pixels, std::uint32_t background, bool clear);

    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    int batch_ = 1;
    bool foreground_known_ = false;
    std::uint32_t foreground_ = 0;
    // The size drawn for last, whether anything was drawn for it, and
    // whether Exposes are to be cleared here.
    int width_ = 0;
    int height_ = 0;
    bool drawn_ = false;
    bool clear_exposed_ = false;
    RunCutter cutter_;
};

}  // namespace graphics::x11

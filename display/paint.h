// SPDX-License-Identifier: MIT
// The pixel path of the display: the indexed screen into a window's pixels,
// scaled by the largest whole factor that fits and centred on black. Knows no
// windowing library, so that it can be checked on plain memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "graphics/driver_file.h"
#include "graphics/raster.h"

namespace graphics {

// A window's pixel memory: `bytes` (1 to 4) per pixel, rows `pitch` bytes
// apart. A pixel of value v is stored as the low `bytes` bytes of v, lowest
// first (as wl_shm, DRM's dumb buffers and an LSBFirst X server lay them out).
struct WindowPixels {
    std::uint8_t* pixels;
    int width;
    int height;
    int pitch;
    int bytes;
};

// The pixel values of the palette's first `count` colours (the rest of the
// 256 black) as 0x00RRGGBB: XRGB8888, the layout wl_shm and DRM's dumb
// buffers take. `palette` is read no further than its first min(count, 256).
void XrgbPalette(const Rgb* palette, int count, std::uint32_t* pixels /* 256 */);

// A rectangle of window pixels.
struct WindowRect {
    int x;
    int y;
    int w;
    int h;
};

// Where the screen lands in a window of the given size: each screen pixel
// becomes scale x scale window pixels, the screen's top-left corner at
// (left, top). A window smaller than the screen shows its middle at scale 1
// (left and top are then negative).
struct Placement {
    int scale;
    int left;
    int top;
};

Placement PlaceScreen(int screen_width, int screen_height, int window_width, int window_height);

// The window pixels that show the screen pixels within `area` (inclusive
// bounds), cut to a window of the given size; w or h is 0 when none do.
WindowRect WindowArea(const Placement& place, const ClipRect& area, int window_width,
                      int window_height);

// Paints a screen into a window and remembers what it showed, so that the
// next paint touches only the pixels that have changed since.
class ScreenPainter {
public:
    // At most this many rectangles come out of one paint; more changed
    // stretches are joined into the last.
    static constexpr int MaxRects = 8;

    // Paints the whole window: the screen through `colour` (its 256 pixel
    // values) and `black` around it.
    void PaintWhole(const WindowPixels& window, const Surface& screen, const std::uint32_t* colour,
                    std::uint32_t black);

    // Takes the window as showing a screen of 0s without painting it: for a
    // window whose memory is all zero bytes where colour 0's pixel value is 0
    // too (fresh shared memory). PaintChanged then writes only the pixels
    // that differ from 0, and memory never written stays unbacked.
    void AssumeCleared(const Surface& screen);

    // Paints the pixels of the screen within `area` (inclusive bounds) that
    // differ from what the last paint showed. PaintWhole must have shown this
    // screen on this window first. Returns how many rectangles of `rects`
    // (MaxRects long) cover the window pixels that changed.
    int PaintChanged(const WindowPixels& window, const Surface& screen, ClipRect area,
                     const std::uint32_t* colour, WindowRect* rects);

private:
    // Takes the window as showing `screen` whole.
    void TakeAsShown(const Surface& screen);

    // Memory for the screen as shown, of the screen's size; all 0 when `zero`.
    void Remember(const Surface& screen, bool zero);

    struct Unmap {
        std::size_t size;
        void operator()(std::uint8_t* p) const;
    };
    using Shown = std::unique_ptr<std::uint8_t[], Unmap>;
    // The screen as last painted. Its memory comes zero from the system and
    // is written row by row, so rows never drawn on cost none. Null when
    // there was none to be had: every paint then repaints its whole area.
    Shown shown_{nullptr, Unmap{0}};
    int shown_width_ = 0;
    int shown_height_ = 0;
};

}  // namespace graphics

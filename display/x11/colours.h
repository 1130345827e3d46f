// SPDX-License-Identifier: MIT
// The palette's colours as pixel values of the screen's visual, for a GC's
// foreground: nothing is ever converted pixel by pixel.
//
// - TrueColor (any depth): each channel to the nearest value its mask holds,
//   worked out here, with nothing asked of the server.
// - PseudoColor, DirectColor, StaticColor: each colour allocated in the
//   default colour map (AllocColor); the server answers with the nearest
//   where the map is fixed. Where a map that can change has no room left, a
//   private one of the same visual holds the palette, set on the window and
//   installed.
// - GrayScale, StaticGray: the same for the colour's luminance.
//
// The requests go out with a batch that is waited for anyway, so that the
// colours cost no wait of their own.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

#include "graphics/driver_file.h"

namespace graphics::x11 {

class Colours {
public:
    // Works out the pixel values, or asks the server for them (answers to be
    // taken by Take), for `count` colours of `palette` (at most 256; the
    // rest are black) on `screen`, whose root visual is `visual`.
    void Ask(xcb_connection_t* c, const xcb_screen_t& screen, const xcb_visualtype_t& visual,
             const Rgb* palette, int count);

    // Takes the server's answers: call once a reply to a request sent after
    // Ask has come, so that none of them is waited for. Where the map had no
    // room, makes the private one and gives `window` it, with its black as
    // the background pixel. Does nothing after Ask when nothing was asked.
    void Take(xcb_connection_t* c, xcb_window_t window);

    // The pixel value of each of the 256 colour indices.
    const std::uint32_t* pixels() const { return pixel_; }
    // The window's background, black: areas the server clears show it, and
    // colours of this value need not be drawn.
    std::uint32_t background() const { return background_; }

private:
    void MakePrivateMap(xcb_connection_t* c, xcb_window_t window);

    xcb_screen_t screen_{};
    xcb_visualtype_t visual_{};
    Rgb palette_[256]{};
    int count_ = 0;
    bool asked_ = false;
    xcb_alloc_color_cookie_t cookies_[256]{};
    std::uint32_t pixel_[256]{};
    std::uint32_t background_ = 0;
};

}  // namespace graphics::x11

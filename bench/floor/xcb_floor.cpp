// SPDX-License-Identifier: MIT
// The X11 floor for the display benchmarks: the least an XCB program must do
// to show morph's seven frames full screen. One connection; the two atoms of
// the full-screen request asked for while the window is made, and one wait
// for their replies; the window as large as the screen, asking the window
// manager for full screen (without one it covers the screen by itself); one
// wait for its first Expose; then each frame converted into 32-bit pixels a
// strip of rows at a time and sent with PutImage, a line read from standard
// input after each. Nothing else: no events after the first, no shared
// memory, no repaint, no keyboard.
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/floor/floor_screen.h"
#include "figure/frames.h"

namespace {

int Fail(const char* why) {
    std::fprintf(stderr, "morph_xcb_floor: %s\n", why);
    return 1;
}

// The visual's masks as shifts, when its pixels are 8-bit red, green, blue.
bool Shifts(const xcb_screen_t* screen, int shifts[3]) {
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
            if (v.data->visual_id != screen->root_visual) continue;
            const std::uint32_t masks[3] = {v.data->red_mask, v.data->green_mask,
                                            v.data->blue_mask};
            for (int i = 0; i < 3; ++i) {
                shifts[i] = std::countr_zero(masks[i] | 0x80000000u);
                if (masks[i] != 0xFFu << shifts[i]) return false;
            }
            return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR;
        }
    }
    return false;
}

}  // namespace

int main() {
    FloorScreen frames;
    if (!frames.Open("morph_xcb_floor")) return 1;

    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c) != 0) return Fail("cannot connect to the X display");
    const xcb_setup_t* setup = xcb_get_setup(c);
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    const xcb_screen_t* screen = screens.data;
    int shifts[3];
    bool four_bytes = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
        if (f.data->depth == screen->root_depth) four_bytes = f.data->bits_per_pixel == 32;
    }
    if (screen->root_depth != 24 || !four_bytes || !Shifts(screen, shifts))
        return Fail("the screen is not 24-bit TrueColor in 32-bit pixels");
    frames.SetPixelFormat(shifts[0], shifts[1], shifts[2]);
    const int w = screen->width_in_pixels;
    const int h = screen->height_in_pixels;
    frames.SetWindowSize(w, h);

    const xcb_intern_atom_cookie_t state = xcb_intern_atom(c, 0, 13, "_NET_WM_STATE");
    const xcb_intern_atom_cookie_t full = xcb_intern_atom(c, 0, 24, "_NET_WM_STATE_FULLSCREEN");
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                      static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    xcb_intern_atom_reply_t* state_reply = xcb_intern_atom_reply(c, state, nullptr);
    xcb_intern_atom_reply_t* full_reply = xcb_intern_atom_reply(c, full, nullptr);
    if (state_reply == nullptr || full_reply == nullptr) return Fail("the display did not answer");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state_reply->atom, XCB_ATOM_ATOM, 32, 1,
                        &full_reply->atom);
    std::free(state_reply);
    std::free(full_reply);
    xcb_map_window(c, window);
    xcb_flush(c);
    // Pixels sent before the window shows would be lost.
    for (;;) {
        xcb_generic_event_t* e = xcb_wait_for_event(c);
        if (e == nullptr) return Fail("the display connection was lost");
        const bool exposed = (e->response_type & 0x7F) == XCB_EXPOSE;
        std::free(e);
        if (exposed) break;
    }

    // Strips that fit the core protocol's request size (the request's own
    // header takes 24 bytes).
    const int pitch = w * 4;
    const int rows =
        std::max(1, std::min(h, static_cast<int>((setup->maximum_request_length * 4u - 24) /
                                                 static_cast<unsigned>(pitch))));
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(pitch) * rows);
    for (int k = 1; k <= FrameCount; ++k) {
        frames.Draw(k);
        for (int y = 0; y < h; y += rows) {
            const int n = std::min(rows, h - y);
            frames.Paint(y, y + n, strip.data(), pitch);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(n), 0, static_cast<std::int16_t>(y), 0, 24,
                          static_cast<std::uint32_t>(pitch * n), strip.data());
        }
        xcb_flush(c);
        ReadLine();
    }
    xcb_disconnect(c);
    return 0;
}

// SPDX-License-Identifier: MIT
#include "display/x11/colours.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <iterator>

namespace graphics::x11 {

namespace {

bool IsGrey(const xcb_visualtype_t& v) {
    return v._class == XCB_VISUAL_CLASS_GRAY_SCALE || v._class == XCB_VISUAL_CLASS_STATIC_GRAY;
}

// The colour as the visual shows it: grey visuals show luminance (ITU-R
// BT.601 weights), so that is what is asked for.
Rgb Wanted(const Rgb& c, const xcb_visualtype_t& v) {
    if (!IsGrey(v)) return c;
    const auto l = static_cast<std::uint8_t>((299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000);
    return {l, l, l};
}

// One 8-bit channel to the nearest value `mask` holds, in its place.
std::uint32_t Channel(std::uint8_t value, std::uint32_t mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const std::uint64_t max = mask >> shift;
    const std::uint64_t v = (value * max * 2 + 255) / 510;
    return static_cast<std::uint32_t>(v << shift) & mask;
}

// 8 bits to the 16 of the protocol: 0xAB to 0xABAB.
std::uint16_t Wide(std::uint8_t v) { return static_cast<std::uint16_t>(v * 257); }

}  // namespace

void Colours::Ask(xcb_connection_t* c, const xcb_screen_t& screen, const xcb_visualtype_t& visual,
                  const Rgb* palette, int count) {
    screen_ = screen;
    visual_ = visual;
    count_ = std::clamp(count, 0, 256);
    for (int i = 0; i < 256; ++i) palette_[i] = i < count_ ? palette[i] : Rgb{0, 0, 0};
    background_ = screen.black_pixel;
    std::fill(std::begin(pixel_), std::end(pixel_), background_);
    asked_ = visual._class != XCB_VISUAL_CLASS_TRUE_COLOR;
    if (!asked_) {
        for (int i = 0; i < count_; ++i) {
            const Rgb& p = palette_[i];
            pixel_[i] = Channel(p.r, visual.red_mask) | Channel(p.g, visual.green_mask) |
                        Channel(p.b, visual.blue_mask);
        }
        return;
    }
    for (int i = 0; i < count_; ++i) {
        const Rgb w = Wanted(palette_[i], visual);
        cookies_[i] = xcb_alloc_color(c, screen.default_colormap, Wide(w.r), Wide(w.g), Wide(w.b));
    }
}

void Colours::Take(xcb_connection_t* c, xcb_window_t window) {
    if (!asked_) return;
    asked_ = false;
    bool full = false;
    for (int i = 0; i < count_; ++i) {
        xcb_generic_error_t* error = nullptr;
        xcb_alloc_color_reply_t* r = xcb_alloc_color_reply(c, cookies_[i], &error);
        if (r != nullptr) {
            pixel_[i] = r->pixel;
        } else {
            full = true;
        }
        std::free(r);
        std::free(error);
    }
    // A fixed map always answers with its nearest; only one that can
    // change can be full.
    const bool fixed = visual_._class == XCB_VISUAL_CLASS_STATIC_COLOR ||
                       visual_._class == XCB_VISUAL_CLASS_STATIC_GRAY;
    if (full && !fixed) MakePrivateMap(c, window);
}

// Palette colour i in cell i (in each of the three fields, on DirectColor);
// black in the first black colour's cell, or in the cell after the palette.
void Colours::MakePrivateMap(xcb_connection_t* c, xcb_window_t window) {
    const bool direct = visual_._class == XCB_VISUAL_CLASS_DIRECT_COLOR;
    const int cells = std::clamp(int{visual_.colormap_entries}, 1, 256);
    auto cell = [&](int i) -> std::uint32_t {
        const auto n = static_cast<std::uint32_t>(i % cells);
        if (!direct) return n;
        return ((n << std::countr_zero(visual_.red_mask)) & visual_.red_mask) |
               ((n << std::countr_zero(visual_.green_mask)) & visual_.green_mask) |
               ((n << std::countr_zero(visual_.blue_mask)) & visual_.blue_mask);
    };
    const xcb_colormap_t map = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_ALL, map, window, visual_.visual_id);
    xcb_coloritem_t items[257];
    int n = 0;
    int black = -1;
    for (int i = 0; i < count_ && i < cells; ++i) {
        const Rgb w = Wanted(palette_[i], visual_);
        if (black < 0 && w.r == 0 && w.g == 0 && w.b == 0) black = i;
        pixel_[i] = cell(i);
        items[n++] = {pixel_[i],
                      Wide(w.r),
                      Wide(w.g),
                      Wide(w.b),
                      XCB_COLOR_FLAG_RED | XCB_COLOR_FLAG_GREEN | XCB_COLOR_FLAG_BLUE,
                      0};
    }
    for (int i = cells; i < count_; ++i) pixel_[i] = cell(i);
    if (black < 0) {
        black = std::min(count_, cells - 1);
        items[n++] = {cell(black),
                      0,
                      0,
                      0,
                      XCB_COLOR_FLAG_RED | XCB_COLOR_FLAG_GREEN | XCB_COLOR_FLAG_BLUE,
                      0};
    }
    background_ = cell(black);
    for (int i = count_; i < 256; ++i) pixel_[i] = background_;
    xcb_store_colors(c, map, static_cast<std::uint32_t>(n), items);
    const std::uint32_t values[] = {background_, map};
    xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL | XCB_CW_COLORMAP, values);
    // Without a window manager nobody else installs it; with one, it does
    // so again as the window takes the focus.
    xcb_install_colormap(c, map);
}

}  // namespace graphics::x11

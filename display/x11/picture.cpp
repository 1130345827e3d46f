// SPDX-License-Identifier: MIT
// Each colour is one pass over the screen pixels the area shows: memchr
// finds its runs, and a run that matches one of the row above (same
// columns) extends that one's rectangle downwards instead of starting its
// own, so a vertical line is one rectangle.
#include "display/x11/picture.h"

#include <algorithm>
#include <cstring>

namespace graphics::x11 {

namespace {

// The bytes of a PolyFillRectangle request before its rectangles, and of one.
constexpr std::size_t FillHeader = 12;
constexpr std::size_t RectBytes = 8;
// Rectangles a request at most: 32 kB of them, whatever the server allows.
constexpr std::size_t MaxBatch = 4096;

}  // namespace

void RunCutter::Cut(const Surface& screen, int window_width, int window_height, WindowRect area,
                    const std::uint32_t* pixels, std::uint32_t background, int batch,
                    FillRects fill, void* context) {
    const int x0 = std::max(area.x, 0);
    const int y0 = std::max(area.y, 0);
    const int x1 = std::min(area.x + area.w, window_width);
    const int y1 = std::min(area.y + area.h, window_height);
    if (x0 >= x1 || y0 >= y1) return;
    place_ = PlaceScreen(screen.width, screen.height, window_width, window_height);
    area_ = {x0, y0, x1 - x0, y1 - y0};
    batch_ = static_cast<std::size_t>(std::max(batch, 1));
    fill_ = fill;
    context_ = context;
    // The screen pixels whose window pixels meet the area: columns
    // [left, right), rows [top, bottom). A quotient rounded towards 0 rather
    // than down is one of the margin's, where the clamp takes it anyway.
    const int s = place_.scale;
    const int left = std::max(0, (x0 - place_.left) / s);
    const int right = std::min(screen.width, (x1 - place_.left + s - 1) / s);
    const int top = std::max(0, (y0 - place_.top) / s);
    const int bottom = std::min(screen.height, (y1 - place_.top + s - 1) / s);
    if (left >= right || top >= bottom) return;

    bool used[256] = {};
    for (int y = top; y < bottom; ++y) {
        const std::uint8_t* row = screen.pixels + static_cast<std::ptrdiff_t>(y) * screen.width;
        for (int x = left; x < right; ++x) used[row[x]] = true;
    }
    const auto width = static_cast<std::size_t>(right - left);
    open_.reserve(width / 2 + 1);
    next_.reserve(width / 2 + 1);
    rects_.reserve(std::min(batch_, MaxBatch));
    for (int c = 0; c < 256; ++c) {
        if (!used[c] || pixels[c] == background) continue;
        pixel_ = pixels[c];
        open_.clear();
        for (int y = top; y < bottom; ++y) {
            const std::uint8_t* row = screen.pixels + static_cast<std::ptrdiff_t>(y) * screen.width;
            next_.clear();
            std::size_t i = 0;  // the first run of the row above not yet matched or ended
            for (int x = left; x < right;) {
                const void* found = std::memchr(row + x, c, static_cast<std::size_t>(right - x));
                if (found == nullptr) break;
                const auto a = static_cast<int>(static_cast<const std::uint8_t*>(found) - row);
                int b = a + 1;
                while (b < right && row[b] == c) ++b;
                // Runs above that start before this one match none of this row.
                while (i < open_.size() && open_[i].left < a) Emit(open_[i++], y);
                if (i < open_.size() && open_[i].left == a && open_[i].right == b) {
                    next_.push_back(open_[i++]);
                } else {
                    next_.push_back({a, b, y});
                }
                x = b;
            }
            while (i < open_.size()) Emit(open_[i++], y);
            open_.swap(next_);
        }
        for (const Open& run : open_) Emit(run, bottom);
        Flush();
    }
}

// The window pixels of screen columns [run.left, run.right) and rows
// [run.top, bottom), cut to the area.
void RunCutter::Emit(const Open& run, int bottom) {
    const int s = place_.scale;
    const int x0 = std::max(area_.x, place_.left + run.left * s);
    const int x1 = std::min(area_.x + area_.w, place_.left + run.right * s);
    const int y0 = std::max(area_.y, place_.top + run.top * s);
    const int y1 = std::min(area_.y + area_.h, place_.top + bottom * s);
    if (x0 >= x1 || y0 >= y1) return;
    rects_.push_back({static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0),
                      static_cast<std::uint16_t>(x1 - x0), static_cast<std::uint16_t>(y1 - y0)});
    if (rects_.size() >= batch_) Flush();
}

void RunCutter::Flush() {
    if (rects_.empty()) return;
    fill_(context_, pixel_, rects_.data(), static_cast<int>(rects_.size()));
    rects_.clear();
}

void WindowPicture::Start(xcb_connection_t* c, xcb_window_t window, xcb_gcontext_t gc,
                          std::size_t max_request) {
    c_ = c;
    window_ = window;
    gc_ = gc;
    const std::size_t fit =
        max_request > FillHeader + RectBytes ? (max_request - FillHeader) / RectBytes : 1;
    batch_ = static_cast<int>(std::min(fit, MaxBatch));
    foreground_known_ = false;
    width_ = 0;
    height_ = 0;
    drawn_ = false;
    clear_exposed_ = false;
}

void WindowPicture::Fill(void* self, std::uint32_t pixel, const xcb_rectangle_t* rects, int count) {
    auto& p = *static_cast<WindowPicture*>(self);
    p.drawn_ = true;
    if (!p.foreground_known_ || p.foreground_ != pixel) {
        xcb_change_gc(p.c_, p.gc_, XCB_GC_FOREGROUND, &pixel);
        p.foreground_ = pixel;
        p.foreground_known_ = true;
    }
    // XCB writes the request out or copies it before it returns.
    xcb_poly_fill_rectangle(p.c_, p.window_, p.gc_, static_cast<std::uint32_t>(count), rects);
}

void WindowPicture::Size(int width, int height) {
    if (width == width_ && height == height_) return;
    clear_exposed_ = clear_exposed_ || drawn_;
    drawn_ = false;
    width_ = width;
    height_ = height;
}

void WindowPicture::Expose(const Surface& screen, int window_width, int window_height,
                           WindowRect area, const std::uint32_t* pixels, std::uint32_t background,
                           bool last) {
    Size(window_width, window_height);
    Draw(screen, window_width, window_height, area, pixels, background, clear_exposed_);
    if (last) clear_exposed_ = false;
}

void WindowPicture::Draw(const Surface& screen, int window_width, int window_height,
                         WindowRect area, const std::uint32_t* pixels, std::uint32_t background,
                         bool clear) {
    const int x0 = std::max(area.x, 0);
    const int y0 = std::max(area.y, 0);
    const int x1 = std::min(area.x + area.w, window_width);
    const int y1 = std::min(area.y + area.h, window_height);
    if (x0 >= x1 || y0 >= y1) return;
    const xcb_rectangle_t box{static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0),
                              static_cast<std::uint16_t>(x1 - x0),
                              static_cast<std::uint16_t>(y1 - y0)};
    if (clear) Fill(this, background, &box, 1);
    cutter_.Cut(screen, window_width, window_height, {x0, y0, x1 - x0, y1 - y0}, pixels, background,
                batch_, Fill, this);
}

void WindowPicture::Redraw(const Surface& screen, int window_width, int window_height,
                           ClipRect changed, const std::uint32_t* pixels,
                           std::uint32_t background) {
    Size(window_width, window_height);
    const Placement place = PlaceScreen(screen.width, screen.height, window_width, window_height);
    Draw(screen, window_width, window_height,
         WindowArea(place, changed, window_width, window_height), pixels, background, true);
}

}  // namespace graphics::x11

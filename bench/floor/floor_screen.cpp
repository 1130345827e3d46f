// SPDX-License-Identifier: MIT
#include "bench/floor/floor_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "figure/frames.h"
#include "graphics/graph.h"
#include "graphics/testing.h"

// Converts morph's in-memory frames into 32-bit window pixels in two stages, setup and painting.
// Open loads the driver data and fixes the screen size, which SetWindowSize then divides by, so
// Open comes first. SetPixelFormat fills a lookup table, SetWindowSize works out scale and
// offsets, and Paint applies both to whatever Draw last left on the memory screen. ReadLine paces
// callers between frames.
void ReadLine() {
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {}
}

bool FloorScreen::Open(const char* program) {
    if (graphics::LoadDriverFile("", "VGA", info_) != 0) {
        std::fprintf(stderr, "%s: cannot read VGA.BGI in the current directory\n", program);
        return false;
    }
    const graphics::DriverMode& mode = info_.modes[info_.mode_count - 1];
    InitGraphInMemory(mode.width, mode.height, mode.aspect);
    width_ = mode.width;
    height_ = mode.height;
    // Gives a usable 0xRRGGBB table at once; a caller with another pixel layout calls
    // SetPixelFormat again.
    SetPixelFormat(16, 8, 0);
    return true;
}

void FloorScreen::SetPixelFormat(int red_shift, int green_shift, int blue_shift) {
    for (int i = 0; i < 256; ++i) {
        const graphics::Rgb c = info_.palette[i];
        colour_[i] = (std::uint32_t{c.r} << red_shift) | (std::uint32_t{c.g} << green_shift) |
                     (std::uint32_t{c.b} << blue_shift);
    }
}

void FloorScreen::SetWindowSize(int width, int height) {
    window_width_ = width;
    window_height_ = height;
    // A 640x480 screen in a 1920x1080 window gets min(3, 2) = 2, left_ 320 and top_ 60. The floor
    // of 1 covers smaller windows, where the offsets turn negative and the picture is cropped.
    scale_ = std::max(1, std::min(width / width_, height / height_));
    left_ = (width - width_ * scale_) / 2;
    top_ = (height - height_ * scale_) / 2;
}

void FloorScreen::Draw(int k) { RenderFrame(k); }

void FloorScreen::Paint(int first, int last, std::uint8_t* out, int pitch) const {
    const std::uint8_t* frame = ViewScreen().pixels;
    // The screen columns that show (a window narrower than the screen shows
    // its middle at scale 1) and the window columns they cover.
    const int sx0 = std::max(0, -left_);
    // With a 600-pixel window and a 640-pixel screen, left_ is -20, so columns 20 to 619 fill
    // window columns 0 to 599.
    const int sx1 = std::min(width_, (window_width_ - left_) / scale_);
    const int from = left_ + sx0 * scale_;
    const int to = left_ + sx1 * scale_;
    for (int y = first; y < last; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(out + static_cast<std::ptrdiff_t>(y - first) * pitch);
        // Rows above the picture need their own test: division truncates toward zero, so y - top_
        // = -1 at scale 2 would give row 0.
        const int sy = y < top_ ? -1 : (y - top_) / scale_;
        if (sy < 0 || sy >= height_ || sx0 >= sx1) {
            std::fill(row, row + window_width_, colour_[0]);
            continue;
        }
        // Each screen row is converted once, into the first window row that
        // shows it (or the first of this call); the others copy it.
        if (y > first && (y - top_) % scale_ != 0) {
            std::memcpy(row, out + static_cast<std::ptrdiff_t>(y - first - 1) * pitch,
                        static_cast<std::size_t>(window_width_) * 4);
            continue;
        }
        std::fill(row, row + from, colour_[0]);
        std::fill(row + to, row + window_width_, colour_[0]);
        const std::uint8_t* source = frame + static_cast<std::ptrdiff_t>(sy) * width_;
        std::uint32_t* pixel = row + from;
        for (int sx = sx0; sx < sx1; ++sx) {
            const std::uint32_t c = colour_[source[sx]];
            for (int r = 0; r < scale_; ++r) *pixel++ = c;
        }
    }
}

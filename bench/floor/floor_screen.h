// SPDX-License-Identifier: MIT
// What the floor programs share: the least any program showing morph's frames
// has to do whatever its display library. The mode and the palette come from
// VGA.BGI in the current directory, as for morph; each frame is drawn on a
// screen in memory by morph's own code just before it is shown (that takes
// microseconds), then converted through the palette into 32-bit window
// pixels, scaled by the largest whole factor that fits and centred on black.
#pragma once

#include <cstdint>

#include "graphics/driver_file.h"

// Reads up to and including the next LF; returns at the end of input too.
void ReadLine();

class FloorScreen {
public:
    // Reads VGA.BGI and opens graphics in memory; false, with a line on
    // standard error naming `program`, when the file cannot be read.
    bool Open(const char* program);

    int width() const { return width_; }
    int height() const { return height_; }

    // The window pixel of palette entry i, for a window whose pixels are
    // 0xRRGGBB (red at bit `red_shift`, and so on).
    void SetPixelFormat(int red_shift, int green_shift, int blue_shift);
    // Sets the window's size; the screen's place in it follows.
    void SetWindowSize(int width, int height);

    // Draws frame k (1 to FrameCount) on the screen in memory.
    void Draw(int k);
    // Writes window rows [first, last) of the frame last drawn, black around
    // the picture included, to `out` (row `first` there, rows `pitch` bytes
    // apart).
    void Paint(int first, int last, std::uint8_t* out, int pitch) const;

private:
    graphics::DriverInfo info_{};
    int width_ = 0;
    int height_ = 0;
    std::uint32_t colour_[256] = {};
    int window_width_ = 0;
    int window_height_ = 0;
    int scale_ = 1;
    int left_ = 0;
    int top_ = 0;
};

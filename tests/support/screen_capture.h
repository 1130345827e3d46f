// SPDX-License-Identifier: MIT
// Test support: what an X server shows, read back pixel for pixel.
//
// Captures the whole root window of a display (XGetImage, so the contents of
// every mapped window on it), as 0xRRGGBB values, row after row: on a
// true-colour screen from the pixel values' bits, on any other through the
// colour map installed on it. Linked with libX11; only tests use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScreenImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, width * height, row after row

    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// The root window of `display` (e.g. ":57"). False, with `error` set, when the
// display cannot be opened or read.
bool CaptureScreen(const std::string& display, ScreenImage& image, std::string& error);

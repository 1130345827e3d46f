// SPDX-License-Identifier: MIT
// Paletted PNG files of 16-colour screens, written and read with libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/testing.h"
#include "tools/palette.h"

// One palette index per pixel, row after row, no padding.
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A copy of the screen's pixels.
IndexedImage ImageOf(const ScreenView& screen);

// Writes the image, 4 bits a pixel, with the 16 colours of `palette`. Every
// pixel must be below 16. On failure returns false and says why in `error`,
// naming the file.
bool WritePng(const std::string& path, const IndexedImage& image, const Palette& palette,
              std::string& error);

// Reads a paletted PNG back into its palette indices, and its first 16
// colours into `palette` when given (black where it has fewer). On failure
// (no such file, not a PNG, not paletted) returns false and says why in
// `error`.
bool ReadPng(const std::string& path, IndexedImage& image, std::string& error,
             Palette* palette = nullptr);

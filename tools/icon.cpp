// SPDX-License-Identifier: MIT
#include "tools/icon.h"

#include <algorithm>

#include "figure/frames.h"
#include "graphics/graph.h"
#include "graphics/testing.h"

namespace {

struct Bounds {
    int left, top, right, bottom;  // inclusive; empty when right < left
};

Bounds LitBounds(const IndexedImage& frame) {
    // Starts inside out, so the first lit pixel sets all four sides, and a frame with none keeps
    // right = -1, below left.
    Bounds b{frame.width, frame.height, -1, -1};
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            if (frame.at(x, y) == 0) continue;
            b.left = std::min(b.left, x);
            b.right = std::max(b.right, x);
            b.top = std::min(b.top, y);
            b.bottom = std::max(b.bottom, y);
        }
    }
    return b;
}

}  // namespace

IndexedImage FrameIcon(const IndexedImage& frame, int size) {
    IndexedImage icon;
    icon.width = size;
    icon.height = size;
    icon.pixels.assign(static_cast<std::size_t>(size) * size, 0);
    const Bounds b = LitBounds(frame);
    // Must come before the sizes are worked out: with nothing lit, w and h would not be positive
    // and the divisions below would have no meaning.
    if (b.right < b.left) return icon;
    const int w = b.right - b.left + 1;
    const int h = b.bottom - b.top + 1;
    const int span = std::max(w, h);
    if (span <= size) {
        // Rounds down, so the longer side still fits. A 20 x 10 box in a 64 icon gets factor 3,
        // becomes 60 x 30 and starts at (2, 17).
        const int factor = size / span;
        const int x0 = (size - w * factor) / 2;
        const int y0 = (size - h * factor) / 2;
        for (int y = 0; y < h * factor; ++y) {
            for (int x = 0; x < w * factor; ++x) {
                icon.at(x0 + x, y0 + y) = frame.at(b.left + x / factor, b.top + y / factor);
            }
        }
        return icon;
    }
    // Icon pixel i covers screen pixels [i * span / size, ceil((i + 1) * span / size)),
    // the same step across and down.
    const int iw = (w * size + span - 1) / span;
    // Rounded up, so a thin box keeps at least one row. With w = 249, h = 109 and size = 32, ih is
    // 15 and y0 is 8.
    const int ih = (h * size + span - 1) / span;
    const int x0 = (size - iw) / 2;
    const int y0 = (size - ih) / 2;
    for (int j = 0; j < ih; ++j) {
        const int sy0 = b.top + j * span / size;
        // Rounding the end up leaves no screen row out; neighbouring spans may share one. In that
        // example row 0 covers 0 to 7 and row 1 starts at 7. Row 14 would end at 117, so the
        // minimum holds it to the box's 109 rows.
        const int sy1 = std::min(b.bottom + 1, b.top + ((j + 1) * span + size - 1) / size);
        for (int i = 0; i < iw; ++i) {
            const int sx0 = b.left + i * span / size;
            const int sx1 = std::min(b.right + 1, b.left + ((i + 1) * span + size - 1) / size);
            std::uint8_t lit = 0;
            // Both loops stop at the first non-zero index, scanning row by row; colours are never
            // blended, so the result is still a palette index.
            for (int sy = sy0; sy < sy1 && lit == 0; ++sy) {
                for (int sx = sx0; sx < sx1 && lit == 0; ++sx) lit = frame.at(sx, sy);
            }
            icon.at(x0 + i, y0 + j) = lit;
        }
    }
    return icon;
}

IndexedImage TruckIcon(int size) {
    InitGraphInMemory(640, 480);
    RenderFrame(1);
    // The picture has to be taken between RenderFrame and CloseGraph, while the screen is open.
    const IndexedImage frame = ImageOf(ViewScreen());
    CloseGraph();
    return FrameIcon(frame, size);
}

std::vector<std::uint32_t> IconArgb(const IndexedImage& icon, const Palette& palette) {
    std::vector<std::uint32_t> argb;
    argb.reserve(icon.pixels.size());
    for (const std::uint8_t index : icon.pixels) {
        const graphics::Rgb& c = palette.at(index);
        // Alpha is fixed at 0xFF, index 0 included. Red 0xAA, green 0x55, blue 0 gives 0xFFAA5500.
        argb.push_back(0xFF000000u | static_cast<std::uint32_t>(c.r) << 16 |
                       static_cast<std::uint32_t>(c.g) << 8 | c.b);
    }
    return argb;
}

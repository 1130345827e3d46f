// SPDX-License-Identifier: MIT
// Test-facing entry of the graphics layer: graphics on an in-memory screen,
// with no display. The program itself has no way to reach it.
#pragma once

#include <cstdint>

#include "graphics/graph.h"
#include "graphics/state.h"

// Opens graphics as InitGraph does, on a screen of the given size in memory.
void InitGraphInMemory(int width = 640, int height = 480, int aspect = 10000);

// The screen the operations draw into, to read: width * height bytes, row
// after row (pixels null while graphics is off). Looking changes nothing, not
// even what the next ClearDevice erases.
struct ScreenView {
    const std::uint8_t* pixels;
    int width;
    int height;

    std::uint8_t at(int x, int y) const { return pixels[y * width + x]; }
};
ScreenView ViewScreen();

const graphics::DrawState& GraphDrawState();

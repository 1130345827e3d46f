// Test-facing entry of the graphics layer: graphics on an in-memory screen,
// with no display. The program itself has no way to reach it.
#pragma once

#include <cstdint>

#include "graphics/graph.h"
#include "graphics/raster.h"

struct DrawState {
    std::uint8_t colour;
    std::uint8_t fill_pattern;
    std::uint8_t fill_colour;
    Point position;  // current position
    ClipRect viewport;
    std::int16_t result;  // result of the last operation; the program never reads it
};

// Opens graphics as InitGraph does, on a screen of the given size in memory.
void InitGraphInMemory(int width = 640, int height = 480, int aspect = 10000);

// The screen that the operations draw into (pixels null while graphics is off).
Surface GraphScreen();

const DrawState& GraphDrawState();

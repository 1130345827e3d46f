// SPDX-License-Identifier: MIT
// The drawing state the operations keep between calls.
#pragma once

#include <cstdint>

#include "graphics/graph.h"
#include "graphics/raster.h"

namespace graphics {

struct DrawState {
    std::uint8_t colour;
    std::uint8_t fill_pattern;
    std::uint8_t fill_colour;
    Point position;  // current position
    ClipRect viewport;
    std::int16_t result;  // result of the last operation; the program never reads it
};

}  // namespace graphics

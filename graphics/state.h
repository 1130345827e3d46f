// SPDX-License-Identifier: MIT
// The drawing state the operations keep between calls.
#pragma once

#include <cstdint>

#include "graphics/raster.h"

namespace graphics {

struct DrawState {
    std::uint8_t colour;
    std::uint8_t fill_pattern;
    std::uint8_t fill_colour;
    ClipRect viewport;
};

}  // namespace graphics

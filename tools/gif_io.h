// SPDX-License-Identifier: MIT
// Animated GIF files of 16-colour pictures, written with giflib.
#pragma once

#include <string>
#include <vector>

#include "tools/palette.h"
#include "tools/png_io.h"

struct GifFrame {
    IndexedImage image;  // every frame the same size, every pixel below 16
    int delay = 100;     // how long it is shown, in hundredths of a second
};

// Writes the frames as one GIF89a animation that loops for ever, with the 16
// colours of `palette`. On failure returns false and says why in `error`,
// naming the file.
bool WriteAnimatedGif(const std::string& path, const std::vector<GifFrame>& frames,
                      const Palette& palette, std::string& error);

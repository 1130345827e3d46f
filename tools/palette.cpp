// SPDX-License-Identifier: MIT
#include "tools/palette.h"

#include <cstddef>

// Written by the build from data/VGA.BGI.
extern const unsigned char BuiltInDriverFile[];
extern const std::size_t BuiltInDriverFileSize;

bool DriverPalette(Palette& palette) {
    static graphics::DriverInfo info;
    if (graphics::ParseDriverFile(BuiltInDriverFile, BuiltInDriverFileSize, "VGA", info) != 0) {
        return false;
    }
    // Modes can differ in colour count, so the richest one decides: counts of 2, 4 and 16 give 16
    // and pass, while 2 and 4 give 4 and fail.
    int colours = 0;
    for (int m = 0; m < info.mode_count; ++m) {
        if (info.modes[m].colours > colours) colours = info.modes[m].colours;
    }
    // Tested before the copy, so a false return leaves `palette` untouched.
    if (colours < static_cast<int>(palette.size())) return false;
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = info.palette[i];
    return true;
}

// SPDX-License-Identifier: MIT
// Driver files: data that describes one graphics driver, its modes and its
// palette. Never code. The format is documented in the README.
#pragma once

#include <cstddef>
#include <cstdint>

namespace graphics {

struct DriverMode {
    std::int16_t number;  // the mode code InitGraph reports
    int width;
    int height;
    int colours;
    int aspect;  // vertical radius factor for Circle and Arc, 10000 = square pixels
};

struct Rgb {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
};

inline constexpr int MaxDriverModes = 8;

// The largest valid file, comments and empty lines aside: the magic, the
// driver line with the longest name, eight modes and 256 colours, every number
// written with the most digits allowed. Larger files are refused unread.
inline constexpr std::size_t MaxDriverFileSize =
    (sizeof "BGI-DRIVER 1\n" - 1) + (sizeof "driver NNNNNNNN 00000\n" - 1) +
    MaxDriverModes * (sizeof "mode 00000 00000 00000 00000 00000\n" - 1) +
    256 * (sizeof "colour 00000 00000 00000 00000\n" - 1);

struct DriverInfo {
    std::int16_t code;  // the driver code InitGraph reports
    int mode_count;     // 1 .. MaxDriverModes
    DriverMode modes[MaxDriverModes];
    Rgb palette[256];  // one entry per colour of the mode with the most colours
};

// Reads "<dir>/<name>.BGI" (dir empty: the current directory) into `info`.
// Returns 0, DriverFileMissing or DriverFileInvalid; on failure it notes why
// (graphics/failure.h), naming the file and, for a bad line, its number.
std::int16_t LoadDriverFile(const char* dir, const char* name, DriverInfo& info);

// Checks and decodes the bytes of a driver file. Returns 0 or DriverFileInvalid,
// and notes why it is invalid.
std::int16_t ParseDriverFile(const unsigned char* data, std::size_t size, const char* name,
                             DriverInfo& info);

}  // namespace graphics

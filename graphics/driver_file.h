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

struct DriverInfo {
    std::int16_t code;  // the driver code InitGraph reports
    int mode_count;     // 1 .. MaxDriverModes
    DriverMode modes[MaxDriverModes];
    Rgb palette[256];  // one entry per colour of the mode with the most colours
};

// Reads "<dir>/<name>.BGI" (dir empty: the current directory) into `info`.
// Returns 0, DriverFileMissing or DriverFileInvalid.
std::int16_t LoadDriverFile(const char* dir, const char* name, DriverInfo& info);

// Checks and decodes the bytes of a driver file. Returns 0 or DriverFileInvalid.
std::int16_t ParseDriverFile(const unsigned char* data, std::size_t size, const char* name,
                             DriverInfo& info);

}  // namespace graphics

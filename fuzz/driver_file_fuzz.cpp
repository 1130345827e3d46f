// SPDX-License-Identifier: MIT
// The driver-file parser on arbitrary bytes. Whatever it accepts must be
// within every range of the format, and must read back the same when written
// out again in the plainest form; whatever it is given, it must neither
// crash nor touch memory outside the input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/check.h"
#include "graphics/driver_file.h"
#include "graphics/failure.h"
#include "graphics/graph.h"

using graphics::DriverInfo;
using graphics::DriverMode;
using graphics::MaxDriverModes;
using graphics::ParseDriverFile;

namespace {

// The palette entries a file must list: one per colour of its widest mode.
int PaletteSize(const DriverInfo& info) {
    int size = 0;
    for (int i = 0; i < info.mode_count; ++i) {
        if (info.modes[i].colours > size) size = info.modes[i].colours;
    }
    return size;
}

void CheckRanges(const DriverInfo& info) {
    Check(info.code >= 1, "driver code out of range");  // int16_t: at most 32767 anyway
    Check(info.mode_count >= 1 && info.mode_count <= MaxDriverModes, "mode count out of range");
    for (int i = 0; i < info.mode_count; ++i) {
        const DriverMode& m = info.modes[i];
        Check(m.number >= 0, "mode number out of range");
        Check(m.width >= 1 && m.width <= 4096, "width out of range");
        Check(m.height >= 1 && m.height <= 4096, "height out of range");
        Check(m.colours >= 2 && m.colours <= 256, "colours out of range");
        Check(m.aspect >= 1 && m.aspect <= 65535, "aspect out of range");
        for (int j = 0; j < i; ++j) Check(info.modes[j].number != m.number, "mode number twice");
    }
    // Entries past the palette's size are left as the parse started them.
    for (int i = PaletteSize(info); i < 256; ++i) {
        Check(info.palette[i].r == 0 && info.palette[i].g == 0 && info.palette[i].b == 0,
              "palette entry past the palette's size");
    }
}

// The plainest file that says what `info` holds.
std::string WriteOut(const DriverInfo& info, const char* name) {
    std::string text =
        "BGI-DRIVER 1\ndriver " + std::string(name) + " " + std::to_string(info.code) + "\n";
    for (int i = 0; i < info.mode_count; ++i) {
        const DriverMode& m = info.modes[i];
        text += "mode " + std::to_string(m.number) + " " + std::to_string(m.width) + " " +
                std::to_string(m.height) + " " + std::to_string(m.colours) + " " +
                std::to_string(m.aspect) + "\n";
    }
    for (int i = 0; i < PaletteSize(info); ++i) {
        text += "colour " + std::to_string(i) + " " + std::to_string(info.palette[i].r) + " " +
                std::to_string(info.palette[i].g) + " " + std::to_string(info.palette[i].b) + "\n";
    }
    return text;
}

bool SameInfo(const DriverInfo& a, const DriverInfo& b) {
    if (a.code != b.code || a.mode_count != b.mode_count) return false;
    for (int i = 0; i < a.mode_count; ++i) {
        const DriverMode& x = a.modes[i];
        const DriverMode& y = b.modes[i];
        if (x.number != y.number || x.width != y.width || x.height != y.height ||
            x.colours != y.colours || x.aspect != y.aspect) {
            return false;
        }
    }
    for (int i = 0; i < 256; ++i) {
        if (a.palette[i].r != b.palette[i].r || a.palette[i].g != b.palette[i].g ||
            a.palette[i].b != b.palette[i].b) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    // The name the file was looked up by; the shipped one, so that real
    // driver files make good seeds.
    const char* const name = "VGA";
    static DriverInfo info;
    std::memset(&info, 0xA5, sizeof info);  // a parse must not rely on what was there
    graphics::ClearFailure();
    const std::int16_t result = ParseDriverFile(data, size, name, info);
    Check(result == 0 || result == DriverFileInvalid, "result neither 0 nor invalid");
    const std::string why = graphics::NotedFailure();
    if (result != 0) {
        // One line for the user, naming the file.
        Check(why.rfind("VGA.BGI: ", 0) == 0, "a rejection without its reason");
        for (const char c : why) Check(c >= ' ' && c <= '~', "a reason that is no plain line");
        return 0;
    }
    Check(why.empty(), "a reason noted for a good file");

    CheckRanges(info);
    const std::string plain = WriteOut(info, name);
    static DriverInfo again;
    Check(ParseDriverFile(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), name,
                          again) == 0,
          "the plain form of an accepted file is rejected");
    Check(SameInfo(info, again), "the plain form reads back differently");
    return 0;
}

// SPDX-License-Identifier: MIT
// morph-frames: renders the seven frames of the figure on the in-memory
// screen and writes them as PNG files, frame-1.png to frame-7.png, a contact
// sheet of all seven, frames.png, and the morph as a looping animation,
// morph.gif, all in the colours of the shipped driver file; or, with
// --icon, frame 1 as a square icon of the given size (the build makes the
// menu icons so).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "figure/frames.h"
#include "graphics/graph.h"
#include "graphics/testing.h"
#include "tools/contact_sheet.h"
#include "tools/gif_io.h"
#include "tools/icon.h"
#include "tools/palette.h"
#include "tools/png_io.h"

namespace {

constexpr const char* Usage =
    "usage: morph-frames [-h | --help | --version] DIR\n"
    "       morph-frames --icon SIZE FILE\n";

// Icon sizes: from one pixel up to twice the screen's width.
constexpr int IconMaxSize = 1280;

// SIZE as a number of 1 to IconMaxSize, digits only; 0 when it is not one.
int IconSize(const char* text) {
    int size = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        size = size * 10 + (*c - '0');
        if (size > IconMaxSize) return 0;
    }
    return size;
}

// The animation: the figure's part of the screen (the contact sheet's crop)
// at twice the size, a second a frame, the mouse held longer before it loops.
constexpr int GifScale = 2;
// In hundredths of a second, as GifFrame::delay takes it: 100 is one second.
constexpr int GifDelay = 100;
constexpr int GifLastDelay = 300;

// Repeats source pixels rather than blending them, since the values are palette indices and a mean
// of two indices would be an unrelated colour.
IndexedImage FigureEnlarged(const IndexedImage& frame) {
    IndexedImage image;
    // The crop bounds are inclusive, hence the + 1: 296 - 32 + 1 = 265 columns become 530, and 296
    // - 172 + 1 = 125 rows become 250.
    image.width = (SheetCropRight - SheetCropLeft + 1) * GifScale;
    image.height = (SheetCropBottom - SheetCropTop + 1) * GifScale;
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Integer division maps each 2 x 2 block to one source pixel: x 0 and 1 read column
            // 32, x 528 and 529 read column 296.
            image.at(x, y) = frame.at(SheetCropLeft + x / GifScale, SheetCropTop + y / GifScale);
        }
    }
    return image;
}

// Passes the result through so that a call can sit inside an if. `error` comes by reference, so
// its text is read after the writer in the other argument has filled it.
bool Report(bool written, const std::string& error) {
    if (!written) std::fprintf(stderr, "morph-frames: %s\n", error.c_str());
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    const bool help =
        argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
    if (help) {
        std::fputs(Usage, stdout);
        std::fputs(
            "Writes the seven frames (frame-1.png .. frame-7.png), a contact sheet of\n"
            "them (frames.png) and the morph as a looping animation (morph.gif) into\n"
            "DIR, which is created if need be. With --icon, writes frame 1 as a\n"
            "SIZE x SIZE icon into the PNG file FILE. See morph-frames(1).\n",
            stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("morph-frames %s\n", MORPH_VERSION);
        return 0;
    }
    const bool icon = argc == 4 && std::strcmp(argv[1], "--icon") == 0;
    if (icon ? IconSize(argv[2]) == 0 : argc != 2 || argv[1][0] == '-') {
        std::fputs(Usage, stderr);
        return 2;
    }
    Palette palette;
    if (!DriverPalette(palette)) {
        std::fputs("morph-frames: the built-in driver file has no 16-colour palette\n", stderr);
        return 1;
    }
    if (icon) {
        std::string error;
        return Report(WritePng(argv[3], TruckIcon(IconSize(argv[2])), palette, error), error) ? 0
                                                                                              : 1;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "morph-frames: cannot create directory %s: %s\n", dir.c_str(),
                     ec.message().c_str());
        return 1;
    }

    InitGraphInMemory(640, 480);
    IndexedImage frames[FrameCount];
    for (int k = 1; k <= FrameCount; ++k) {
        RenderFrame(k);
        frames[k - 1] = ImageOf(ViewScreen());
    }
    CloseGraph();

    std::string error;
    for (int k = 1; k <= FrameCount; ++k) {
        const std::string path = (dir / ("frame-" + std::to_string(k) + ".png")).string();
        if (!Report(WritePng(path, frames[k - 1], palette, error), error)) return 1;
    }
    const std::string sheet = (dir / "frames.png").string();
    if (!Report(WritePng(sheet, ContactSheet(frames), palette, error), error)) return 1;

    std::vector<GifFrame> animation;
    for (int k = 1; k <= FrameCount; ++k) {
        animation.push_back(
            {FigureEnlarged(frames[k - 1]), k == FrameCount ? GifLastDelay : GifDelay});
    }
    const std::string gif = (dir / "morph.gif").string();
    if (!Report(WriteAnimatedGif(gif, animation, palette, error), error)) return 1;
    return 0;
}

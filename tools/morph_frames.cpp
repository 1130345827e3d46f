// morph-frames: renders the seven frames of the figure on the in-memory
// screen and writes them as PNG files, frame-1.png to frame-7.png, plus a
// contact sheet of all seven, frames.png.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "figure/frames.h"
#include "graphics/graph.h"
#include "graphics/testing.h"
#include "tools/contact_sheet.h"
#include "tools/png_io.h"

namespace {

constexpr const char* Usage = "usage: morph-frames [-h] DIR\n";

bool Write(const std::filesystem::path& path, const IndexedImage& image) {
    std::string error;
    if (WritePng(path.string(), image, error)) return true;
    std::fprintf(stderr, "morph-frames: %s\n", error.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "-h") == 0) {
        std::fputs(Usage, stdout);
        std::fputs(
            "Writes the seven frames (frame-1.png .. frame-7.png) and a contact sheet\n"
            "of them (frames.png) into DIR, which is created if need be.\n",
            stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(Usage, stderr);
        return 2;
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
        frames[k - 1] = ImageOf(GraphScreen());
    }
    CloseGraph();

    for (int k = 1; k <= FrameCount; ++k) {
        if (!Write(dir / ("frame-" + std::to_string(k) + ".png"), frames[k - 1])) return 1;
    }
    if (!Write(dir / "frames.png", ContactSheet(frames))) return 1;
    return 0;
}

// SPDX-License-Identifier: MIT
#include "tools/gif_io.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

namespace {

// Each write below returns GIF_OK or GIF_ERROR; the reason is then in the
// file's Error field.
bool WriteAll(GifFileType* gif, const std::vector<GifFrame>& frames, ColorMapObject* colours) {
    const int width = frames.front().image.width;
    const int height = frames.front().image.height;
    EGifSetGifVersion(gif, true);  // GIF89a: delays and the loop need it
    if (EGifPutScreenDesc(gif, width, height, 4, 0, colours) != GIF_OK) return false;

    // The NETSCAPE2.0 application block: loop count 0, for ever.
    static constexpr GifByteType Netscape[] = {'N', 'E', 'T', 'S', 'C', 'A',
                                               'P', 'E', '2', '.', '0'};
    static constexpr GifByteType LoopForever[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif, sizeof Netscape, Netscape) != GIF_OK ||
        EGifPutExtensionBlock(gif, sizeof LoopForever, LoopForever) != GIF_OK ||
        EGifPutExtensionTrailer(gif) != GIF_OK) {
        return false;
    }

    for (const GifFrame& frame : frames) {
        assert(frame.image.width == width && frame.image.height == height);
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSE_DO_NOT;  // each frame covers the whole picture
        control.DelayTime = frame.delay;
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        const std::size_t length = EGifGCBToExtension(&control, extension);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) !=
                GIF_OK ||
            EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_OK) {
            return false;
        }
        // giflib takes the row as writable memory but only reads it.
        auto* pixels = const_cast<GifPixelType*>(frame.image.pixels.data());
        for (int y = 0; y < height; ++y) {
            if (EGifPutLine(gif, pixels + static_cast<std::size_t>(y) * width, width) != GIF_OK) {
                return false;
            }
        }
    }
    return true;
}

// Why giflib failed: the system's reason when the file itself failed (errno
// is still the failed call's then), giflib's own otherwise.
std::string Reason(int code) {
    const bool system = code == E_GIF_ERR_WRITE_FAILED || code == E_GIF_ERR_DISK_IS_FULL ||
                        code == E_GIF_ERR_CLOSE_FAILED;
    return system && errno != 0 ? std::strerror(errno) : GifErrorString(code);
}

}  // namespace

bool WriteAnimatedGif(const std::string& path, const std::vector<GifFrame>& frames,
                      const Palette& palette, std::string& error) {
    assert(!frames.empty());
    GifColorType entries[16];
    for (std::size_t i = 0; i < palette.size(); ++i) {
        entries[i] = {palette[i].r, palette[i].g, palette[i].b};
    }
    // Opened here rather than by giflib, which would make the file readable
    // by its owner only; this way the umask decides, as for the PNG files.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    int code = 0;
    GifFileType* gif = EGifOpenFileHandle(fd, &code);  // closes fd from now on
    if (gif == nullptr) {
        close(fd);
        error = "cannot write " + path + ": " + GifErrorString(code);
        return false;
    }
    ColorMapObject* colours = GifMakeMapObject(16, entries);
    std::string reason;
    if (colours == nullptr) {
        reason = GifErrorString(E_GIF_ERR_NOT_ENOUGH_MEM);
    } else if (errno = 0; !WriteAll(gif, frames, colours)) {
        reason = Reason(gif->Error);
    }
    // Closing writes the trailer and flushes: a full disk may show only here.
    int close_code = 0;
    errno = 0;
    if (EGifCloseFile(gif, &close_code) != GIF_OK && reason.empty()) reason = Reason(close_code);
    GifFreeMapObject(colours);
    if (!reason.empty()) {
        error = "cannot write " + path + ": " + reason;
        return false;
    }
    return true;
}

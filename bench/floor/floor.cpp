// SPDX-License-Identifier: MIT
// The floor for the display benchmarks: the least an SDL2 program must do to
// show morph's seven frames. A full-screen-desktop window, its own surface
// (no OpenGL), each 8-bit frame converted through the palette and scaled by
// the largest whole factor that fits, centred on black; a line read from
// standard input after each; then the window closed. Nothing else: no
// detection, no event handling, no throttle, no repaint on expose.
//
// It runs where morph runs: the palette and the mode come from VGA.BGI in the
// current directory, and each frame is drawn on a screen in memory by morph's
// own code just before it is shown, so the pixels are the same; the drawing
// takes microseconds and the screen is the one morph has too.
#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "figure/frames.h"
#include "graphics/driver_file.h"
#include "graphics/graph.h"
#include "graphics/testing.h"

namespace {

// Reads up to and including the next LF; returns at the end of input too.
void ReadLine() {
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {}
}

}  // namespace

int main() {
    static graphics::DriverInfo info;
    if (graphics::LoadDriverFile("", "VGA", info) != 0) {
        std::fputs("morph_floor: cannot read VGA.BGI in the current directory\n", stderr);
        return 1;
    }
    const graphics::DriverMode& mode = info.modes[info.mode_count - 1];
    InitGraphInMemory(mode.width, mode.height, mode.aspect);
    const int w = mode.width;
    const int h = mode.height;

    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "morph_floor: %s\n", SDL_GetError());
        return 1;
    }
    // X11 has a window framebuffer without OpenGL (shared memory images);
    // SDL picks its GL texture path unless told. Wayland and the console
    // have only that one.
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    // Sized to the display: without a window manager nobody else makes a
    // full-screen window cover the screen. Not borderless: under a window
    // manager SDL then waits about 100 ms after creating the window and as
    // long again when destroying it, and full screen has no border anyway.
    SDL_Rect bounds{0, 0, w, h};
    SDL_GetDisplayBounds(0, &bounds);
    SDL_Window* window = SDL_CreateWindow("morph floor", bounds.x, bounds.y, bounds.w, bounds.h,
                                          SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_Surface* target = window == nullptr ? nullptr : SDL_GetWindowSurface(window);
    if (target == nullptr || target->format->BytesPerPixel != 4) {
        std::fprintf(stderr, "morph_floor: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    std::uint32_t colour[256];
    for (int i = 0; i < 256; ++i) {
        colour[i] =
            SDL_MapRGB(target->format, info.palette[i].r, info.palette[i].g, info.palette[i].b);
    }
    const int scale = std::max(1, std::min(target->w / w, target->h / h));
    const int left = (target->w - w * scale) / 2;
    const int top = (target->h - h * scale) / 2;
    SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));

    for (int k = 1; k <= FrameCount; ++k) {
        RenderFrame(k);
        const std::uint8_t* frame = ViewScreen().pixels;
        for (int y = 0; y < h; ++y) {
            // Each screen row converted once into its first window row, which
            // the other `scale - 1` rows copy.
            auto* first = static_cast<std::uint8_t*>(target->pixels) +
                          static_cast<std::ptrdiff_t>(top + y * scale) * target->pitch +
                          static_cast<std::ptrdiff_t>(left) * 4;
            auto* out = reinterpret_cast<std::uint32_t*>(first);
            const std::uint8_t* source = frame + static_cast<std::ptrdiff_t>(y) * w;
            if (scale == 1) {
                for (int x = 0; x < w; ++x) out[x] = colour[source[x]];
            } else {
                for (int x = 0; x < w; ++x) {
                    const std::uint32_t c = colour[source[x]];
                    for (int r = 0; r < scale; ++r) out[x * scale + r] = c;
                }
            }
            for (int r = 1; r < scale; ++r) {
                std::memcpy(first + static_cast<std::ptrdiff_t>(r) * target->pitch, first,
                            static_cast<std::size_t>(w) * scale * 4);
            }
        }
        SDL_UpdateWindowSurface(window);
        ReadLine();
    }
    // A correct program gives the display back (on the console it must).
    SDL_DestroyWindow(window);
    SDL_Quit();
    CloseGraph();
    return 0;
}

// SPDX-License-Identifier: MIT
// The floor for the display benchmarks: the least an SDL2 program must do to
// show morph's seven frames. A full-screen-desktop window, its own surface
// (no OpenGL), each 8-bit frame converted through the palette and scaled by
// the largest whole factor that fits, centred on black; a line read from
// standard input after each; then the window closed. Nothing else: no
// detection, no event handling, no throttle, no repaint on expose.
//
// It runs where morph runs, and draws as every floor does
// (bench/floor/floor_screen.h).
#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bench/floor/floor_screen.h"
#include "figure/frames.h"

int main() {
    FloorScreen frames;
    if (!frames.Open("morph_floor")) return 1;
    const int w = frames.width();
    const int h = frames.height();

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
    frames.SetPixelFormat(target->format->Rshift, target->format->Gshift, target->format->Bshift);
    frames.SetWindowSize(target->w, target->h);
    // The picture's rows; the black above and below it is the surface's own.
    const int scale = std::max(1, std::min(target->w / w, target->h / h));
    const int top = std::max(0, (target->h - h * scale) / 2);
    const int bottom = std::min(target->h, top + h * scale);
    SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));

    for (int k = 1; k <= FrameCount; ++k) {
        frames.Draw(k);
        frames.Paint(top, bottom,
                     static_cast<std::uint8_t*>(target->pixels) +
                         static_cast<std::ptrdiff_t>(top) * target->pitch,
                     target->pitch);
        SDL_UpdateWindowSurface(window);
        ReadLine();
    }
    // A correct program gives the display back (on the console it must).
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

// SPDX-License-Identifier: MIT
#include "tests/support/screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Shifts a masked channel value down to 8 bits.
std::uint32_t Channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    const unsigned long max = mask >> shift;
    const unsigned long value = (pixel & mask) >> shift;
    return static_cast<std::uint32_t>(value * 255u / max);
}

}  // namespace

bool CaptureScreen(const std::string& display, ScreenImage& image, std::string& error) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) {
        error = "cannot open display " + display;
        return false;
    }
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    const int width = DisplayWidth(dpy, screen);
    const int height = DisplayHeight(dpy, screen);
    Visual* visual = DefaultVisual(dpy, screen);
    XImage* x = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (x == nullptr) {
        error = "XGetImage failed on " + display;
        XCloseDisplay(dpy);
        return false;
    }
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int px = 0; px < width; ++px) {
            const unsigned long p = XGetPixel(x, px, y);
            image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(px)] = Channel(p, visual->red_mask) << 16 |
                                                         Channel(p, visual->green_mask) << 8 |
                                                         Channel(p, visual->blue_mask);
        }
    }
    XDestroyImage(x);
    XCloseDisplay(dpy);
    return true;
}

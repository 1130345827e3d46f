// SPDX-License-Identifier: MIT
#include "tests/support/screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <map>
#include <vector>

namespace {

// Shifts a masked channel value down to 8 bits.
std::uint32_t Channel(unsigned long pixel, unsigned long mask) {
    // Without a set bit the loop below would find no place to stop.
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    const unsigned long max = mask >> shift;
    const unsigned long value = (pixel & mask) >> shift;
    // Scales to the full 0 to 255 range, multiplying first to keep precision. With mask 0xF800,
    // shift is 11 and max 31, so a value of 31 gives 255 and 16 gives 4080 / 31 = 131.
    return static_cast<std::uint32_t>(value * 255u / max);
}

// The colours that the pixel values of a screen with a colour map show: as
// the map installed on it holds them (a private one when a client installed
// its own), 8 bits a channel.
void ThroughColourMap(Display* dpy, Window root, XImage* x, ScreenImage& image) {
    int installed = 0;
    Colormap* maps = XListInstalledColormaps(dpy, root, &installed);
    // The first installed map wins; the default one serves when the server lists none. The id is
    // copied out before the list is freed.
    const Colormap map = installed > 0 ? maps[0] : DefaultColormap(dpy, DefaultScreen(dpy));
    if (maps != nullptr) XFree(maps);
    std::map<unsigned long, std::uint32_t> colour;
    for (int y = 0; y < image.height; ++y) {
        // The first pass only gathers the distinct pixel values as keys, so that one query can
        // cover them all instead of one per pixel.
        for (int px = 0; px < image.width; ++px) colour[XGetPixel(x, px, y)] = 0;
    }
    std::vector<XColor> cells;
    cells.reserve(colour.size());
    for (const auto& [pixel, unused] : colour) cells.push_back(XColor{pixel, 0, 0, 0, 0, 0});
    // Fills in red, green and blue of each cell according to the pixel value already set in it.
    XQueryColors(dpy, map, cells.data(), static_cast<int>(cells.size()));
    for (const XColor& c : cells) {
        // Xlib's channels are 16 bits wide and the high byte is kept: a red of 0x8000 becomes 0x80
        // and lands as 0x800000.
        colour[c.pixel] = std::uint32_t{c.red} >> 8 << 16 | std::uint32_t{c.green} >> 8 << 8 |
                          std::uint32_t{c.blue} >> 8;
    }
    for (int y = 0; y < image.height; ++y) {
        for (int px = 0; px < image.width; ++px) {
            image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                         static_cast<std::size_t>(px)] = colour[XGetPixel(x, px, y)];
        }
    }
}

}  // namespace

// Both failures return before image is touched, so the caller's earlier contents survive them.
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
    // Must come before either conversion below, as both write by index and do not grow the vector.
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // DirectColor has channel masks as well, but its channels are indices into the colour map, so
    // it takes this path along with the palette classes.
    if (visual->c_class != TrueColor) {
        ThroughColourMap(dpy, root, x, image);
        XDestroyImage(x);
        XCloseDisplay(dpy);
        return true;
    }
    for (int y = 0; y < height; ++y) {
        for (int px = 0; px < width; ++px) {
            const unsigned long p = XGetPixel(x, px, y);
            // On a 5-6-5 screen the pixel 0xF800 has only red bits set and is stored as 0xFF0000.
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

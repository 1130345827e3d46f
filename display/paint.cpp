// SPDX-License-Identifier: MIT
// The pixel path of the display. Each screen row is converted through the
// colour table once, into the first window row it covers; the other rows of
// its scale are copies of that one. Each pixel size has its own loop, so no
// pixel pays for a choice of size.
#include "display/paint.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <sys/mman.h>

namespace graphics {

namespace {

// One pixel value in `Bytes` bytes, as the window lays it out.
template <int Bytes>
inline void Store(std::uint8_t* at, std::uint32_t value) {
    // memcpy allows `at` to lie at any alignment and writes the value in the machine's own byte
    // order, which is lowest byte first on a little-endian machine.
    if constexpr (Bytes == 4) {
        std::memcpy(at, &value, 4);
    } else if constexpr (Bytes == 3) {
        // Byte by byte, because a four-byte copy would spill into the next pixel. 0x00123456 is
        // stored as 56, 34, 12.
        at[0] = static_cast<std::uint8_t>(value);
        at[1] = static_cast<std::uint8_t>(value >> 8);
        at[2] = static_cast<std::uint8_t>(value >> 16);
    } else if constexpr (Bytes == 2) {
        const auto v = static_cast<std::uint16_t>(value);
        std::memcpy(at, &v, 2);
    } else {
        *at = static_cast<std::uint8_t>(value);
    }
}

// `count` window pixels from the screen pixels at `source`, each repeated
// `scale` times (the last fewer, when `count` ends within it).
template <int Bytes>
void ConvertRow(std::uint8_t* out, const std::uint8_t* source, int count, int scale,
                const std::uint32_t* colour) {
    if (scale == 1) {
        for (int i = 0; i < count; ++i)
            Store<Bytes>(out + static_cast<std::ptrdiff_t>(i) * Bytes, colour[source[i]]);
        return;
    }
    // The run length is cut in advance: seven window pixels at scale 3 come out as runs of 3, 3
    // and 1. A count of 0 reads nothing from `source`.
    int n = std::min(scale, count);
    while (count > 0) {
        const std::uint32_t value = colour[*source++];
        for (int k = 0; k < n; ++k, out += Bytes) Store<Bytes>(out, value);
        count -= n;
        n = std::min(scale, count);
    }
}

// A count of 0 or less writes nothing, which PaintWhole relies on where the screen reaches the
// window's edge and leaves no margin.
template <int Bytes>
void FillRow(std::uint8_t* out, int count, std::uint32_t value) {
    for (int i = 0; i < count; ++i)
        Store<Bytes>(out + static_cast<std::ptrdiff_t>(i) * Bytes, value);
}

using ConvertFn = void (*)(std::uint8_t*, const std::uint8_t*, int, int, const std::uint32_t*);
using FillFn = void (*)(std::uint8_t*, int, std::uint32_t);

struct PixelLoops {
    ConvertFn convert;
    FillFn fill;
};

// The size is looked up once per paint and the loops are then called through pointers. A size
// other than 1, 2 or 3 is handled as four bytes.
PixelLoops LoopsFor(int bytes) {
    switch (bytes) {
        case 1:
            return {ConvertRow<1>, FillRow<1>};
        case 2:
            return {ConvertRow<2>, FillRow<2>};
        case 3:
            return {ConvertRow<3>, FillRow<3>};
        default:
            return {ConvertRow<4>, FillRow<4>};
    }
}

// Both products are widened before multiplying, so a large window cannot overflow int. Rows step
// by `pitch`, which may be more than width times bytes.
std::uint8_t* At(const WindowPixels& window, int x, int y) {
    return window.pixels + static_cast<std::ptrdiff_t>(y) * window.pitch +
           static_cast<std::ptrdiff_t>(x) * window.bytes;
}

// Paints screen row `y`, pixels `left` to `right`, into every window row it
// covers, cut to the window.
void PaintSpan(const WindowPixels& window, const Placement& place, const Surface& screen, int y,
               int left, int right, const std::uint32_t* colour, ConvertFn convert) {
    // The bounds are half-open. With top 50 and scale 3, screen row 2 covers window rows 56 to 58,
    // so y0 is 56 and y1 is 59. `right` is inclusive, hence the + 1 further down.
    const int y0 = std::max(0, place.top + y * place.scale);
    const int y1 = std::min(window.height, place.top + (y + 1) * place.scale);
    const int x0 = std::max(0, place.left + left * place.scale);
    const int x1 = std::min(window.width, place.left + (right + 1) * place.scale);
    // This must come before any address is formed: at scale 1 a screen larger than the window has
    // rows and columns that fall wholly outside it.
    if (y0 >= y1 || x0 >= x1) return;
    std::uint8_t* first = At(window, x0, y0);
    // Only scale 1 cuts a screen pixel at the window's edge, so a span starts
    // on the first window pixel of its screen pixel.
    const int column = (x0 - place.left) / place.scale;
    // `column` skips the screen pixels cut off at the left. A 320-pixel screen in a 200-pixel
    // window has left at -60, so a whole row starts at x0 = 0 with column 60.
    convert(first, screen.pixels + static_cast<std::ptrdiff_t>(y) * screen.width + column, x1 - x0,
            place.scale, colour);
    // Only the painted stretch is copied, not the whole pitch, so the margins and pixels beside
    // the span keep what they had.
    const auto length = static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(window.bytes);
    for (int wy = y0 + 1; wy < y1; ++wy) std::memcpy(At(window, x0, wy), first, length);
}

}  // namespace

// munmap needs the length of the mapping, so the deleter carries it along with the pointer.
void ScreenPainter::Unmap::operator()(std::uint8_t* p) const { munmap(p, size); }

void XrgbPalette(const Rgb* palette, int count, std::uint32_t* pixels) {
    // A negative count becomes 0 and gives 256 blacks, without `palette` being read.
    count = std::clamp(count, 0, 256);
    for (int i = 0; i < 256; ++i) {
        const Rgb c = i < count ? palette[i] : Rgb{0, 0, 0};
        pixels[i] = std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
    }
}

// Whole division picks the scale. A 320x200 screen in a 1000x700 window gets min(3, 3) = 3, covers
// 960x600 and lands at (20, 50). In a 200x100 window both quotients are 0, so the scale is raised
// to 1 and the corner is (-60, -50). The screen's width and height must not be 0, as they divide.
Placement PlaceScreen(int screen_width, int screen_height, int window_width, int window_height) {
    const int scale =
        std::max(1, std::min(window_width / screen_width, window_height / screen_height));
    return {scale, (window_width - screen_width * scale) / 2,
            (window_height - screen_height * scale) / 2};
}

// Uses the same edges as PaintSpan, so the two agree on which pixels an area covers. At scale 3
// and left 20, columns 10 to 11 give x0 = 50, x1 = 56 and a width of 6.
WindowRect WindowArea(const Placement& place, const ClipRect& area, int window_width,
                      int window_height) {
    const int x0 = std::max(0, place.left + area.left * place.scale);
    const int x1 = std::min(window_width, place.left + (area.right + 1) * place.scale);
    const int y0 = std::max(0, place.top + area.top * place.scale);
    const int y1 = std::min(window_height, place.top + (area.bottom + 1) * place.scale);
    // An area outside the window leaves x1 below x0 or y1 below y0; the size then becomes 0
    // instead of negative.
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

void ScreenPainter::PaintWhole(const WindowPixels& window, const Surface& screen,
                               const std::uint32_t* colour, std::uint32_t black) {
    const Placement place = PlaceScreen(screen.width, screen.height, window.width, window.height);
    const PixelLoops loops = LoopsFor(window.bytes);

    // Black only where the screen does not land.
    const int x0 = std::max(0, place.left);
    const int x1 = std::min(window.width, place.left + screen.width * place.scale);
    const int y0 = std::max(0, place.top);
    const int y1 = std::min(window.height, place.top + screen.height * place.scale);
    for (int y = 0; y < window.height; ++y) {
        if (y < y0 || y >= y1) {
            loops.fill(At(window, 0, y), window.width, black);
        } else {
            // The margins left and right of the screen. When the screen is at least as wide as the
            // window, x0 is 0 and x1 is the window's width, so both fills are empty.
            loops.fill(At(window, 0, y), x0, black);
            loops.fill(At(window, x1, y), window.width - x1, black);
        }
    }
    for (int y = 0; y < screen.height; ++y) {
        PaintSpan(window, place, screen, y, 0, screen.width - 1, colour, loops.convert);
    }

    // Without this the next PaintChanged would compare with an older picture, and a pixel that had
    // gone back to its old value would be skipped though the window shows another.
    TakeAsShown(screen);
}

void ScreenPainter::TakeAsShown(const Surface& screen) {
    Remember(screen, false);
    if (!shown_) return;
    // Only rows that differ are written, so that blank rows stay unbacked.
    const auto width = static_cast<std::size_t>(screen.width);
    for (int y = 0; y < screen.height; ++y) {
        const std::uint8_t* now = screen.pixels + static_cast<std::size_t>(y) * width;
        std::uint8_t* was = shown_.get() + static_cast<std::size_t>(y) * width;
        if (std::memcmp(now, was, width) != 0) std::memcpy(was, now, width);
    }
}

void ScreenPainter::Remember(const Surface& screen, bool zero) {
    // Memory of the right size is kept with its old contents; TakeAsShown then brings it up to
    // date.
    if (shown_ && shown_width_ == screen.width && shown_height_ == screen.height && !zero) return;
    const std::size_t size =
        static_cast<std::size_t>(screen.width) * static_cast<std::size_t>(screen.height);
    // Released before the new mapping is asked for, so the two are not held at once.
    shown_.reset();  // fresh memory comes zero, and unbacked
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // On failure `shown_` stays null while the sizes are still recorded, so users must test the
    // pointer first. The next call tries again.
    if (memory != MAP_FAILED) shown_ = Shown(static_cast<std::uint8_t*>(memory), Unmap{size});
    shown_width_ = screen.width;
    shown_height_ = screen.height;
}

// Asking for zeroes forces a new mapping even at an unchanged size, since the old one holds the
// last picture.
void ScreenPainter::AssumeCleared(const Surface& screen) { Remember(screen, true); }

int ScreenPainter::PaintChanged(const WindowPixels& window, const Surface& screen, ClipRect area,
                                const std::uint32_t* colour, WindowRect* rects) {
    // Callers may pass an area reaching past the screen. Clipping it here keeps the row pointers
    // and lengths below within the screen's memory.
    area = {std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, screen.width - 1),
            std::min(area.bottom, screen.height - 1)};
    if (area.left > area.right || area.top > area.bottom) return 0;
    const Placement place = PlaceScreen(screen.width, screen.height, window.width, window.height);
    const ConvertFn convert = LoopsFor(window.bytes).convert;
    const bool known = shown_ && shown_width_ == screen.width && shown_height_ == screen.height;

    // The changed stretches of rows, in screen pixels: a row next to the
    // last one changed joins its stretch.
    ClipRect changed[MaxRects];
    int count = 0;
    for (int y = area.top; y <= area.bottom; ++y) {
        int left = area.left;
        int right = area.right;
        if (known) {
            const std::uint8_t* now = screen.pixels + static_cast<std::ptrdiff_t>(y) * screen.width;
            std::uint8_t* was = shown_.get() + static_cast<std::ptrdiff_t>(y) * screen.width;
            const auto length = static_cast<std::size_t>(right - left + 1);
            // Passing this test means that some pixel differs, so the two loops that follow stop
            // without a bounds check. If only pixels 3 and 7 differ, the span becomes 3 to 7, and
            // 4 to 6 are repainted with it.
            if (std::memcmp(now + left, was + left, length) == 0) continue;
            while (now[left] == was[left]) ++left;
            while (now[right] == was[right]) --right;
            // Only the narrowed stretch needs recording; the rest of the row within the area was
            // just found equal.
            std::memcpy(was + left, now + left, static_cast<std::size_t>(right - left + 1));
        }
        PaintSpan(window, place, screen, y, left, right, colour, convert);
        ClipRect* last = count > 0 ? &changed[count - 1] : nullptr;
        // Changes in rows 5, 6 and 9 give two stretches, 5 to 6 and 9 alone. Once MaxRects are in
        // use, a further row stretches the last one over the gap, so it may cover unchanged rows
        // but misses no changed one.
        if (last == nullptr || (last->bottom != y - 1 && count < MaxRects)) {
            changed[count++] = {left, y, right, y};
        } else {
            *last = {std::min(last->left, left), last->top, std::max(last->right, right), y};
        }
    }

    // Stretches that the window does not show are dropped, so the result can be smaller than
    // `count`, or 0 though the screen changed.
    int out = 0;
    for (int i = 0; i < count; ++i) {
        const ClipRect& c = changed[i];
        const int x0 = std::max(0, place.left + c.left * place.scale);
        const int x1 = std::min(window.width, place.left + (c.right + 1) * place.scale);
        const int y0 = std::max(0, place.top + c.top * place.scale);
        const int y1 = std::min(window.height, place.top + (c.bottom + 1) * place.scale);
        if (x0 < x1 && y0 < y1) rects[out++] = {x0, y0, x1 - x0, y1 - y0};
    }
    return out;
}

}  // namespace graphics

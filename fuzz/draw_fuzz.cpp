// SPDX-License-Identifier: MIT
// Fuzz target: the drawing operations over arbitrary 16-bit arguments on
// in-memory screens from 1 x 1 up. Each input is a screen size, an aspect
// factor and a script of operations; every operation is drawn through the
// graphics layer and, alongside, by the slow reference rasterizer onto a
// screen of its own, and the two screens must match byte for byte after
// each step. The same calls are made on the rasterizers directly inside
// guard bytes with a clip smaller than the surface. A write outside the
// screen shows as an AddressSanitizer report (the layer's screen is a heap
// block of exactly its size) or a changed guard byte; a slow case as a
// libFuzzer timeout.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/graph.h"
#include "graphics/raster.h"
#include "graphics/testing.h"
#include "tests/support/reference_raster.h"

namespace ref = graphics::reference;
using graphics::ClipRect;
using graphics::Surface;

namespace {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t Word() {
        const std::uint16_t lo = Byte();
        return static_cast<std::uint16_t>(lo | Byte() << 8);
    }
    std::int16_t Signed() { return static_cast<std::int16_t>(Word()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

[[noreturn]] void Fail(const char* what, int op) {
    std::fprintf(stderr, "draw_fuzz: %s after operation %d\n", what, op);
    std::abort();
}

// The reference's screen: what the operations must produce.
struct Model {
    std::vector<std::uint8_t> pixels;
    Surface surface;
    ClipRect clip;
    std::uint8_t colour, fill_pattern, fill_colour;
    int aspect;

    Model(int w, int h, int a)
        : pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0),
          surface{pixels.data(), w, h},
          clip{0, 0, w - 1, h - 1},
          colour(15),
          fill_pattern(1),
          fill_colour(15),
          aspect(a) {}

    std::uint16_t AspectRadius(std::uint16_t r) const {
        return static_cast<std::uint16_t>(static_cast<std::uint32_t>(r) *
                                          static_cast<std::uint32_t>(aspect) / 10000u);
    }
};

// The rasterizers called directly on a surface with guard bytes round it and
// a clip inside it, beside the reference.
void CheckRasterDirect(Input& in, int op) {
    constexpr std::size_t Guard = 32;
    const int w = 1 + in.Byte() % 48, h = 1 + in.Byte() % 48;
    const int l = in.Byte() % w, t = in.Byte() % h;
    const ClipRect clip{l, t, l + in.Byte() % (w - l), t + in.Byte() % (h - t)};
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<std::uint8_t> fast(n + 2 * Guard, 0xA5), slow(n + 2 * Guard, 0xA5);
    for (std::size_t i = Guard; i < Guard + n; ++i)
        fast[i] = slow[i] = static_cast<std::uint8_t>(i);
    const Surface fs{fast.data() + Guard, w, h}, ss{slow.data() + Guard, w, h};
    const int x = in.Signed(), y = in.Signed();
    const unsigned start = in.Word(), end = in.Word(), rx = in.Word(), ry = in.Word();
    graphics::FillPattern pattern{};
    for (auto& r : pattern.row) r = in.Byte();
    const graphics::ArcEnds fe =
        graphics::RasterSector(fs, clip, x, y, start, end, rx, ry, pattern, 6, 9);
    const graphics::ArcEnds se =
        ref::RasterSector(ss, clip, x, y, start, end, rx, ry, pattern, 6, 9);
    for (std::size_t i = 0; i < Guard; ++i) {
        if (fast[i] != 0xA5 || fast[Guard + n + i] != 0xA5) Fail("wrote outside the surface", op);
    }
    if (fe.start_x != se.start_x || fe.start_y != se.start_y || fe.end_x != se.end_x ||
        fe.end_y != se.end_y) {
        Fail("sector ends differ from the reference", op);
    }
    if (fast != slow) Fail("direct sector differs from the reference", op);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    // Mostly small screens, where every edge case meets the clip; now and
    // then the program's own.
    const std::uint8_t shape = in.Byte();
    int w = 1 + in.Byte() % 64, h = 1 + in.Byte() % 64;
    if (shape % 16 == 0) w = 640, h = 480;
    const int aspect = shape % 2 ? 10000 : 1 + in.Word() % 20000;
    InitGraphInMemory(w, h, aspect);
    // The screen stays put until CloseGraph.
    const std::uint8_t* screen = ViewScreen().pixels;
    ClearDevice();
    Model model(w, h, aspect);

    for (int op = 0; op < 16 && in.More(); ++op) {
        Model& m = model;
        switch (in.Byte() % 11) {
            case 0: {
                const std::uint16_t c = in.Word();
                SetColor(c);
                m.colour = static_cast<std::uint8_t>(c);
                break;
            }
            case 1: {
                const std::uint16_t p = in.Byte() % 14, c = in.Word();
                SetFillStyle(p, c);
                if (p <= 11) {  // the layer ignores the others
                    m.fill_pattern = static_cast<std::uint8_t>(p);
                    m.fill_colour = static_cast<std::uint8_t>(c);
                }
                break;
            }
            case 2: {
                const std::int16_t x1 = in.Signed(), y1 = in.Signed(), x2 = in.Signed(),
                                   y2 = in.Signed();
                Line(x1, y1, x2, y2);
                ref::RasterLine(m.surface, m.clip, x1, y1, x2, y2, m.colour);
                break;
            }
            case 3: {
                Point points[6];
                const std::uint16_t count = in.Byte() % 7;
                for (std::uint16_t i = 0; i < count; ++i) points[i] = {in.Signed(), in.Signed()};
                DrawPoly(count, points);
                for (std::uint16_t i = 1; i < count; ++i) {
                    ref::RasterLine(m.surface, m.clip, points[i - 1].x, points[i - 1].y,
                                    points[i].x, points[i].y, m.colour);
                }
                break;
            }
            case 4: {
                const std::int16_t x = in.Signed(), y = in.Signed();
                const std::uint16_t r = in.Word();
                Circle(x, y, r);
                ref::RasterEllipseArc(m.surface, m.clip, x, y, 0, 360, r, m.AspectRadius(r),
                                      m.colour);
                break;
            }
            case 5: {
                const std::int16_t x = in.Signed(), y = in.Signed();
                const std::uint16_t s = in.Word(), e = in.Word(), r = in.Word();
                Arc(x, y, s, e, r);
                ref::RasterEllipseArc(m.surface, m.clip, x, y, s, e, r, m.AspectRadius(r),
                                      m.colour);
                break;
            }
            case 6:
            case 7: {
                const std::int16_t x = in.Signed(), y = in.Signed();
                const std::uint16_t s = in.Word(), e = in.Word(), rx = in.Word(), ry = in.Word();
                Ellipse(x, y, s, e, rx, ry);
                ref::RasterEllipseArc(m.surface, m.clip, x, y, s, e, rx, ry, m.colour);
                break;
            }
            case 8:
            case 9: {
                const std::int16_t x = in.Signed(), y = in.Signed();
                const std::uint16_t s = in.Word(), e = in.Word(), rx = in.Word(), ry = in.Word();
                Sector(x, y, s, e, rx, ry);
                ref::RasterSector(m.surface, m.clip, x, y, s, e, rx, ry,
                                  graphics::FillPatterns[m.fill_pattern], m.fill_colour, m.colour);
                break;
            }
            default:
                if (in.Byte() % 2) {
                    ClearDevice();
                    std::memset(m.pixels.data(), 0, m.pixels.size());
                } else {
                    CheckRasterDirect(in, op);
                }
                break;
        }
        if (std::memcmp(screen, m.pixels.data(), m.pixels.size()) != 0) {
            Fail("screen differs from the reference", op);
        }
    }
    ClearDevice();
    for (int i = 0; i < w * h; ++i) {
        if (screen[i] != 0) Fail("clear left a pixel", -1);
    }
    CloseGraph();
    return 0;
}

// SPDX-License-Identifier: MIT
// How long the drawing takes on the in-memory screen: single primitives, the
// worst cases of clipping and radius, and whole frames; the same primitives
// drawn by cairo (aliased, one pixel wide, on an 8-bit surface) as a yardstick.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <string_view>
#include <vector>

#include "figure/frames.h"
#include "graphics/graph.h"
#include "graphics/testing.h"

namespace {

// The frames' calls as the figure makes them (see frame_calls.cpp).
struct RecordedCall {
    const char* op;
    std::vector<long> args;
    std::vector<Point> points;
};
struct RecordedFrame {
    std::vector<RecordedCall> calls;
};
#include "frame_calls.inc"

struct InMemory {
    InMemory() {
        InitGraphInMemory(640, 480, 10000);
        SetColor(FigureColour);
    }
    ~InMemory() { CloseGraph(); }
};

void BM_LineDiagonal(benchmark::State& state) {
    InMemory g;
    for (auto _ : state) Line(0, 0, 639, 479);
    benchmark::DoNotOptimize(ViewScreen().pixels[0]);
}
BENCHMARK(BM_LineDiagonal);

// Both ends at the far corners of the 16-bit range: only the visible part costs.
void BM_LineFarOffScreen(benchmark::State& state) {
    InMemory g;
    for (auto _ : state) Line(-32768, -32768, 32767, 32767);
}
BENCHMARK(BM_LineFarOffScreen);

void BM_CircleWheel(benchmark::State& state) {
    InMemory g;
    for (auto _ : state) Circle(145, 270, 10);
}
BENCHMARK(BM_CircleWheel);

void BM_ArcLeg(benchmark::State& state) {
    InMemory g;
    for (auto _ : state) Arc(136, 274, 320, 55, 18);
}
BENCHMARK(BM_ArcLeg);

void BM_SectorDome(benchmark::State& state) {
    InMemory g;
    SetFillStyle(EmptyFill, 0);
    for (auto _ : state) Sector(150, 230, 0, 180, 50, 30);
}
BENCHMARK(BM_SectorDome);

// The floor for the dome: each row of the pixels it writes (fill and
// outline), from its leftmost to its rightmost, written with one memset.
struct Span {
    int y, left, right;
};

std::vector<Span> DomeSpans() {
    SetFillStyle(1, 1);  // solid
    Sector(150, 230, 0, 180, 50, 30);
    const ScreenView screen = ViewScreen();
    std::vector<Span> spans;
    for (int y = 0; y < screen.height; ++y) {
        const std::uint8_t* row = screen.pixels + static_cast<std::ptrdiff_t>(y) * screen.width;
        int left = screen.width, right = -1;
        for (int x = 0; x < screen.width; ++x) {
            if (row[x] != 0) left = std::min(left, x), right = std::max(right, x);
        }
        if (right >= left) spans.push_back({y, left, right});
    }
    ClearDevice();
    SetFillStyle(EmptyFill, 0);
    return spans;
}

// Into a screen of its own, the in-memory one being only to read.
void WriteSpans(const std::vector<Span>& spans) {
    static std::vector<std::uint8_t> screen(std::size_t{640} * 480);
    for (const Span& s : spans) {
        std::memset(screen.data() + static_cast<std::ptrdiff_t>(s.y) * 640 + s.left, 0,
                    static_cast<std::size_t>(s.right - s.left + 1));
    }
    benchmark::ClobberMemory();
}

void BM_SectorDomeSpanFloor(benchmark::State& state) {
    InMemory g;
    const std::vector<Span> spans = DomeSpans();
    for (auto _ : state) WriteSpans(spans);
    state.counters["rows"] = static_cast<double>(spans.size());
}
BENCHMARK(BM_SectorDomeSpanFloor);

// The largest radius, centred off screen: the whole curve is walked.
void BM_EllipseLargestRadius(benchmark::State& state) {
    InMemory g;
    for (auto _ : state) Ellipse(320, 240, 0, 360, 65535, 65535);
}
BENCHMARK(BM_EllipseLargestRadius);

// Far larger than the screen, crossing it: only the visible part costs.
void BM_SectorLargestRadius(benchmark::State& state) {
    InMemory g;
    SetFillStyle(1, 1);  // solid
    for (auto _ : state) Sector(320, 240, 0, 360, 65535, 65535);
}
BENCHMARK(BM_SectorLargestRadius);

// The top of an ellipse 65535 wide whose crest crosses the screen: about
// 640 visible pixels, like the diagonal line.
void BM_EllipseLargestRadiusCrossing(benchmark::State& state) {
    InMemory g;
    for (auto _ : state) Ellipse(320, 32767, 0, 360, 65535, 32600);
}
BENCHMARK(BM_EllipseLargestRadiusCrossing);

void BM_ArcLargestRadiusCrossing(benchmark::State& state) {
    InMemory g;
    for (auto _ : state) Arc(320, 32767, 60, 120, 32600);
}
BENCHMARK(BM_ArcLargestRadiusCrossing);

void BM_SectorLargestRadiusCrossing(benchmark::State& state) {
    InMemory g;
    SetFillStyle(1, 1);  // solid
    for (auto _ : state) Sector(320, 32767, 60, 120, 65535, 32600);
}
BENCHMARK(BM_SectorLargestRadiusCrossing);

// A needle 65534 tall and 1 wide, whose walk runs ahead of its curve for
// some 8,800 rows near the top.
void BM_SectorNeedle(benchmark::State& state) {
    InMemory g;
    SetFillStyle(1, 1);  // solid
    for (auto _ : state) Sector(541, 152, 247, 305, 1, 65534);
}
BENCHMARK(BM_SectorNeedle);

// The slowest call found by probing radii from 1 to 65535 at several centres
// and angles: a tall sector wrapping through 90 degrees whose fill covers
// every row of the screen.
void BM_SectorSlowestProbed(benchmark::State& state) {
    InMemory g;
    SetFillStyle(1, 1);  // solid
    for (auto _ : state) Sector(320, 32767, 100, 80, 513, 65535);
}
BENCHMARK(BM_SectorSlowestProbed);

// Clearing a screen that is already clear, and one with a wheel on it: the
// cost follows what was drawn, the whole screen being the worst case.
void BM_ClearDevice(benchmark::State& state) {
    InMemory g;
    for (auto _ : state) ClearDevice();
}
BENCHMARK(BM_ClearDevice);

void BM_ClearDeviceAfterWheel(benchmark::State& state) {
    InMemory g;
    for (auto _ : state) {
        Circle(145, 270, 10);
        ClearDevice();
    }
}
BENCHMARK(BM_ClearDeviceAfterWheel);

void BM_ClearDeviceAfterWholeScreen(benchmark::State& state) {
    InMemory g;
    for (auto _ : state) {
        Line(0, 0, 639, 479);
        ClearDevice();
    }
}
BENCHMARK(BM_ClearDeviceAfterWholeScreen);

// One whole frame as the program draws it: the seven components, then the clear.
void BM_Frame(benchmark::State& state) {
    InMemory g;
    const auto k = static_cast<int>(state.range(0));
    for (auto _ : state) {
        DrawFrame(k);
        ClearDevice();
    }
}
BENCHMARK(BM_Frame)->DenseRange(1, 7);

// All seven frames, each followed by its clear, as the program shows them.
void BM_SevenFrames(benchmark::State& state) {
    InMemory g;
    for (auto _ : state) {
        for (int k = 1; k <= FrameCount; ++k) {
            DrawFrame(k);
            ClearDevice();
        }
    }
}
BENCHMARK(BM_SevenFrames);

struct CairoScreen {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 640, 480);
    cairo_t* cr = cairo_create(surface);
    CairoScreen() {
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_line_width(cr, 1.0);
    }
    ~CairoScreen() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

void BM_CairoLineDiagonal(benchmark::State& state) {
    CairoScreen c;
    for (auto _ : state) {
        cairo_move_to(c.cr, 0.5, 0.5);
        cairo_line_to(c.cr, 639.5, 479.5);
        cairo_stroke(c.cr);
    }
    cairo_surface_flush(c.surface);
}
BENCHMARK(BM_CairoLineDiagonal);

void BM_CairoCircleWheel(benchmark::State& state) {
    CairoScreen c;
    for (auto _ : state) {
        cairo_new_sub_path(c.cr);
        cairo_arc(c.cr, 145.5, 270.5, 10, 0, 6.283185307179586);
        cairo_stroke(c.cr);
    }
    cairo_surface_flush(c.surface);
}
BENCHMARK(BM_CairoCircleWheel);

// Cairo drawing the frames' own calls: arcs counter-clockwise from `start`
// (y up), a sector filled and then outlined, the clear as a paint.
void CairoEllipse(cairo_t* cr, const std::vector<long>& a, bool sector) {
    const double x = static_cast<double>(a[0]) + 0.5, y = static_cast<double>(a[1]) + 0.5;
    const double rx = static_cast<double>(std::max(a[4], 1L)),
                 ry = static_cast<double>(std::max(a[5], 1L));
    double start = static_cast<double>(a[2] % 360), end = static_cast<double>(a[3] % 360);
    if (a[3] - a[2] >= 360) end = start + 360;
    if (end <= start) end += 360;
    const double rad = std::numbers::pi / 180;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, rx, ry);
    cairo_new_path(cr);
    if (sector) cairo_move_to(cr, 0, 0);
    cairo_arc_negative(cr, 0, 0, 1, -start * rad, -end * rad);
    if (sector) cairo_close_path(cr);
    cairo_restore(cr);
    if (sector) cairo_fill_preserve(cr);
    cairo_stroke(cr);
}

void CairoReplay(cairo_t* cr, const RecordedFrame& frame) {
    for (const RecordedCall& call : frame.calls) {
        const std::string_view op = call.op;
        const auto& a = call.args;
        if (op == "Line") {
            cairo_move_to(cr, static_cast<double>(a[0]) + 0.5, static_cast<double>(a[1]) + 0.5);
            cairo_line_to(cr, static_cast<double>(a[2]) + 0.5, static_cast<double>(a[3]) + 0.5);
            cairo_stroke(cr);
        } else if (op == "DrawPoly") {
            for (std::size_t i = 0; i < call.points.size(); ++i) {
                const double px = call.points[i].x + 0.5, py = call.points[i].y + 0.5;
                if (i == 0) {
                    cairo_move_to(cr, px, py);
                } else {
                    cairo_line_to(cr, px, py);
                }
            }
            cairo_stroke(cr);
        } else if (op == "Circle") {
            CairoEllipse(cr, {a[0], a[1], 0, 360, a[2], a[2]}, false);
        } else if (op == "Arc") {
            CairoEllipse(cr, {a[0], a[1], a[2], a[3], a[4], a[4]}, false);
        } else if (op == "Ellipse") {
            CairoEllipse(cr, a, false);
        } else if (op == "Sector") {
            CairoEllipse(cr, a, true);
        } else if (op == "ClearDevice") {
            cairo_save(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            cairo_restore(cr);
        }
    }
}

// The yardstick for BM_SevenFrames: the same primitives and clears by cairo.
void BM_CairoSevenFrames(benchmark::State& state) {
    CairoScreen c;
    for (auto _ : state) {
        for (const RecordedFrame& frame : RecordedFrames) {
            CairoReplay(c.cr, frame);
            cairo_save(c.cr);
            cairo_set_operator(c.cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(c.cr);
            cairo_restore(c.cr);
        }
    }
    cairo_surface_flush(c.surface);
}
BENCHMARK(BM_CairoSevenFrames);

// Pairs timed side by side: each iteration times a burst of one and then of
// the other, so that a change of load on the shared machine meets both. The
// counter `ratio` is the second's time over the first's.
template <class First, class Second>
void SideBySide(benchmark::State& state, int burst, First first, Second second) {
    using Clock = std::chrono::steady_clock;
    Clock::duration first_time{}, second_time{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < burst; ++i) first();
        const auto t1 = Clock::now();
        for (int i = 0; i < burst; ++i) second();
        const auto t2 = Clock::now();
        first_time += t1 - t0;
        second_time += t2 - t1;
    }
    const double calls = static_cast<double>(state.iterations()) * burst;
    const double a = std::chrono::duration<double, std::nano>(first_time).count() / calls;
    const double b = std::chrono::duration<double, std::nano>(second_time).count() / calls;
    state.counters["first_ns"] = a;
    state.counters["second_ns"] = b;
    state.counters["ratio"] = b / a;
}

// The seven frames with their clears, then cairo drawing the same: `ratio`
// is how many times faster the frames are.
void BM_SevenFramesThenCairo(benchmark::State& state) {
    InMemory g;
    CairoScreen c;
    SideBySide(
        state, 100,
        [] {
            for (int k = 1; k <= FrameCount; ++k) {
                DrawFrame(k);
                ClearDevice();
            }
        },
        [&] {
            for (const RecordedFrame& frame : RecordedFrames) {
                CairoReplay(c.cr, frame);
                cairo_save(c.cr);
                cairo_set_operator(c.cr, CAIRO_OPERATOR_CLEAR);
                cairo_paint(c.cr);
                cairo_restore(c.cr);
            }
        });
    cairo_surface_flush(c.surface);
}
BENCHMARK(BM_SevenFramesThenCairo);

// The dome's floor, then the dome: `ratio` is its cost in floors.
void BM_SectorDomeFloorThenDome(benchmark::State& state) {
    InMemory g;
    const std::vector<Span> spans = DomeSpans();
    SideBySide(
        state, 200, [&] { WriteSpans(spans); }, [] { Sector(150, 230, 0, 180, 50, 30); });
}
BENCHMARK(BM_SectorDomeFloorThenDome);

}  // namespace

BENCHMARK_MAIN();

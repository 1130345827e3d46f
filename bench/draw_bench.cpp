// How long the drawing takes on the in-memory screen: single primitives, the
// worst cases of clipping and radius, and whole frames; the same primitives
// drawn by cairo (aliased, one pixel wide, on an 8-bit surface) as a yardstick.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include "graphics/graph.h"
#include "graphics/testing.h"
#include "figure/frames.h"

namespace {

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
    benchmark::DoNotOptimize(GraphScreen().pixels[0]);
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

// The largest radius, centred off screen: the whole curve is walked.
void BM_EllipseLargestRadius(benchmark::State& state) {
    InMemory g;
    for (auto _ : state) Ellipse(320, 240, 0, 360, 65535, 65535);
}
BENCHMARK(BM_EllipseLargestRadius);

void BM_ClearDevice(benchmark::State& state) {
    InMemory g;
    for (auto _ : state) ClearDevice();
}
BENCHMARK(BM_ClearDevice);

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

}  // namespace

BENCHMARK_MAIN();

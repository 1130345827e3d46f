// SPDX-License-Identifier: MIT
// The eleven graphics operations: drawing state, the screen in memory, and the
// device that shows it.
#include "graphics/graph.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sys/ioctl.h>

#include "graphics/display.h"
#include "graphics/driver_file.h"
#include "graphics/failure.h"
#include "graphics/input_wait.h"
#include "graphics/raster.h"
#include "graphics/state.h"
#include "graphics/testing.h"

// The operations keep their fixed global names; everything they use is ours.
using namespace graphics;

namespace {

constexpr std::uint16_t SolidFill = 1;

enum class Device { None, Memory, Display };

// Inclusive pixel bounds that grow; empty until the first Grow.
struct Bounds {
    bool any = false;
    ClipRect rect{};

    void Grow(const ClipRect& r) {
        rect = any ? ClipRect{std::min(rect.left, r.left), std::min(rect.top, r.top),
                              std::max(rect.right, r.right), std::max(rect.bottom, r.bottom)}
                   : r;
        any = true;
    }
};

struct Graph {
    Device device = Device::None;
    std::unique_ptr<std::uint8_t[]> pixels;
    Surface screen{};
    int aspect = 10000;
    DrawState state{};
    // Where the screen may be other than 0: what a clear must erase.
    Bounds drawn;
    // Where it may differ from what the display shows: what the next
    // present must send.
    Bounds unshown;
};

Graph graph;

// Where InitGraph looks for a display (UseDisplay): none until the program
// hands one over.
const Display* display = nullptr;

[[noreturn]] void NotInitialized() {
    std::fputs(NotInitializedLine, stdout);
    std::exit(1);
}

void RequireGraphics() {
    if (graph.device == Device::None) NotInitialized();
}

// Records that an operation may have changed the pixels within the bounds
// (before clipping). The display is told before the next wait for input.
void Drew(long left, long top, long right, long bottom) {
    const ClipRect& clip = graph.state.viewport;
    const ClipRect r{static_cast<int>(std::max<long>(left, clip.left)),
                     static_cast<int>(std::max<long>(top, clip.top)),
                     static_cast<int>(std::min<long>(right, clip.right)),
                     static_cast<int>(std::min<long>(bottom, clip.bottom))};
    if (r.left > r.right || r.top > r.bottom) return;
    graph.drawn.Grow(r);
    graph.unshown.Grow(r);
}

void DrawLine(int x1, int y1, int x2, int y2) {
    RasterLine(graph.screen, graph.state.viewport, x1, y1, x2, y2, graph.state.colour);
    Drew(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

std::uint16_t AspectRadius(std::uint16_t r) {
    // r * aspect in 32 bits, quotient truncated.
    const std::uint32_t v =
        static_cast<std::uint32_t>(r) * static_cast<std::uint32_t>(graph.aspect) / 10000u;
    return static_cast<std::uint16_t>(v);
}

// Allocates the screen and sets the state every successful open starts with.
bool Start(Device device, int width, int height, int colours, int aspect) {
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    graph.pixels.reset(new (std::nothrow) std::uint8_t[size]);
    if (!graph.pixels) return false;
    std::memset(graph.pixels.get(), 0, size);
    graph.screen = {graph.pixels.get(), width, height};
    graph.aspect = aspect;
    const auto top_colour = static_cast<std::uint8_t>(colours - 1);
    graph.state = {top_colour, SolidFill, top_colour, {0, 0, width - 1, height - 1}};
    graph.drawn = {};
    graph.unshown = {};
    graph.device = device;
    return true;
}

void Release() {
    graph.device = Device::None;
    graph.pixels.reset();
    graph.screen = {};
    graph.drawn = {};
    graph.unshown = {};
}

// Said on standard error when nothing nearer the cause gave a reason.
const char* FallbackReason(std::int16_t code) {
    switch (code) {
        case NoDisplay:
            return "no display could be opened";
        case DriverFileMissing:
            return "driver file not found";
        case DriverFileInvalid:
            return "invalid driver file";
        default:
            return "not enough memory for the screen";
    }
}

void Fail(std::int16_t& driver, std::int16_t code) {
    if (display != nullptr) display->close();  // whatever detection reached
    Release();
    ReportFailure(FallbackReason(code));
    driver = code;
}

}  // namespace

void graphics::UseDisplay(const Display* given) { display = given; }

void InitGraph(std::int16_t& driver, std::int16_t& mode, const char* path) {
    CloseGraph();
    ClearFailure();
    const char* name = display != nullptr ? display->detect() : nullptr;
    if (name == nullptr) return Fail(driver, NoDisplay);
    static DriverInfo info;
    const std::int16_t loaded = LoadDriverFile(path == nullptr ? "" : path, name, info);
    if (loaded != 0) return Fail(driver, loaded);
    if (driver != Detect && driver != info.code) return Fail(driver, NoDisplay);
    // Detection takes the driver's best mode, the last one its file lists.
    const DriverMode* chosen = &info.modes[info.mode_count - 1];
    if (driver != Detect) {
        chosen = nullptr;
        for (int i = 0; i < info.mode_count; ++i) {
            if (info.modes[i].number == mode) chosen = &info.modes[i];
        }
        if (chosen == nullptr) return Fail(driver, DriverFileInvalid);
    }
    if (!Start(Device::Display, chosen->width, chosen->height, chosen->colours, chosen->aspect)) {
        return Fail(driver, NoScreenMemory);
    }
    if (!display->open(*chosen, info.palette, graph.screen)) return Fail(driver, NoDisplay);
    driver = info.code;
    mode = chosen->number;
}

void InitGraphInMemory(int width, int height, int aspect) {
    CloseGraph();
    if (!Start(Device::Memory, width, height, 16, aspect)) std::abort();
}

ScreenView ViewScreen() { return {graph.screen.pixels, graph.screen.width, graph.screen.height}; }

const DrawState& GraphDrawState() { return graph.state; }

void SetColor(std::uint16_t colour) {
    RequireGraphics();
    graph.state.colour = static_cast<std::uint8_t>(colour);
}

void Line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    RequireGraphics();
    DrawLine(x1, y1, x2, y2);
}

void DrawPoly(std::uint16_t n, const Point* points) {
    RequireGraphics();
    if (n < 2) return;
    // The lines, then their bounds at once.
    int left = points[0].x, top = points[0].y, right = left, bottom = top;
    for (std::uint16_t i = 1; i < n; ++i) {
        RasterLine(graph.screen, graph.state.viewport, points[i - 1].x, points[i - 1].y,
                   points[i].x, points[i].y, graph.state.colour);
        left = std::min<int>(left, points[i].x), right = std::max<int>(right, points[i].x);
        top = std::min<int>(top, points[i].y), bottom = std::max<int>(bottom, points[i].y);
    }
    Drew(left, top, right, bottom);
}

void Circle(std::int16_t x, std::int16_t y, std::uint16_t r) {
    Ellipse(x, y, 0, 360, r, AspectRadius(r));
}

void Arc(std::int16_t x, std::int16_t y, std::uint16_t start, std::uint16_t end, std::uint16_t r) {
    Ellipse(x, y, start, end, r, AspectRadius(r));
}

void Ellipse(std::int16_t x, std::int16_t y, std::uint16_t start, std::uint16_t end,
             std::uint16_t rx, std::uint16_t ry) {
    RequireGraphics();
    RasterEllipse(graph.screen, graph.state.viewport, x, y, start, end, rx, ry, graph.state.colour);
    Drew(long{x} - rx, long{y} - ry, long{x} + rx, long{y} + ry);
}

void Sector(std::int16_t x, std::int16_t y, std::uint16_t start, std::uint16_t end,
            std::uint16_t rx, std::uint16_t ry) {
    RequireGraphics();
    // The radii end on the arc, so the ellipse's box covers them too.
    RasterSector(graph.screen, graph.state.viewport, x, y, start, end, rx, ry,
                 FillPatterns[graph.state.fill_pattern], graph.state.fill_colour,
                 graph.state.colour);
    Drew(long{x} - rx, long{y} - ry, long{x} + rx, long{y} + ry);
}

void SetFillStyle(std::uint16_t pattern, std::uint16_t colour) {
    RequireGraphics();
    if (pattern > 11) return;
    graph.state.fill_pattern = static_cast<std::uint8_t>(pattern);
    graph.state.fill_colour = static_cast<std::uint8_t>(colour);
}

void ClearDevice() {
    RequireGraphics();
    if (!graph.drawn.any) return;  // all 0 already
    // Nothing outside the drawn bounds can be other than 0.
    const ClipRect r = graph.drawn.rect;
    const auto width = static_cast<std::size_t>(r.right - r.left + 1);
    for (int y = r.top; y <= r.bottom; ++y) {
        std::memset(
            graph.screen.pixels + static_cast<std::ptrdiff_t>(y) * graph.screen.width + r.left, 0,
            width);
    }
    graph.unshown.Grow(r);
    graph.drawn = {};
}

void CloseGraph() {
    if (graph.device == Device::None) return;
    if (graph.device == Device::Display) display->close();
    Release();
}

namespace {

// Blocks the input is known to hold beyond the one the last wait let the
// caller read: reading them cannot block.
struct InputCredit {
    int fd = -1;
    int blocks = 0;
};

InputCredit credit;

// A long line is looked at this far ahead: the display and the interrupt are
// then seen at least once every 512 blocks, well within a millisecond.
constexpr int CreditLimitBytes = 64 * 1024;

}  // namespace

InputWait graphics::AwaitInput(int input_fd, int interrupt_fd, bool window_enter_ends_line) {
    if (graph.device != Device::Display) return PollInput(input_fd, interrupt_fd);
    if (graph.unshown.any) {
        // The one present of what was drawn since the last wait. A long line
        // read on through the credit would leave it unshown.
        display->present(graph.unshown.rect);
        graph.unshown = {};
        credit.blocks = 0;
    } else if (credit.fd == input_fd && credit.blocks > 0) {
        // A long line takes a wait for each block read; while nothing is
        // drawn and bytes are known to be waiting, a poll of the input, the
        // interrupt and the display for every 128 bytes is skipped.
        --credit.blocks;
        return InputWait::Ready;
    }
    const InputWait wait = display->await_input(input_fd, interrupt_fd, window_enter_ends_line);
    int bytes = 0;
    if (wait == InputWait::Ready && ioctl(input_fd, FIONREAD, &bytes) == 0 && bytes > 0) {
        // The read this wait allows takes up to one block; each further one
        // finds at least one byte while more than a block per read is left.
        credit = {input_fd, (std::min(bytes, CreditLimitBytes) - 1) / InputBlockBytes};
    }
    return wait;
}

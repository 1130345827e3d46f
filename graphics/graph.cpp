// SPDX-License-Identifier: MIT
// The eleven graphics operations: drawing state, the screen in memory, and the
// device that shows it.
#include "graphics/graph.h"

#include <algorithm>
#include <chrono>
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

using Clock = std::chrono::steady_clock;

// Presenting more often than the display refreshes shows nothing more.
constexpr auto RefreshInterval = std::chrono::milliseconds(8);

constexpr std::uint16_t SolidFill = 1;

enum class Device { None, Memory, Display };

struct Graph {
    Device device = Device::None;
    std::unique_ptr<std::uint8_t[]> pixels;
    Surface screen{};
    int aspect = 10000;
    DrawState state{};
    bool dirty = false;
    ClipRect dirty_rect{};
    // Bounds of everything drawn since the screen was last all 0; a clear
    // need only erase these.
    bool drawn = false;
    ClipRect drawn_rect{};
    Clock::time_point last_present{};
};

Graph graph;

[[noreturn]] void NotInitialized() {
    std::fputs(NotInitializedLine, stdout);
    std::exit(1);
}

void RequireGraphics() {
    if (graph.device == Device::None) NotInitialized();
}

void Present() {
    if (graph.dirty && graph.device == Device::Display) PresentDisplay(graph.dirty_rect);
    graph.dirty = false;
    graph.last_present = Clock::now();
}

void Grow(bool& any, ClipRect& bounds, const ClipRect& r) {
    if (!any) {
        bounds = r;
        any = true;
    } else {
        bounds = {std::min(bounds.left, r.left), std::min(bounds.top, r.top),
                  std::max(bounds.right, r.right), std::max(bounds.bottom, r.bottom)};
    }
}

// Records that the pixels within the bounds may have changed, and shows them
// unless a present happened less than one refresh ago (a burst of calls then
// shows together, at the latest when the program waits for input).
void Touched(long left, long top, long right, long bottom) {
    const ClipRect& clip = graph.state.viewport;
    const ClipRect r{static_cast<int>(std::max<long>(left, clip.left)),
                     static_cast<int>(std::max<long>(top, clip.top)),
                     static_cast<int>(std::min<long>(right, clip.right)),
                     static_cast<int>(std::min<long>(bottom, clip.bottom))};
    if (r.left > r.right || r.top > r.bottom) return;
    Grow(graph.dirty, graph.dirty_rect, r);
    Grow(graph.drawn, graph.drawn_rect, r);
    if (graph.device == Device::Display && Clock::now() - graph.last_present >= RefreshInterval) {
        Present();
    }
}

void DrawLine(int x1, int y1, int x2, int y2) {
    RasterLine(graph.screen, graph.state.viewport, x1, y1, x2, y2, graph.state.colour);
    Touched(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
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
    graph.state = {top_colour, SolidFill, top_colour, {0, 0}, {0, 0, width - 1, height - 1}, 0};
    graph.dirty = false;
    graph.drawn = false;
    graph.device = device;
    return true;
}

void Release() {
    graph.device = Device::None;
    graph.pixels.reset();
    graph.screen = {};
    graph.dirty = false;
    graph.drawn = false;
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
    CloseDisplay();  // whatever detection reached
    Release();
    ReportFailure(FallbackReason(code));
    graph.state.result = code;
    driver = code;
}

}  // namespace

void InitGraph(std::int16_t& driver, std::int16_t& mode, const char* path) {
    CloseGraph();
    ClearFailure();
    const char* name = DetectDisplay();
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
    if (!OpenDisplay(*chosen, info.palette, graph.screen)) return Fail(driver, NoDisplay);
    graph.last_present = Clock::now();
    driver = info.code;
    mode = chosen->number;
}

void InitGraphInMemory(int width, int height, int aspect) {
    CloseGraph();
    if (!Start(Device::Memory, width, height, 16, aspect)) std::abort();
}

Surface GraphScreen() {
    // The caller may write into it: the next clear must erase all of it.
    if (graph.device != Device::None) {
        graph.drawn = true;
        graph.drawn_rect = {0, 0, graph.screen.width - 1, graph.screen.height - 1};
    }
    return graph.screen;
}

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
    Touched(left, top, right, bottom);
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
    Touched(long{x} - rx, long{y} - ry, long{x} + rx, long{y} + ry);
}

void Sector(std::int16_t x, std::int16_t y, std::uint16_t start, std::uint16_t end,
            std::uint16_t rx, std::uint16_t ry) {
    RequireGraphics();
    // The radii end on the arc, so the ellipse's box covers them too.
    RasterSector(graph.screen, graph.state.viewport, x, y, start, end, rx, ry,
                 FillPatterns[graph.state.fill_pattern], graph.state.fill_colour,
                 graph.state.colour);
    Touched(long{x} - rx, long{y} - ry, long{x} + rx, long{y} + ry);
}

void SetFillStyle(std::uint16_t pattern, std::uint16_t colour) {
    RequireGraphics();
    if (pattern > 11) return;
    graph.state.fill_pattern = static_cast<std::uint8_t>(pattern);
    graph.state.fill_colour = static_cast<std::uint8_t>(colour);
}

void ClearDevice() {
    RequireGraphics();
    graph.state.position = {0, 0};
    if (!graph.drawn) return;  // already all 0, and shown so
    // Only what was drawn since the last clear can be other than 0.
    const ClipRect r = graph.drawn_rect;
    const auto stride = static_cast<std::size_t>(graph.screen.width);
    const auto width = static_cast<std::size_t>(r.right - r.left + 1);
    std::uint8_t* const first =
        graph.screen.pixels + static_cast<std::size_t>(r.top) * stride + r.left;
    if (2 * width >= stride) {
        // Wide: one run from the first pixel to the last, the 0s between the
        // rows written again, costs less than a call per row.
        std::memset(first, 0, static_cast<std::size_t>(r.bottom - r.top) * stride + width);
    } else {
        // Widened to whole 32-byte blocks within the row: the pixels beside
        // the bounds are 0 already, and memset stores aligned blocks faster
        // than the unaligned ones a ragged run takes at both ends.
        const std::size_t left = static_cast<std::size_t>(r.left),
                          right_room = stride - 1 - static_cast<std::size_t>(r.right);
        for (int y = r.top; y <= r.bottom; ++y) {
            std::uint8_t* const run = first + static_cast<std::size_t>(y - r.top) * stride;
            const std::size_t before = std::min(
                left, static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(run) & 31));
            const std::size_t after = std::min(
                right_room,
                static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(run + width) & 31));
            std::memset(run - before, 0, before + width + after);
        }
    }
    Touched(r.left, r.top, r.right, r.bottom);
    graph.drawn = false;
}

void CloseGraph() {
    if (graph.device == Device::None) return;
    if (graph.device == Device::Display) CloseDisplay();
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
    if (graph.device != Device::Display) return PollInput(input_fd, interrupt_fd, -1);
    // A long line takes a wait for each block read. While nothing has been
    // drawn since and bytes are known to be waiting, the wait is skipped: a
    // poll of the input, the interrupt and the display for every 128 bytes
    // was half the system calls and most of the time of such a line.
    if (!graph.dirty && credit.fd == input_fd && credit.blocks > 0) {
        --credit.blocks;
        return InputWait::Ready;
    }
    credit.blocks = 0;
    if (graph.dirty) Present();
    const InputWait wait = AwaitDisplayInput(input_fd, interrupt_fd, window_enter_ends_line);
    // What is drawn next (a clear and a new picture, as a rule) shows in one
    // present, not as a blank screen first.
    graph.last_present = Clock::now();
    int bytes = 0;
    if (wait == InputWait::Ready && ioctl(input_fd, FIONREAD, &bytes) == 0 && bytes > 0) {
        // The read this wait allows takes up to one block; each further one
        // finds at least one byte while more than a block per read is left.
        credit = {input_fd, (std::min(bytes, CreditLimitBytes) - 1) / InputBlockBytes};
    }
    return wait;
}

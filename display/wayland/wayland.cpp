// SPDX-License-Identifier: MIT
// The Wayland back end, on libwayland-client: one full-screen xdg_toplevel
// showing the screen through two wl_shm buffers at the output's device
// resolution, so that the compositor never scales it (each screen pixel
// stays a uniform block of device pixels at every output scale). Keys come
// from wl_keyboard, read through the keymap the compositor sends
// (keyboard.h).
//
// Every wait on the compositor is our own poll (connect.h): an awaited
// reply that has not begun to come within SilenceLimitMs fails the start,
// and a connection that breaks ends the run, without libwayland ever
// blocking or printing.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <wayland-client.h>

#include "display/backend.h"
#include "display/paint.h"
#include "display/wayland/connect.h"
#include "display/wayland/keyboard.h"
#include "fractional-scale-v1.h"
#include "graphics/failure.h"
#include "viewporter.h"
#include "xdg-output-unstable-v1.h"
#include "xdg-shell.h"

namespace graphics {

namespace wayland {

namespace {

// Fractional scales come in 120ths.
constexpr int FractionUnit = 120;

constexpr int MaxOutputs = 16;

// Bounds on what the compositor says, applied before any arithmetic: no
// output is denser than MaxScale device pixels to a logical one, no buffer
// wider or higher than MaxSide (the largest texture most GPUs take), and
// both buffers fit in one pool whose size is an int32.
constexpr int MaxScale = 16;
constexpr int MaxSide = 16384;
constexpr std::int64_t MaxPoolBytes = INT32_MAX;
// An output's mode or logical size beyond this is taken as this.
constexpr int MaxOutputSide = 1 << 16;

struct Output {
    wl_output* output = nullptr;
    zxdg_output_v1* described = nullptr;  // its logical size, where xdg-output is offered
    std::uint32_t name = 0;
    int scale = 1;
    bool turned = false;  // a transform of 90 or 270 degrees: the mode's sides swap
    int mode_width = 0;   // the current mode, in device pixels; 0 until said
    int mode_height = 0;
    int logical_width = 0;  // its size in the compositor's logical space; 0 until said
    int logical_height = 0;
    bool entered = false;  // the window's surface is on it
};

// One of the two buffers the screen is shown through.
struct Buffer {
    wl_buffer* buffer = nullptr;
    std::uint8_t* pixels = nullptr;
    bool busy = false;    // the compositor holds it until it releases it
    bool fresh = true;    // holds nothing yet: painted whole when next used
    bool behind = false;  // the screen has changed since it was last painted ...
    ClipRect changed{};   // ... within these bounds
    ScreenPainter painter;
};

struct Connection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    std::uint32_t compositor_version = 0;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm_base = nullptr;
    wp_viewporter* viewporter = nullptr;
    wp_fractional_scale_manager_v1* fractions = nullptr;
    zxdg_output_manager_v1* output_sizes = nullptr;
    std::array<Output, MaxOutputs> outputs{};
    Seat input;  // its keyboard and pointer

    // The window.
    wl_surface* surface = nullptr;
    xdg_surface* shell_surface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wp_viewport* viewport = nullptr;
    wp_fractional_scale_v1* fraction = nullptr;
    bool configured = false;
    int asked_width = 0;  // the last toplevel configure's size (0: ours to pick)
    int asked_height = 0;
    int fraction_120 = 0;  // the preferred fractional scale, 0 until one is said

    // The buffers, as laid out for the window's present size and scale.
    int logical_width = 0;
    int logical_height = 0;
    int device_width = 0;
    int device_height = 0;
    int buffer_scale = 1;
    bool viewported = false;
    int pool_fd = -1;
    std::size_t pool_size = 0;
    std::uint8_t* pool_memory = nullptr;
    wl_shm_pool* pool = nullptr;
    std::array<Buffer, 2> buffers{};

    // The screen, and what of it the window does not show yet.
    Surface screen{};
    std::array<std::uint32_t, 256> colour{};
    bool unshown = false;     // a commit is due ...
    bool whole = false;       // ... damaging all of the window ...
    ClipRect since_commit{};  // ... or the screen pixels within these bounds

    // What the user did in the window, not yet taken by a wait.
    Asked asked;
};

Connection wl;

// libwayland would print its complaints on standard error; each of them
// comes back to us as an error value, which says it in our words.
void KeepLibraryQuiet(const char*, va_list) {}

void Grow(bool& any, ClipRect& bounds, const ClipRect& r) {
    if (!any) {
        bounds = r;
        any = true;
    } else {
        bounds = {std::min(bounds.left, r.left), std::min(bounds.top, r.top),
                  std::max(bounds.right, r.right), std::max(bounds.bottom, r.bottom)};
    }
}

// The connection broke during the run.
[[noreturn]] void Lost() {
    Close();
    EndOnLostDisplay();
}

// ---- Globals -----------------------------------------------------------------

// A whole-number scale within bounds.
int BoundedScale(std::int32_t scale) { return std::clamp<std::int32_t>(scale, 1, MaxScale); }

int IntegerScale() {
    int entered = 0;
    int any = 1;
    for (const Output& o : wl.outputs) {
        if (o.output == nullptr) continue;
        any = std::max(any, o.scale);
        if (o.entered) entered = std::max(entered, o.scale);
    }
    // Before the window is on an output, the largest scale is the best guess:
    // too large costs memory for a moment, too small a blurred first frame.
    return entered > 0 ? entered : any;
}

void Relayout();

int BoundedOutputSide(std::int32_t side) {
    return std::clamp<std::int32_t>(side, 0, MaxOutputSide);
}

void OnOutputGeometry(void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t,
                      std::int32_t, std::int32_t, const char*, const char*,
                      std::int32_t transform) {
    static_cast<Output*>(data)->turned = (transform & 1) != 0;
}
void OnOutputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                  std::int32_t height, std::int32_t) {
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
    Output& o = *static_cast<Output*>(data);
    o.mode_width = BoundedOutputSide(width);
    o.mode_height = BoundedOutputSide(height);
}
void OnOutputDone(void*, wl_output*) { Relayout(); }
void OnOutputScale(void* data, wl_output*, std::int32_t scale) {
    static_cast<Output*>(data)->scale = BoundedScale(scale);
}
void OnOutputName(void*, wl_output*, const char*) {}
void OnOutputDescription(void*, wl_output*, const char*) {}

const wl_output_listener OutputListener{OnOutputGeometry, OnOutputMode, OnOutputDone,
                                        OnOutputScale,    OnOutputName, OnOutputDescription};

void OnLogicalPosition(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}
void OnLogicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
    Output& o = *static_cast<Output*>(data);
    o.logical_width = BoundedOutputSide(width);
    o.logical_height = BoundedOutputSide(height);
}
// Version 3 leaves this to wl_output.done; before it, this ends each change.
void OnDescribed(void*, zxdg_output_v1*) { Relayout(); }
void OnDescribedName(void*, zxdg_output_v1*, const char*) {}
void OnDescribedDescription(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener DescribedListener{OnLogicalPosition, OnLogicalSize, OnDescribed,
                                                OnDescribedName, OnDescribedDescription};

// Asks for the logical size of each output that has not been asked yet.
void DescribeOutputs() {
    if (wl.output_sizes == nullptr) return;
    for (Output& o : wl.outputs) {
        if (o.output == nullptr || o.described != nullptr) continue;
        o.described = zxdg_output_manager_v1_get_xdg_output(wl.output_sizes, o.output);
        zxdg_output_v1_add_listener(o.described, &DescribedListener, &o);
    }
}

void OnPing(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }

const xdg_wm_base_listener WmBaseListener{OnPing};

template <typename T>
T* Bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface,
        std::uint32_t offered, std::uint32_t wanted) {
    return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, wanted)));
}

void OnGlobal(void*, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    const auto is = [interface](const wl_interface& i) {
        return std::strcmp(interface, i.name) == 0;
    };
    if (is(wl_compositor_interface) && wl.compositor == nullptr) {
        // Version 4 has damage in buffer pixels.
        wl.compositor_version = std::min(version, 4u);
        wl.compositor = Bind<wl_compositor>(registry, name, wl_compositor_interface, version, 4);
    } else if (is(wl_shm_interface) && wl.shm == nullptr) {
        wl.shm = Bind<wl_shm>(registry, name, wl_shm_interface, version, 1);
    } else if (is(xdg_wm_base_interface) && wl.wm_base == nullptr) {
        wl.wm_base = Bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, version, 1);
        xdg_wm_base_add_listener(wl.wm_base, &WmBaseListener, nullptr);
    } else if (is(wl_seat_interface) && wl.input.seat == nullptr) {
        BindSeat(wl.input, registry, name, version, wl.asked);
    } else if (is(wp_viewporter_interface) && wl.viewporter == nullptr) {
        wl.viewporter = Bind<wp_viewporter>(registry, name, wp_viewporter_interface, version, 1);
    } else if (is(wp_fractional_scale_manager_v1_interface) && wl.fractions == nullptr) {
        wl.fractions = Bind<wp_fractional_scale_manager_v1>(
            registry, name, wp_fractional_scale_manager_v1_interface, version, 1);
    } else if (is(zxdg_output_manager_v1_interface) && wl.output_sizes == nullptr) {
        wl.output_sizes = Bind<zxdg_output_manager_v1>(
            registry, name, zxdg_output_manager_v1_interface, version, 3);
        DescribeOutputs();
    } else if (is(wl_output_interface)) {
        for (Output& o : wl.outputs) {
            if (o.output != nullptr) continue;
            // Version 2 says the output's scale.
            o = Output{};
            o.output = Bind<wl_output>(registry, name, wl_output_interface, version, 2);
            o.name = name;
            wl_output_add_listener(o.output, &OutputListener, &o);
            DescribeOutputs();
            break;
        }
    }
}

void OnGlobalRemove(void*, wl_registry*, std::uint32_t name) {
    for (Output& o : wl.outputs) {
        if (o.output == nullptr || o.name != name) continue;
        if (o.described != nullptr) zxdg_output_v1_destroy(o.described);
        wl_output_destroy(o.output);
        o = Output{};
        Relayout();
    }
}

const wl_registry_listener RegistryListener{OnGlobal, OnGlobalRemove};

// ---- The window and its buffers ----------------------------------------------

void DropBuffers() {
    for (Buffer& b : wl.buffers) {
        if (b.buffer != nullptr) wl_buffer_destroy(b.buffer);
        b.buffer = nullptr;
        b.pixels = nullptr;
        b.busy = false;
        b.fresh = true;
        b.behind = false;
    }
    if (wl.pool != nullptr) wl_shm_pool_destroy(wl.pool);
    wl.pool = nullptr;
    if (wl.pool_memory != nullptr) munmap(wl.pool_memory, wl.pool_size);
    wl.pool_memory = nullptr;
    wl.pool_size = 0;
    if (wl.pool_fd >= 0) close(wl.pool_fd);
    wl.pool_fd = -1;
}

void OnRelease(void* data, wl_buffer*);

const wl_buffer_listener BufferListener{OnRelease};

// Two buffers of the device size, in one shared memory file. False when the
// memory cannot be had; the old ones are gone then: nothing is painted
// until a layout that fits.
bool MakeBuffers(int width, int height) {
    DropBuffers();
    const int stride = width * 4;
    const std::size_t one = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    if (width <= 0 || height <= 0 || 2 * one > static_cast<std::size_t>(MaxPoolBytes)) return false;
    const int fd = memfd_create("morph-screen", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    if (ftruncate(fd, static_cast<off_t>(2 * one)) != 0) {
        close(fd);
        return false;
    }
    // The compositor may map it too: it must not shrink under it.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL);
    void* memory = mmap(nullptr, 2 * one, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        close(fd);
        return false;
    }
    wl.pool_fd = fd;
    wl.pool_size = 2 * one;
    wl.pool_memory = static_cast<std::uint8_t*>(memory);
    wl.pool = wl_shm_create_pool(wl.shm, fd, static_cast<std::int32_t>(2 * one));
    for (int i = 0; i < 2; ++i) {
        Buffer& b = wl.buffers[i];
        b.buffer = wl_shm_pool_create_buffer(wl.pool, static_cast<std::int32_t>(one) * i, width,
                                             height, stride, WL_SHM_FORMAT_XRGB8888);
        wl_buffer_add_listener(b.buffer, &BufferListener, &b);
        b.pixels = wl.pool_memory + one * static_cast<std::size_t>(i);
    }
    return true;
}

ClipRect WholeScreen() { return {0, 0, wl.screen.width - 1, wl.screen.height - 1}; }

// Paints what the window does not show yet into a free buffer and commits
// it. With both buffers held by the compositor, the next release does it.
// Called from the compositor's events too, so it only queues: whoever waits
// next sends it (a failure to send then ends the run outside the dispatch).
void Show() {
    if (!wl.unshown || wl.pool == nullptr) return;
    Buffer* b = !wl.buffers[0].busy   ? &wl.buffers[0]
                : !wl.buffers[1].busy ? &wl.buffers[1]
                                      : nullptr;
    if (b == nullptr) return;
    const int width = wl.device_width;
    const int height = wl.device_height;
    const WindowPixels pixels{b->pixels, width, height, width * 4, 4};
    WindowRect rects[ScreenPainter::MaxRects];
    if (b->fresh && wl.colour[0] == 0) {
        // Fresh shared memory is black already: only what is drawn on the
        // screen is written, and the rest of a large buffer costs no memory.
        b->painter.AssumeCleared(wl.screen);
        b->painter.PaintChanged(pixels, wl.screen, WholeScreen(), wl.colour.data(), rects);
    } else if (b->fresh) {
        b->painter.PaintWhole(pixels, wl.screen, wl.colour.data(), 0);
    } else if (b->behind) {
        b->painter.PaintChanged(pixels, wl.screen, b->changed, wl.colour.data(), rects);
    }
    b->fresh = false;
    b->behind = false;
    wl_surface_attach(wl.surface, b->buffer, 0, 0);
    if (wl.viewported) {
        // Through a viewport some compositors show narrow damage only in
        // part (KWin 5.27 repaints a corner of it): the whole surface, in
        // its own coordinates, which every one maps alike.
        wl_surface_damage(wl.surface, 0, 0, wl.logical_width, wl.logical_height);
    } else if (wl.compositor_version < 4) {
        wl_surface_damage(wl.surface, 0, 0, INT32_MAX, INT32_MAX);
    } else if (wl.whole) {
        wl_surface_damage_buffer(wl.surface, 0, 0, width, height);
    } else {
        // Only what changed since the last commit differs from what is shown.
        const Placement place = PlaceScreen(wl.screen.width, wl.screen.height, width, height);
        const WindowRect r = WindowArea(place, wl.since_commit, width, height);
        if (r.w > 0 && r.h > 0) wl_surface_damage_buffer(wl.surface, r.x, r.y, r.w, r.h);
    }
    wl_surface_commit(wl.surface);
    b->busy = true;
    wl.unshown = false;
    wl.whole = false;
}

void OnRelease(void* data, wl_buffer*) {
    static_cast<Buffer*>(data)->busy = false;
    Show();
}

// Device pixels to a logical one along one side: num / den, within
// 1 / MaxScale .. MaxScale.
struct Ratio {
    std::int64_t num = 1;
    std::int64_t den = 1;
};

Ratio BoundedRatio(std::int64_t num, std::int64_t den) {
    num = std::max<std::int64_t>(num, 1);
    den = std::max<std::int64_t>(den, 1);
    return {std::clamp(num, (den + MaxScale - 1) / MaxScale, den * MaxScale), den};
}

// A logical length in device pixels, rounded half away from zero as the
// fractional-scale protocol says.
int DeviceSide(int logical, Ratio r) {
    return static_cast<int>((2 * std::int64_t{logical} * r.num + r.den) / (2 * r.den));
}

// How the window's buffer maps to its surface.
struct Layout {
    int logical_width = 0;  // the surface, in logical pixels
    int logical_height = 0;
    int device_width = 0;  // the buffer
    int device_height = 0;
    int buffer_scale = 1;
    bool viewport = false;  // the buffer is shown through a viewport of the logical size
};

// The output whose pixels are densest, of those the window is on (before it
// is on one, of all), among those whose device and logical sizes are known;
// null when there is none.
const Output* DensestDescribedOutput() {
    const Output* best = nullptr;
    double best_density = 0;
    bool best_entered = false;
    for (const Output& o : wl.outputs) {
        if (o.output == nullptr || o.mode_width == 0 || o.mode_height == 0 ||
            o.logical_width == 0 || o.logical_height == 0) {
            continue;
        }
        const int device_width = o.turned ? o.mode_height : o.mode_width;
        const double density = static_cast<double>(device_width) / o.logical_width;
        if (best == nullptr || (o.entered && !best_entered) ||
            (o.entered == best_entered && density > best_density)) {
            best = &o;
            best_density = density;
            best_entered = o.entered;
        }
    }
    return best;
}

// The layout for the window's present size and outputs. Where the compositor
// says a fractional scale, or where the viewporter and xdg-output let the
// densest output's device size be divided by its logical size, the buffer
// has the device pixels and a viewport gives it the logical size; a
// whole-number ratio (and a compositor without either) takes the buffer
// scale instead, whose narrow damage every compositor shows.
Layout ChooseLayout() {
    Layout l;
    l.logical_width = wl.asked_width > 0 ? wl.asked_width : wl.screen.width;
    l.logical_height = wl.asked_height > 0 ? wl.asked_height : wl.screen.height;
    Ratio across;
    Ratio down;
    const Output* described = wl.viewport != nullptr ? DensestDescribedOutput() : nullptr;
    if (wl.fraction_120 > 0 && wl.viewport != nullptr) {
        across = down = BoundedRatio(wl.fraction_120, FractionUnit);
        l.viewport = true;
    } else if (described != nullptr) {
        const int device_width = described->turned ? described->mode_height : described->mode_width;
        const int device_height =
            described->turned ? described->mode_width : described->mode_height;
        across = BoundedRatio(device_width, described->logical_width);
        down = BoundedRatio(device_height, described->logical_height);
        const bool whole = across.num % across.den == 0 && down.num % down.den == 0 &&
                           across.num / across.den == down.num / down.den;
        if (whole) {
            l.buffer_scale = static_cast<int>(across.num / across.den);
            across = down = Ratio{l.buffer_scale, 1};
        } else {
            l.viewport = true;
        }
    } else {
        l.buffer_scale = IntegerScale();
        across = down = Ratio{l.buffer_scale, 1};
    }
    // The largest window that fits the bounds, at this ratio: the compositor
    // shows a smaller window than it asked for centred (full screen) or as
    // it is.
    const auto fit = [](int& logical, Ratio r, std::int64_t device_max) {
        logical = std::max(1, logical);
        if (DeviceSide(logical, r) > device_max) {
            logical = std::max<int>(1, static_cast<int>(device_max * r.den / r.num));
        }
        return DeviceSide(logical, r);
    };
    l.device_width = fit(l.logical_width, across, MaxSide);
    l.device_height =
        fit(l.logical_height, down,
            std::min<std::int64_t>(MaxSide, MaxPoolBytes / (8 * std::int64_t{l.device_width})));
    return l;
}

// Lays the buffers out anew when the window's size or the output's scale has
// changed, and shows the screen in them.
void Relayout() {
    if (!wl.configured) return;
    const Layout l = ChooseLayout();
    if (l.device_width == wl.device_width && l.device_height == wl.device_height &&
        l.buffer_scale == wl.buffer_scale && l.logical_width == wl.logical_width &&
        l.logical_height == wl.logical_height && l.viewport == wl.viewported &&
        wl.pool != nullptr) {
        return;
    }
    if (!MakeBuffers(l.device_width, l.device_height)) return;
    wl.device_width = l.device_width;
    wl.device_height = l.device_height;
    wl.logical_width = l.logical_width;
    wl.logical_height = l.logical_height;
    wl.buffer_scale = l.buffer_scale;
    wl_surface_set_buffer_scale(wl.surface, l.buffer_scale);
    if (l.viewport) {
        wp_viewport_set_destination(wl.viewport, l.logical_width, l.logical_height);
    } else if (wl.viewported) {
        wp_viewport_set_destination(wl.viewport, -1, -1);
    }
    wl.viewported = l.viewport;
    wl.unshown = true;
    wl.whole = true;
    Show();
}

void OnSurfaceEnter(void*, wl_surface*, wl_output* output) {
    for (Output& o : wl.outputs) {
        if (o.output == output) o.entered = true;
    }
    Relayout();
}

void OnSurfaceLeave(void*, wl_surface*, wl_output* output) {
    for (Output& o : wl.outputs) {
        if (o.output == output) o.entered = false;
    }
    Relayout();
}

const wl_surface_listener SurfaceListener{OnSurfaceEnter, OnSurfaceLeave};

void OnPreferredScale(void*, wp_fractional_scale_v1*, std::uint32_t scale) {
    wl.fraction_120 = static_cast<int>(std::min<std::uint32_t>(scale, MaxScale * FractionUnit));
    Relayout();
}

const wp_fractional_scale_v1_listener FractionListener{OnPreferredScale};

void OnToplevelConfigure(void*, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
    wl.asked_width = std::clamp(width, 0, MaxSide);
    wl.asked_height = std::clamp(height, 0, MaxSide);
}

void OnToplevelClose(void*, xdg_toplevel*) { wl.asked.interrupt = true; }
void OnToplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void OnToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}

const xdg_toplevel_listener ToplevelListener{OnToplevelConfigure, OnToplevelClose, OnToplevelBounds,
                                             OnToplevelCapabilities};

void OnSurfaceConfigure(void*, xdg_surface* surface, std::uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    const bool first = !wl.configured;
    wl.configured = true;
    Relayout();
    // A configure that changed nothing is answered by a commit all the same.
    if (!first && !wl.unshown) wl_surface_commit(wl.surface);
}

const xdg_surface_listener ShellSurfaceListener{OnSurfaceConfigure};

// ---- The entry points ----------------------------------------------------------

bool Named() {
    for (const char* name : {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

bool Detect() {
    Close();
    wl_log_set_handler_client(KeepLibraryQuiet);
    wl.display = Connect();
    if (wl.display == nullptr) return false;
    wl.registry = wl_display_get_registry(wl.display);
    wl_registry_add_listener(wl.registry, &RegistryListener, nullptr);
    // The first round trip lists the globals; the second brings what the
    // bound ones say at once (the outputs' scales, the seat's devices).
    Reply reply = RoundTrip(wl.display);
    if (reply == Reply::Came) reply = RoundTrip(wl.display);
    if (reply != Reply::Came) {
        NoteNoReply(wl.display, reply);
        Close();
        return false;
    }
    const char* missing = wl.compositor == nullptr ? "wl_compositor"
                          : wl.shm == nullptr      ? "wl_shm"
                          : wl.wm_base == nullptr  ? "xdg_wm_base"
                                                   : nullptr;
    if (missing != nullptr) {
        NoteFailure("the %s offers no %s, which a window needs", DisplayName(), missing);
        Close();
        return false;
    }
    return true;
}

bool Open(const DriverMode& mode, const Rgb* palette, const Surface& screen) {
    if (wl.display == nullptr || wl.surface != nullptr) return false;
    wl.screen = screen;
    XrgbPalette(palette, mode.colours, wl.colour.data());

    wl.surface = wl_compositor_create_surface(wl.compositor);
    wl_surface_add_listener(wl.surface, &SurfaceListener, nullptr);
    if (wl.viewporter != nullptr) {
        wl.viewport = wp_viewporter_get_viewport(wl.viewporter, wl.surface);
    }
    if (wl.viewporter != nullptr && wl.fractions != nullptr) {
        wl.fraction = wp_fractional_scale_manager_v1_get_fractional_scale(wl.fractions, wl.surface);
        wp_fractional_scale_v1_add_listener(wl.fraction, &FractionListener, nullptr);
    }
    wl.shell_surface = xdg_wm_base_get_xdg_surface(wl.wm_base, wl.surface);
    xdg_surface_add_listener(wl.shell_surface, &ShellSurfaceListener, nullptr);
    wl.toplevel = xdg_surface_get_toplevel(wl.shell_surface);
    xdg_toplevel_add_listener(wl.toplevel, &ToplevelListener, nullptr);
    xdg_toplevel_set_app_id(wl.toplevel, "morph");
    xdg_toplevel_set_title(wl.toplevel, "morph");
    xdg_toplevel_set_fullscreen(wl.toplevel, nullptr);
    wl_surface_commit(wl.surface);
    // The first configure says the size; answering it shows the first frame.
    const Reply reply = AwaitReply(wl.display, wl.configured);
    if (reply != Reply::Came) return NoteNoReply(wl.display, reply);
    if (wl.pool == nullptr) {
        NoteFailure("no memory for the window's pixels on the %s", DisplayName());
        return false;
    }
    return true;
}

void Present(const ClipRect& dirty) {
    if (wl.surface == nullptr) return;
    for (Buffer& b : wl.buffers) Grow(b.behind, b.changed, dirty);
    Grow(wl.unshown, wl.since_commit, dirty);
    Show();
    if (!Flush(wl.display)) Lost();
}

InputWait AwaitEvents(int input_fd, int interrupt_fd, bool window_enter_ends_line) {
    if (wl.surface == nullptr) return PollInput(input_fd, interrupt_fd);
    // Keys pressed while the frame was drawn count first, as lines typed
    // ahead at the terminal do.
    for (;;) {
        if (wl.asked.interrupt) return InputWait::Interrupt;
        if (wl.asked.enters > 0) {
            --wl.asked.enters;
            if (window_enter_ends_line) return InputWait::LineEnd;
            continue;
        }
        while (wl_display_prepare_read(wl.display) != 0) {
            if (wl_display_dispatch_pending(wl.display) < 0) Lost();
        }
        if (!Flush(wl.display)) {
            wl_display_cancel_read(wl.display);
            Lost();
        }
        if (wl.asked.interrupt || wl.asked.enters > 0) {
            wl_display_cancel_read(wl.display);
            continue;
        }
        const Readiness ready =
            WaitReadable(input_fd, interrupt_fd, wl_display_get_fd(wl.display), -1);
        if (ready.display) {
            if (wl_display_read_events(wl.display) < 0) Lost();
        } else {
            wl_display_cancel_read(wl.display);
        }
        if (wl_display_dispatch_pending(wl.display) < 0) Lost();
        if (ready.interrupt) return InputWait::Interrupt;
        if (wl.asked.interrupt) return InputWait::Interrupt;
        if (wl.asked.enters > 0 && window_enter_ends_line) continue;
        if (ready.input) return InputWait::Ready;
    }
}

}  // namespace

void Close() {
    DropBuffers();
    if (wl.fraction != nullptr) wp_fractional_scale_v1_destroy(wl.fraction);
    if (wl.viewport != nullptr) wp_viewport_destroy(wl.viewport);
    if (wl.toplevel != nullptr) xdg_toplevel_destroy(wl.toplevel);
    if (wl.shell_surface != nullptr) xdg_surface_destroy(wl.shell_surface);
    if (wl.surface != nullptr) wl_surface_destroy(wl.surface);
    DropSeat(wl.input);
    for (Output& o : wl.outputs) {
        if (o.described != nullptr) zxdg_output_v1_destroy(o.described);
        if (o.output != nullptr) wl_output_destroy(o.output);
    }
    if (wl.output_sizes != nullptr) zxdg_output_manager_v1_destroy(wl.output_sizes);
    if (wl.fractions != nullptr) wp_fractional_scale_manager_v1_destroy(wl.fractions);
    if (wl.viewporter != nullptr) wp_viewporter_destroy(wl.viewporter);
    if (wl.wm_base != nullptr) xdg_wm_base_destroy(wl.wm_base);
    if (wl.shm != nullptr) wl_shm_destroy(wl.shm);
    if (wl.compositor != nullptr) wl_compositor_destroy(wl.compositor);
    if (wl.registry != nullptr) wl_registry_destroy(wl.registry);
    // Closes the socket; what was queued for it is dropped, so nothing waits.
    if (wl.display != nullptr) wl_display_disconnect(wl.display);
    wl = Connection{};
}

}  // namespace wayland

extern const Backend WaylandBackend{"Wayland",     wayland::Named,   wayland::Detect,
                                    wayland::Open, wayland::Present, wayland::AwaitEvents,
                                    wayland::Close};

}  // namespace graphics

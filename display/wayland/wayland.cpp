// SPDX-License-Identifier: MIT
// The Wayland back end, on libwayland-client: one full-screen xdg_toplevel
// showing the screen through two wl_shm buffers at the output's device
// resolution, so that the compositor never scales it (each screen pixel
// stays a uniform block of device pixels at every output scale). Keys come
// from wl_keyboard, read through the keymap the compositor sends.
//
// Every wait on the compositor is our own poll: an awaited reply that has
// not begun to come within SilenceLimitMs fails the start, and a connection that
// breaks ends the run, without libwayland ever blocking or printing.
#include "display/backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "display/keys.h"
#include "display/paint.h"
#include "display/server_wait.h"
#include "display/silence.h"
#include "fractional-scale-v1.h"
#include "graphics/failure.h"
#include "viewporter.h"
#include "xdg-output-unstable-v1.h"
#include "xdg-shell.h"

namespace graphics {

namespace {

using Clock = std::chrono::steady_clock;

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
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    wl_pointer* pointer = nullptr;
    wp_viewporter* viewporter = nullptr;
    wp_fractional_scale_manager_v1* fractions = nullptr;
    zxdg_output_manager_v1* output_sizes = nullptr;
    std::array<Output, MaxOutputs> outputs{};
    std::array<char, 256> name{};  // "Wayland display wayland-0", for messages

    xkb_context* xkb = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* keys = nullptr;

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
    int enters = 0;
    bool interrupt = false;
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

// ---- Talking to the compositor, each wait bounded --------------------------

enum class Heard { Something, Nothing, Lost };

void Close();

// Waits up to `timeout_ms` (-1: no limit) for the connection to be ready for
// `events`: false when the time passed. An end request meanwhile ends the
// run.
bool WaitForDisplay(short events, int timeout_ms) {
    return AwaitReady(wl_display_get_fd(wl.display), events, timeout_ms, Close);
}

// Sends what is queued; waits (bounded) while the socket is full.
bool Flush() {
    auto last_sent = Clock::now();
    while (wl_display_flush(wl.display) < 0) {
        if (errno != EAGAIN) return false;
        if (WaitForDisplay(POLLOUT, SilenceLimitMs)) {
            last_sent = Clock::now();
        } else if (Clock::now() - last_sent >= std::chrono::milliseconds(SilenceLimitMs)) {
            return false;
        }
    }
    return true;
}

// Reads and handles what the compositor has sent, waiting up to `timeout_ms`
// (-1: no limit) for it. Nothing: the time passed.
Heard Listen(int timeout_ms) {
    while (wl_display_prepare_read(wl.display) != 0) {
        if (wl_display_dispatch_pending(wl.display) < 0) return Heard::Lost;
    }
    if (!Flush()) {
        wl_display_cancel_read(wl.display);
        return Heard::Lost;
    }
    if (!WaitForDisplay(POLLIN, timeout_ms)) {
        wl_display_cancel_read(wl.display);
        return Heard::Nothing;
    }
    if (wl_display_read_events(wl.display) < 0) return Heard::Lost;
    return wl_display_dispatch_pending(wl.display) < 0 ? Heard::Lost : Heard::Something;
}

enum class Reply { Came, Silent, Lost };

// Handles what the compositor sends until `done` holds, or it has been
// silent for SilenceLimitMs.
Reply AwaitReply(const bool& done) {
    auto last_heard = Clock::now();
    while (!done) {
        const auto quiet =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_heard);
        if (quiet.count() >= SilenceLimitMs) return Reply::Silent;
        switch (Listen(SilenceLimitMs - static_cast<int>(quiet.count()))) {
            case Heard::Something:
                last_heard = Clock::now();
                break;
            case Heard::Nothing:
                break;
            case Heard::Lost:
                return Reply::Lost;
        }
    }
    return Reply::Came;
}

void OnSyncDone(void* data, wl_callback* callback, std::uint32_t) {
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}

const wl_callback_listener SyncListener{OnSyncDone};

// One round trip: everything sent so far has been handled by the compositor
// and its answers by us.
Reply RoundTrip() {
    bool done = false;
    wl_callback* callback = wl_display_sync(wl.display);
    wl_callback_add_listener(callback, &SyncListener, &done);
    const Reply reply = AwaitReply(done);
    if (!done) wl_callback_destroy(callback);
    return reply;
}

// Why the connection broke, for the failure report.
void NoteBroken() {
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const int error = wl_display_get_error(wl.display);
    if (error == EPROTO) {
        const std::uint32_t code = wl_display_get_protocol_error(wl.display, &interface, &id);
        NoteFailure("the %s ended the connection: error %u on %s", wl.name.data(), code,
                    interface != nullptr ? interface->name : "an unknown object");
    } else {
        NoteFailure("the %s ended the connection: %s", wl.name.data(),
                    std::strerror(error != 0 ? error : EPIPE));
    }
}

// Notes why an awaited reply did not come; false, for the caller to return.
bool NoteNoReply(Reply reply) {
    if (reply == Reply::Silent) {
        NoteSilent(wl.name.data());
    } else {
        NoteBroken();
    }
    return false;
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

void OnKeymap(void*, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    if (wl.xkb == nullptr) wl.xkb = NewKeymapContext();
    xkb_keymap* keymap = nullptr;
    // Reading past the end of the file would end the run by SIGBUS.
    struct stat file {};
    if (fstat(fd, &file) == 0 && file.st_size >= 0) {
        size = static_cast<std::uint32_t>(std::min<off_t>(size, file.st_size));
    }
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && wl.xkb != nullptr && size > 0) {
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            keymap =
                xkb_keymap_new_from_buffer(wl.xkb, static_cast<const char*>(text),
                                           strnlen(static_cast<const char*>(text), size),
                                           XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
            munmap(text, size);
        }
    }
    close(fd);
    if (keymap == nullptr) return;  // the keys of the old one, if any, stay
    xkb_state* keys = xkb_state_new(keymap);
    if (keys == nullptr) {
        xkb_keymap_unref(keymap);
        return;
    }
    xkb_state_unref(wl.keys);
    xkb_keymap_unref(wl.keymap);
    wl.keymap = keymap;
    wl.keys = keys;
}

void OnKeyboardEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void OnKeyboardLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}

void OnKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
           std::uint32_t state) {
    if (state != WL_KEYBOARD_KEY_STATE_PRESSED || wl.keys == nullptr) return;
    // Wayland's key numbers are the kernel's; XKB's are 8 more.
    const xkb_layout_index_t layout =
        xkb_state_serialize_layout(wl.keys, XKB_STATE_LAYOUT_EFFECTIVE);
    const bool control =
        xkb_state_mod_name_is_active(wl.keys, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
    switch (MeaningOfKey(wl.keymap, key + 8, layout, control)) {
        case KeyMeaning::LineEnd:
            ++wl.enters;
            break;
        case KeyMeaning::Interrupt:
            wl.interrupt = true;
            break;
        case KeyMeaning::None:
            break;
    }
}

void OnModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
                 std::uint32_t locked, std::uint32_t group) {
    if (wl.keys != nullptr) xkb_state_update_mask(wl.keys, depressed, latched, locked, 0, 0, group);
}

void OnRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

const wl_keyboard_listener KeyboardListener{OnKeymap, OnKeyboardEnter, OnKeyboardLeave,
                                            OnKey,    OnModifiers,     OnRepeatInfo};

// No pointer over the picture.
void OnPointerEnter(void*, wl_pointer* pointer, std::uint32_t serial, wl_surface*, wl_fixed_t,
                    wl_fixed_t) {
    wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
}
void OnPointerLeave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}
void OnPointerMotion(void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
void OnPointerButton(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t,
                     std::uint32_t) {}
void OnPointerAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void OnPointerFrame(void*, wl_pointer*) {}
void OnPointerAxisSource(void*, wl_pointer*, std::uint32_t) {}
void OnPointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void OnPointerAxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
void OnPointerAxisValue120(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

const wl_pointer_listener PointerListener{
    OnPointerEnter,        OnPointerLeave,       OnPointerMotion,     OnPointerButton,
    OnPointerAxis,         OnPointerFrame,       OnPointerAxisSource, OnPointerAxisStop,
    OnPointerAxisDiscrete, OnPointerAxisValue120};

void OnSeatCapabilities(void*, wl_seat* seat, std::uint32_t capabilities) {
    const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    const bool pointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
    if (keyboard && wl.keyboard == nullptr) {
        wl.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(wl.keyboard, &KeyboardListener, nullptr);
    } else if (!keyboard && wl.keyboard != nullptr) {
        wl_keyboard_destroy(wl.keyboard);
        wl.keyboard = nullptr;
    }
    if (pointer && wl.pointer == nullptr) {
        wl.pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(wl.pointer, &PointerListener, nullptr);
    } else if (!pointer && wl.pointer != nullptr) {
        wl_pointer_destroy(wl.pointer);
        wl.pointer = nullptr;
    }
}

void OnSeatName(void*, wl_seat*, const char*) {}

const wl_seat_listener SeatListener{OnSeatCapabilities, OnSeatName};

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
    } else if (is(wl_seat_interface) && wl.seat == nullptr) {
        wl.seat = Bind<wl_seat>(registry, name, wl_seat_interface, version, 5);
        wl_seat_add_listener(wl.seat, &SeatListener, nullptr);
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

void OnToplevelClose(void*, xdg_toplevel*) { wl.interrupt = true; }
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

// What a descriptor is, for a reason that says it is no socket.
const char* KindOf(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "something else";
}

// The connection WAYLAND_SOCKET hands over: a number naming an open socket
// above the standard streams, or -1 with the reason noted. A standard
// stream is never taken for it: a failed start closes the connection, and
// with it the stream that carries the error line or the reason. Like
// libwayland, the variable is unset once taken, so that a later start
// never takes a number that has since come to name something else.
int HandedOverSocket(const char* value) {
    bool digits = value[0] != '\0' && std::strlen(value) <= 9;  // below INT_MAX
    for (const char* c = value; *c != '\0'; ++c) digits = digits && *c >= '0' && *c <= '9';
    if (!digits) {
        NoteFailure("WAYLAND_SOCKET=%.64s is not a descriptor number", value);
        return -1;
    }
    const int fd = std::atoi(value);
    static const char* const streams[] = {"standard input", "standard output", "standard error"};
    if (fd <= 2) {
        NoteFailure("WAYLAND_SOCKET=%s names %s", value, streams[fd]);
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        NoteFailure("WAYLAND_SOCKET=%s names no open descriptor", value);
        return -1;
    }
    if (!S_ISSOCK(info.st_mode)) {
        NoteFailure("WAYLAND_SOCKET=%s names %s, not a socket", value, KindOf(info.st_mode));
        return -1;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    unsetenv("WAYLAND_SOCKET");
    return fd;
}

// One connect of the non-blocking `fd`: 0 or the errno of the failure.
int ConnectOnce(int fd, const sockaddr_un& address) {
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// Connects to the compositor's socket without ever blocking: a non-blocking
// connect to a compositor whose listen queue is full fails with EAGAIN, and
// nothing can be polled for room in it, so the connect is tried again at
// short, growing intervals while the silence limit lasts. An end request
// meanwhile ends the run at once. The socket (blocking again, above the
// standard descriptors) or -1 with the reason noted.
int ConnectWithin(const sockaddr_un& address) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && fd <= 2) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = moved;
    }
    if (fd < 0) {
        NoteFailure("the %s cannot be reached: %s", wl.name.data(), std::strerror(errno));
        return -1;
    }
    const auto until = Clock::now() + std::chrono::milliseconds(SilenceLimitMs);
    int pause_ms = 1;
    int error = ConnectOnce(fd, address);
    while (error == EAGAIN || error == EINPROGRESS) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            error = ETIMEDOUT;
            break;
        }
        // In progress: the socket tells when it is done; queue full: a pause.
        const bool pending = error == EINPROGRESS;
        const auto wait = pending ? left : std::min<long long>(pause_ms, left);
        const bool done = AwaitReady(pending ? fd : -1, POLLOUT, static_cast<int>(wait));
        if (!pending) {
            pause_ms = std::min(pause_ms * 2, 64);
            error = ConnectOnce(fd, address);
        } else if (done) {
            socklen_t size = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        }
    }
    if (error == 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    close(fd);
    if (error == ETIMEDOUT) {
        NoteSilent(wl.name.data());
    } else {
        NoteFailure("the %s cannot be reached: %s", wl.name.data(), std::strerror(error));
    }
    return -1;
}

// The connection on the connected socket `fd`, or null with the reason
// noted; `fd` is the connection's from now on.
wl_display* Take(int fd) {
    wl_display* display = wl_display_connect_to_fd(fd);  // closes fd when it fails
    if (display == nullptr) {
        NoteFailure("the %s cannot be used: %s", wl.name.data(), std::strerror(errno));
    }
    return display;
}

// Connects to the socket WAYLAND_SOCKET hands over or WAYLAND_DISPLAY names,
// as libwayland would, but keeps why it cannot for the reason.
wl_display* Connect() {
    const char* socket_fd = std::getenv("WAYLAND_SOCKET");
    if (socket_fd != nullptr && socket_fd[0] != '\0') {
        std::snprintf(wl.name.data(), wl.name.size(), "Wayland socket %s", socket_fd);
        const int fd = HandedOverSocket(socket_fd);
        return fd < 0 ? nullptr : Take(fd);
    }
    const char* display_name = std::getenv("WAYLAND_DISPLAY");
    if (display_name == nullptr || display_name[0] == '\0') display_name = "wayland-0";
    std::snprintf(wl.name.data(), wl.name.size(), "Wayland display %s", display_name);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    int length = 0;
    if (display_name[0] == '/') {
        length = std::snprintf(address.sun_path, sizeof address.sun_path, "%s", display_name);
    } else if (runtime == nullptr || runtime[0] == '\0') {
        NoteFailure("the %s cannot be reached: XDG_RUNTIME_DIR is not set", wl.name.data());
        return nullptr;
    } else {
        length = std::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", runtime,
                               display_name);
    }
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof address.sun_path) {
        NoteFailure("the %s cannot be reached: its socket's path is too long", wl.name.data());
        return nullptr;
    }
    const int fd = ConnectWithin(address);
    return fd < 0 ? nullptr : Take(fd);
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
    Reply reply = RoundTrip();
    if (reply == Reply::Came) reply = RoundTrip();
    if (reply != Reply::Came) {
        NoteNoReply(reply);
        Close();
        return false;
    }
    const char* missing = wl.compositor == nullptr ? "wl_compositor"
                          : wl.shm == nullptr      ? "wl_shm"
                          : wl.wm_base == nullptr  ? "xdg_wm_base"
                                                   : nullptr;
    if (missing != nullptr) {
        NoteFailure("the %s offers no %s, which a window needs", wl.name.data(), missing);
        Close();
        return false;
    }
    return true;
}

bool Open(const DriverMode& mode, const Rgb* palette, const Surface& screen) {
    if (wl.display == nullptr || wl.surface != nullptr) return false;
    wl.screen = screen;
    const int colours = std::clamp(mode.colours, 0, 256);
    for (int i = 0; i < 256; ++i) {
        const Rgb c = i < colours ? palette[i] : Rgb{0, 0, 0};
        wl.colour[i] = std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
    }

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
    const Reply reply = AwaitReply(wl.configured);
    if (reply != Reply::Came) return NoteNoReply(reply);
    if (wl.pool == nullptr) {
        NoteFailure("no memory for the window's pixels on the %s", wl.name.data());
        return false;
    }
    return true;
}

void Present(const ClipRect& dirty) {
    if (wl.surface == nullptr) return;
    for (Buffer& b : wl.buffers) Grow(b.behind, b.changed, dirty);
    Grow(wl.unshown, wl.since_commit, dirty);
    Show();
    if (!Flush()) Lost();
}

InputWait AwaitEvents(int input_fd, int interrupt_fd, bool window_enter_ends_line) {
    if (wl.surface == nullptr) return PollInput(input_fd, interrupt_fd);
    // Keys pressed while the frame was drawn count first, as lines typed
    // ahead at the terminal do.
    for (;;) {
        if (wl.interrupt) return InputWait::Interrupt;
        if (wl.enters > 0) {
            --wl.enters;
            if (window_enter_ends_line) return InputWait::LineEnd;
            continue;
        }
        while (wl_display_prepare_read(wl.display) != 0) {
            if (wl_display_dispatch_pending(wl.display) < 0) Lost();
        }
        if (!Flush()) {
            wl_display_cancel_read(wl.display);
            Lost();
        }
        if (wl.interrupt || wl.enters > 0) {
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
        if (wl.interrupt) return InputWait::Interrupt;
        if (wl.enters > 0 && window_enter_ends_line) continue;
        if (ready.input) return InputWait::Ready;
    }
}

void Close() {
    DropBuffers();
    if (wl.fraction != nullptr) wp_fractional_scale_v1_destroy(wl.fraction);
    if (wl.viewport != nullptr) wp_viewport_destroy(wl.viewport);
    if (wl.toplevel != nullptr) xdg_toplevel_destroy(wl.toplevel);
    if (wl.shell_surface != nullptr) xdg_surface_destroy(wl.shell_surface);
    if (wl.surface != nullptr) wl_surface_destroy(wl.surface);
    if (wl.keyboard != nullptr) wl_keyboard_destroy(wl.keyboard);
    if (wl.pointer != nullptr) wl_pointer_destroy(wl.pointer);
    for (Output& o : wl.outputs) {
        if (o.described != nullptr) zxdg_output_v1_destroy(o.described);
        if (o.output != nullptr) wl_output_destroy(o.output);
    }
    if (wl.output_sizes != nullptr) zxdg_output_manager_v1_destroy(wl.output_sizes);
    if (wl.seat != nullptr) wl_seat_destroy(wl.seat);
    if (wl.fractions != nullptr) wp_fractional_scale_manager_v1_destroy(wl.fractions);
    if (wl.viewporter != nullptr) wp_viewporter_destroy(wl.viewporter);
    if (wl.wm_base != nullptr) xdg_wm_base_destroy(wl.wm_base);
    if (wl.shm != nullptr) wl_shm_destroy(wl.shm);
    if (wl.compositor != nullptr) wl_compositor_destroy(wl.compositor);
    if (wl.registry != nullptr) wl_registry_destroy(wl.registry);
    // Closes the socket; what was queued for it is dropped, so nothing waits.
    if (wl.display != nullptr) wl_display_disconnect(wl.display);
    xkb_state_unref(wl.keys);
    xkb_keymap_unref(wl.keymap);
    xkb_context_unref(wl.xkb);
    wl = Connection{};
}

}  // namespace

extern const Backend WaylandBackend{"Wayland", Named, Detect, Open, Present, AwaitEvents, Close};

}  // namespace graphics

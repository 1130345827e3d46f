// SPDX-License-Identifier: MIT
// Each request a client of ours sends has a handler here; the rest are left
// null (libwayland-server would crash on one, which a test then shows).
#include "tests/support/mini_compositor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

#include "fractional-scale-v1-server.h"
#include "viewporter-server.h"
#include "xdg-output-unstable-v1-server.h"
#include "xdg-shell-server.h"

// What a global's objects answer with.
struct Binding {
    const wl_interface* interface;
    const void* requests;
    MiniCompositor::State* state;
};

struct MiniCompositor::State {
    // A copy of what the constructor got. Once the server thread runs, ChangeOutput alters it
    // there, through an ask.
    Options options;
    // Each global keeps the raw address of its Binding, so they are held by pointer: growth of the
    // vector moves the pointers and not the Bindings.
    std::vector<std::unique_ptr<Binding>> bindings;
    wl_display* display = nullptr;
    // A pipe: the event loop watches [0], and the test's side writes a byte to [1] after queueing
    // an ask. It is non-blocking, so that draining it ends.
    int wake[2] = {-1, -1};
    wl_event_source* waker = nullptr;
    // Started last in the constructor, so being joinable means that the whole set-up succeeded.
    std::thread server;

    // Touched by the server thread only.
    wl_resource* pending_buffer = nullptr;
    // Set by the request and copied to `scale` at the commit, as wl_surface state takes effect
    // only then.
    int pending_scale = 1;
    int scale = 1;
    // This and the next pointers go back to null in the destroy handlers of their objects, so
    // nothing is sent to an object the client has given up.
    wl_resource* shell_surface = nullptr;
    wl_resource* toplevel = nullptr;
    wl_resource* fraction = nullptr;
    wl_resource* surface = nullptr;
    std::vector<wl_resource*> outputs;  // the client's wl_output objects
    std::vector<std::pair<wl_resource*, wl_resource*>>
        described;  // its zxdg_output_v1, of which wl_output
    // Set once the first configure has gone out, so that later commits without a buffer do not
    // bring another.
    bool configured = false;
    bool entered = false;
    // Raised before each configure, so the first one carries 1 and 0 stands for none sent or
    // acknowledged.
    std::uint32_t serial = 0;
    std::uint32_t acked = 0;
    MiniCompositor::Rect surface_damage;  // since the last commit
    MiniCompositor::Rect buffer_damage;
    // The buffer held (hold_buffers) and what it held when committed.
    wl_resource* held = nullptr;
    std::vector<std::uint32_t> held_pixels;
    // The notify function is handed only the wl_listener. Wrapped in a struct with the State
    // pointer, the listener's address leads to the rest through wl_container_of.
    struct HeldGone {
        wl_listener listener{};
        State* state = nullptr;
    } held_gone;

    // Holds `buffer` (null: none), forgetting it if the client destroys it.
    void Hold(wl_resource* buffer) {
        // The listener is linked into the old buffer's destroy list and can be in one list only,
        // so it must leave that before it joins another. If the client destroyed the buffer, the
        // notify function has unlinked it and cleared `held` already.
        if (held != nullptr) wl_list_remove(&held_gone.listener.link);
        held = buffer;
        if (buffer == nullptr) return;
        held_gone.state = this;
        held_gone.listener.notify = [](wl_listener* l, void*) {
            HeldGone* gone = wl_container_of(l, gone, listener);
            wl_list_remove(&l->link);
            gone->state->held = nullptr;
        };
        wl_resource_add_destroy_listener(buffer, &held_gone.listener);
    }

    // Handed to the server thread: what the test asks for.
    std::mutex asks_lock;
    // libwayland-server is not made for calls from several threads. The test's thread therefore
    // queues functions here and OnWake runs them on the server thread, in the order queued.
    std::vector<std::function<void(State&)>> asks;

    // Guards `shown`, which the server thread writes and Last() copies on the test's thread.
    mutable std::mutex shown_lock;
    Shown shown;

    // Sends what ChangeOutput can alter. The geometry is not repeated here, as BindOutput sends it
    // once.
    void SendOutput(wl_resource* output) {
        // The refresh rate is in millihertz: 60000 is 60 Hz.
        wl_output_send_mode(output, WL_OUTPUT_MODE_CURRENT, options.output_width,
                            options.output_height, 60000);
        wl_output_send_scale(output, options.output_scale);
        for (const auto& [d, of] : described) {
            if (of == output) {
                zxdg_output_v1_send_logical_size(d, options.logical_width, options.logical_height);
            }
        }
        // Must come last: a client applies the mode, scale and logical size together when it gets
        // this event.
        wl_output_send_done(output);
    }

    // Sends one whole configure sequence. Without a toplevel and its xdg_surface it does nothing,
    // not even raise the serial.
    void SendConfigure(int width, int height) {
        if (toplevel == nullptr || shell_surface == nullptr) return;
        // Sent once, ahead of the first configure that finds both a surface and a bound wl_output.
        // Until then `entered` stays false and each configure tries again.
        if (!entered && options.enter && surface != nullptr && !outputs.empty()) {
            entered = true;
            wl_surface_send_enter(surface, outputs.front());
        }
        // The protocol counts the scale in 120ths, so 180 means 1.5. It goes before the configure,
        // so the client knows the scale when it picks a buffer size.
        if (fraction != nullptr && options.fraction_120 > 0) {
            wp_fractional_scale_v1_send_preferred_scale(
                fraction, static_cast<std::uint32_t>(options.fraction_120));
        }
        // No states are given, so the client is not told that it is maximized, fullscreen or
        // activated.
        wl_array states;
        wl_array_init(&states);
        xdg_toplevel_send_configure(toplevel, width, height, &states);
        wl_array_release(&states);
        // This event closes the sequence: the toplevel's size before it takes effect only with
        // this serial, which the client acknowledges.
        xdg_surface_send_configure(shell_surface, ++serial);
        const std::lock_guard<std::mutex> lock(shown_lock);
        shown.configure_serial = serial;
    }

    void NoteFault(const std::string& fault) {
        const std::lock_guard<std::mutex> lock(shown_lock);
        // A fault already in the text is not added again, so one that recurs on every frame shows
        // once.
        if (shown.faults.find(fault) == std::string::npos) shown.faults += fault + "; ";
    }
};

namespace {

using State = MiniCompositor::State;

// Holds only for objects whose user data is the State, as the handlers here set it. A Binding is
// the data of a global, never of an object.
State& Of(wl_resource* resource) {
    return *static_cast<State*>(wl_resource_get_user_data(resource));
}

// Serves every destructor request. The object's destroy handler, if it has one, runs within this
// call and clears the State's pointer to it.
void Destroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

// wl_surface
void Attach(wl_client*, wl_resource* surface, wl_resource* buffer, std::int32_t, std::int32_t) {
    State& s = Of(surface);
    // A held buffer still belongs to the compositor until its release is sent, so attaching it
    // again is noted. The attach itself goes on as usual.
    if (buffer != nullptr && buffer == s.held) s.NoteFault("a held buffer attached");
    s.pending_buffer = buffer;
}

// Widens `bounds` to the smallest rectangle around both. A width of 0 marks empty bounds, which
// take the new rectangle as it is; an empty or negative one changes nothing. For example {10, 10,
// 20, 20} grown by 0, 15, 5, 40 gives left 0, top 10, right 30 and bottom 55, thus {0, 10, 30,
// 45}.
void Grow(MiniCompositor::Rect& bounds, std::int32_t x, std::int32_t y, std::int32_t width,
          std::int32_t height) {
    if (width <= 0 || height <= 0) return;
    // In 64 bits: clients damage up to INT32_MAX.
    const std::int64_t right = std::int64_t{x} + width;
    const std::int64_t bottom = std::int64_t{y} + height;
    if (bounds.width == 0) {
        bounds = {x, y, static_cast<int>(std::min<std::int64_t>(width, INT32_MAX)),
                  static_cast<int>(std::min<std::int64_t>(height, INT32_MAX))};
        return;
    }
    const std::int64_t left = std::min(bounds.x, x);
    const std::int64_t top = std::min(bounds.y, y);
    const std::int64_t r = std::max<std::int64_t>(std::int64_t{bounds.x} + bounds.width, right);
    const std::int64_t b = std::max<std::int64_t>(std::int64_t{bounds.y} + bounds.height, bottom);
    // The extent can pass the range of int: {0, 0, 10, 10} grown by x 5 and width INT32_MAX
    // reaches INT32_MAX + 5, which is cut to INT32_MAX.
    bounds = {static_cast<int>(left), static_cast<int>(top),
              static_cast<int>(std::min<std::int64_t>(r - left, INT32_MAX)),
              static_cast<int>(std::min<std::int64_t>(b - top, INT32_MAX))};
}

void Damage(wl_client*, wl_resource* surface, std::int32_t x, std::int32_t y, std::int32_t width,
            std::int32_t height) {
    Grow(Of(surface).surface_damage, x, y, width, height);
}
void SetBufferScale(wl_client*, wl_resource* surface, std::int32_t scale) {
    Of(surface).pending_scale = scale;
}

// A buffer's pixels, 0xRRGGBB row by row; empty when it is too large to copy
// (the absurd sizes' test reads only its size).
std::vector<std::uint32_t> Copy(wl_shm_buffer* shm) {
    const int width = wl_shm_buffer_get_width(shm);
    const int height = wl_shm_buffer_get_height(shm);
    const int stride = wl_shm_buffer_get_stride(shm);
    std::vector<std::uint32_t> pixels;
    // The product is taken in 64 bits, as two large sides overflow an int. The limit of 67108864
    // pixels is 256 MiB of copy; a buffer of exactly that size is still copied.
    if (std::int64_t{width} * height > std::int64_t{8192} * 8192) return pixels;
    pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // The memory is shared with the client, which could shrink the file behind it. Between begin
    // and end libwayland catches the resulting SIGBUS and raises a protocol error for that client.
    wl_shm_buffer_begin_access(shm);
    const auto* data = static_cast<const std::uint8_t*>(wl_shm_buffer_get_data(shm));
    for (int y = 0; y < height; ++y) {
        // Row by row, because the stride may be larger than width * 4; the copy is packed without
        // that padding.
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                    data + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<std::size_t>(width) * 4);
    }
    wl_shm_buffer_end_access(shm);
    // The top byte is alpha or, in XRGB, undefined. Cleared, it cannot make two copies of the same
    // picture differ.
    for (std::uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

// Applies the pending state. A commit without a buffer at most starts the configure exchange; one
// with a buffer becomes the picture that Last() reports.
void Commit(wl_client*, wl_resource* surface) {
    State& s = Of(surface);
    s.scale = s.pending_scale;
    {
        const std::lock_guard<std::mutex> lock(s.shown_lock);
        // Taken from the last acknowledgement before this commit, with or without a buffer. A test
        // can compare it with configure_serial to see whether the client has caught up.
        s.shown.committed_serial = s.acked;
    }
    if (s.pending_buffer == nullptr) {
        // The first commit, with no buffer: the window's first size.
        if (!s.configured && s.toplevel != nullptr) {
            // Set before sending, and only when a toplevel exists; an empty commit made earlier
            // leaves the first configure still to come.
            s.configured = true;
            s.SendConfigure(s.options.width, s.options.height);
        }
        return;
    }
    wl_shm_buffer* shm = wl_shm_buffer_get(s.pending_buffer);
    // Null for a buffer that is not from wl_shm. Its pixels cannot be read, so it is not counted
    // or recorded, only released below where buffers are not held.
    if (shm != nullptr) {
        std::vector<std::uint32_t> pixels = Copy(shm);
        if (s.options.hold_buffers) {
            // The one held before is let go now, as a compositor does once
            // it shows the next; it must be as it was committed.
            if (s.held != nullptr) {
                wl_shm_buffer* old = wl_shm_buffer_get(s.held);
                // Compared with the copy made at its commit: any change of colour means that the
                // client drew into a buffer it did not own.
                if (old != nullptr && Copy(old) != s.held_pixels) {
                    s.NoteFault("a held buffer written");
                }
                // Must come before Hold(), which overwrites the pointer to the old buffer.
                wl_buffer_send_release(s.held);
            }
            s.Hold(s.pending_buffer);
            // A copy, as `pixels` is moved into `shown` further down.
            s.held_pixels = pixels;
        }
        const std::lock_guard<std::mutex> lock(s.shown_lock);
        // Counts commits of shm buffers only, so the empty first commit is not among them.
        ++s.shown.commits;
        s.shown.width = wl_shm_buffer_get_width(shm);
        s.shown.height = wl_shm_buffer_get_height(shm);
        s.shown.buffer_scale = s.scale;
        // Kept apart from the latest values, so a test can still tell the size the window opened
        // with after later commits replace it.
        if (s.shown.commits == 1) {
            s.shown.first_width = s.shown.width;
            s.shown.first_height = s.shown.height;
            s.shown.first_buffer_scale = s.scale;
        }
        // Taking the damage also empties it, so the next commit starts from nothing. A commit
        // without a buffer returns earlier and leaves it to add up.
        s.shown.surface_damage = std::exchange(s.surface_damage, {});
        s.shown.buffer_damage = std::exchange(s.buffer_damage, {});
        s.shown.pixels = std::move(pixels);
    }
    // Copied: the client may have it back at once.
    if (!s.options.hold_buffers) wl_buffer_send_release(s.pending_buffer);
    // Without this a later commit with no new attach would count as a new picture and release the
    // same buffer twice.
    s.pending_buffer = nullptr;
}

// In buffer pixels, while Damage is in surface coordinates: at buffer scale 2 a surface width of
// 10 is 20 here. The two are therefore kept in separate bounds.
void DamageBuffer(wl_client*, wl_resource* surface, std::int32_t x, std::int32_t y,
                  std::int32_t width, std::int32_t height) {
    Grow(Of(surface).buffer_damage, x, y, width, height);
}

// The slots go by position, in the protocol's order of requests, so a new handler has to replace
// the null of its own request.
const struct wl_surface_interface SurfaceRequests = {Destroy,        Attach,       Damage, nullptr,
                                                     nullptr,        nullptr,      Commit, nullptr,
                                                     SetBufferScale, DamageBuffer, nullptr};

// wl_compositor
void CreateSurface(wl_client* client, wl_resource* compositor, std::uint32_t id) {
    State& s = Of(compositor);
    s.surface =
        wl_resource_create(client, &wl_surface_interface, wl_resource_get_version(compositor), id);
    // The handler runs on the client's destroy request and also when it disconnects, so `surface`
    // does not outlive the object in either case.
    wl_resource_set_implementation(s.surface, &SurfaceRequests, &s, [](wl_resource* r) {
        State& st = Of(r);
        st.surface = nullptr;
    });
}

const struct wl_compositor_interface CompositorRequests = {CreateSurface, nullptr};

// xdg_toplevel
void SetTitle(wl_client*, wl_resource* toplevel, const char* title) {
    State& s = Of(toplevel);
    const std::lock_guard<std::mutex> lock(s.shown_lock);
    s.shown.title = title;
}
void SetAppId(wl_client*, wl_resource* toplevel, const char* app_id) {
    State& s = Of(toplevel);
    const std::lock_guard<std::mutex> lock(s.shown_lock);
    s.shown.app_id = app_id;
}
// Only notes the wish: no configure answers it, so a test that wants the client at a new size
// calls Configure().
void SetFullscreen(wl_client*, wl_resource* toplevel, wl_resource*) {
    State& s = Of(toplevel);
    const std::lock_guard<std::mutex> lock(s.shown_lock);
    s.shown.fullscreen = true;
}

// As in the surface's table, position decides: SetFullscreen is the twelfth of fourteen requests.
const struct xdg_toplevel_interface ToplevelRequests = {
    Destroy, nullptr, SetTitle, SetAppId, nullptr,       nullptr, nullptr,
    nullptr, nullptr, nullptr,  nullptr,  SetFullscreen, nullptr, nullptr};

// xdg_surface
void GetToplevel(wl_client* client, wl_resource* shell_surface, std::uint32_t id) {
    // Nothing is sent to the new toplevel yet; its first configure waits for the surface's commit
    // without a buffer.
    State& s = Of(shell_surface);
    s.toplevel = wl_resource_create(client, &xdg_toplevel_interface,
                                    wl_resource_get_version(shell_surface), id);
    wl_resource_set_implementation(s.toplevel, &ToplevelRequests, &s,
                                   [](wl_resource* r) { Of(r).toplevel = nullptr; });
}
// Not shown to the test yet: Commit publishes it, since an acknowledgement applies to the commit
// that follows.
void AckConfigure(wl_client*, wl_resource* shell_surface, std::uint32_t serial) {
    Of(shell_surface).acked = serial;
}

const struct xdg_surface_interface ShellSurfaceRequests = {Destroy, GetToplevel, nullptr, nullptr,
                                                           AckConfigure};

// xdg_wm_base
void GetShellSurface(wl_client* client, wl_resource* base, std::uint32_t id, wl_resource*) {
    // The wl_surface argument is ignored, because the State follows one surface, the one
    // CreateSurface stored.
    State& s = Of(base);
    s.shell_surface =
        wl_resource_create(client, &xdg_surface_interface, wl_resource_get_version(base), id);
    wl_resource_set_implementation(s.shell_surface, &ShellSurfaceRequests, &s,
                                   [](wl_resource* r) { Of(r).shell_surface = nullptr; });
}
// No ping is sent from here, but the slot is filled, so an unasked pong does no harm.
void Pong(wl_client*, wl_resource*, std::uint32_t) {}

const struct xdg_wm_base_interface WmBaseRequests = {Destroy, nullptr, GetShellSurface, Pong};

// wp_viewporter, wp_viewport
void SetDestination(wl_client*, wl_resource* viewport, std::int32_t width, std::int32_t height) {
    // Recorded when the request arrives, unlike the buffer scale, which waits for the commit.
    // Last() can thus show a destination whose buffer is still to come.
    State& s = Of(viewport);
    const std::lock_guard<std::mutex> lock(s.shown_lock);
    s.shown.destination_width = width;
    s.shown.destination_height = height;
}

const struct wp_viewport_interface ViewportRequests = {Destroy, nullptr, SetDestination};

void GetViewport(wl_client* client, wl_resource* viewporter, std::uint32_t id, wl_resource*) {
    wl_resource* viewport =
        wl_resource_create(client, &wp_viewport_interface, wl_resource_get_version(viewporter), id);
    // No destroy handler is needed, as the State keeps no pointer to the viewport.
    wl_resource_set_implementation(viewport, &ViewportRequests, &Of(viewporter), nullptr);
}

const struct wp_viewporter_interface ViewporterRequests = {Destroy, GetViewport};

// wp_fractional_scale_manager_v1, wp_fractional_scale_v1
const struct wp_fractional_scale_v1_interface FractionRequests = {Destroy};

// Sends no scale itself: SendConfigure does, so a client that asks before its first commit has the
// scale ahead of its first size.
void GetFraction(wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*) {
    State& s = Of(manager);
    s.fraction = wl_resource_create(client, &wp_fractional_scale_v1_interface,
                                    wl_resource_get_version(manager), id);
    wl_resource_set_implementation(s.fraction, &FractionRequests, &s,
                                   [](wl_resource* r) { Of(r).fraction = nullptr; });
}

const struct wp_fractional_scale_manager_v1_interface FractionsRequests = {Destroy, GetFraction};

// wl_output: its state sent at once to each client that binds it.
const struct wl_output_interface OutputRequests = {Destroy};

// `data` is the State itself and not a Binding, because this global has its own bind function: it
// has events to send at once.
void BindOutput(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    State& s = *static_cast<State*>(data);
    wl_resource* output = wl_resource_create(client, &wl_output_interface,
                                             static_cast<int>(std::min(version, 2u)), id);
    wl_resource_set_implementation(output, &OutputRequests, &s, [](wl_resource* r) {
        // ChangeOutput sends to every entry of this list, so an object must leave it as it is
        // destroyed.
        std::vector<wl_resource*>& all = Of(r).outputs;
        all.erase(std::remove(all.begin(), all.end(), r), all.end());
    });
    s.outputs.push_back(output);
    // Sent only at the bind, so the transform stays the same for the object's whole life.
    // SendOutput then adds the rest and the closing done event.
    wl_output_send_geometry(output, 0, 0, 0, 0, WL_OUTPUT_SUBPIXEL_UNKNOWN, "test", "test",
                            s.options.output_transform);
    s.SendOutput(output);
}

// zxdg_output_manager_v1, zxdg_output_v1
const struct zxdg_output_v1_interface DescribedRequests = {Destroy};

void GetDescribed(wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource* output) {
    State& s = Of(manager);
    wl_resource* described =
        wl_resource_create(client, &zxdg_output_v1_interface, wl_resource_get_version(manager), id);
    wl_resource_set_implementation(described, &DescribedRequests, &s, [](wl_resource* r) {
        auto& all = Of(r).described;
        // Removes the pair by its zxdg_output_v1; other objects that describe the same wl_output
        // stay.
        all.erase(
            std::remove_if(all.begin(), all.end(), [r](const auto& d) { return d.first == r; }),
            all.end());
    });
    s.described.emplace_back(described, output);
    zxdg_output_v1_send_logical_position(described, 0, 0);
    zxdg_output_v1_send_logical_size(described, s.options.logical_width, s.options.logical_height);
    // From version 3 of xdg-output the wl_output's done event ends the logical size's update too,
    // so the client waits for this one.
    wl_output_send_done(output);
}

const struct zxdg_output_manager_v1_interface DescribedOutputsRequests = {Destroy, GetDescribed};

// A global whose objects answer with `requests`.
void AddGlobal(State& s, const wl_interface* interface, int version, const void* requests) {
    // Stored before the global is made, as its address is the data that each later bind receives.
    s.bindings.push_back(std::make_unique<Binding>(Binding{interface, requests, &s}));
    wl_global_create(s.display, interface, version, s.bindings.back().get(),
                     [](wl_client* client, void* data, std::uint32_t v, std::uint32_t id) {
                         const Binding& b = *static_cast<const Binding*>(data);
                         wl_resource* resource =
                             wl_resource_create(client, b.interface, static_cast<int>(v), id);
                         // The State becomes the object's user data, which is what Of() reads in
                         // the request handlers.
                         wl_resource_set_implementation(resource, b.requests, b.state, nullptr);
                     });
}

int OnWake(int fd, std::uint32_t, void* data) {
    State& s = *static_cast<State*>(data);
    char bytes[64];
    // Reads until the pipe is empty, or the loop would wake again for old bytes. One call may
    // serve several asks. Draining comes before taking the queue: an ask added after the swap
    // writes its byte later still and wakes the loop anew.
    while (read(fd, bytes, sizeof bytes) > 0) {}
    std::vector<std::function<void(State&)>> asks;
    {
        const std::lock_guard<std::mutex> lock(s.asks_lock);
        // Swapped out so that the asks run without the lock, and the test's thread can queue more
        // meanwhile.
        asks.swap(s.asks);
    }
    for (const auto& ask : asks) ask(s);
    return 0;
}

}  // namespace

// All set-up happens before the thread starts and so needs no locks. A failure returns early with
// `server` not joinable, and the destructor frees whatever was made.
MiniCompositor::MiniCompositor(const std::string& path, const Options& options)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = options;
    s.display = wl_display_create();
    if (s.display == nullptr || pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // Adds the wl_shm global with libwayland's own buffers, the kind that wl_shm_buffer_get()
    // recognizes in Commit.
    wl_display_init_shm(s.display);
    // Version 4 is the first with damage_buffer; the offset request of version 5, whose slot is
    // null, is thereby not on offer.
    AddGlobal(s, &wl_compositor_interface, 4, &CompositorRequests);
    AddGlobal(s, &xdg_wm_base_interface, 1, &WmBaseRequests);
    AddGlobal(s, &wp_viewporter_interface, 1, &ViewporterRequests);
    // A size or fraction of 0 leaves out the global it belongs to, here and in the next two cases,
    // so a test can try a client without it.
    if (options.output_width > 0) {
        wl_global_create(s.display, &wl_output_interface, 2, &s, BindOutput);
    }
    if (options.logical_width > 0) {
        AddGlobal(s, &zxdg_output_manager_v1_interface, 3, &DescribedOutputsRequests);
    }
    if (options.fraction_120 > 0) {
        AddGlobal(s, &wp_fractional_scale_manager_v1_interface, 1, &FractionsRequests);
    }
    wl_event_loop* loop = wl_display_get_event_loop(s.display);
    s.waker = wl_event_loop_add_fd(loop, s.wake[0], WL_EVENT_READABLE, OnWake, &s);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Once added, the descriptor belongs to the display; up to that point it has to be closed
    // here.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0 || wl_display_add_socket_fd(s.display, fd) != 0) {
        if (fd >= 0) close(fd);
        return;
    }
    // The reference is to the State on the heap, which lives until the destructor has joined the
    // thread.
    s.server = std::thread([&s] { wl_display_run(s.display); });
}

MiniCompositor::~MiniCompositor() {
    State& s = *state_;
    if (s.server.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(s.asks_lock);
            // Queued like any ask, so it runs on the server thread after those already waiting,
            // and wl_display_run() returns there.
            s.asks.emplace_back([](State& st) { wl_display_terminate(st.display); });
        }
        [[maybe_unused]] const ssize_t n = write(s.wake[1], "x", 1);
        s.server.join();
    }
    // The source belongs to the display's event loop and so has to go before the display.
    if (s.waker != nullptr) wl_event_source_remove(s.waker);
    if (s.display != nullptr) {
        // wl_display_destroy() does not destroy clients. Doing it first runs their objects'
        // destroy handlers while the State they write to still exists.
        wl_display_destroy_clients(s.display);
        wl_display_destroy(s.display);
    }
    // Still -1 when no pipe was made.
    for (const int fd : s.wake) {
        if (fd >= 0) close(fd);
    }
}

bool MiniCompositor::started() const { return state_->server.joinable(); }

// Returns a copy made under the lock, so the values belong together and stay put while the server
// thread goes on.
MiniCompositor::Shown MiniCompositor::Last() const {
    const std::lock_guard<std::mutex> lock(state_->shown_lock);
    return state_->shown;
}

// Returns before anything is sent. A test sees the configure went out when configure_serial
// changes, and that the client followed when committed_serial reaches it.
void MiniCompositor::Configure(int width, int height) {
    {
        const std::lock_guard<std::mutex> lock(state_->asks_lock);
        state_->asks.emplace_back([width, height](State& s) {
            s.SendConfigure(width, height);
            wl_display_flush_clients(s.display);
        });
    }
    // After the ask is queued and the lock released: a byte written earlier could be drained
    // before there was anything to run.
    [[maybe_unused]] const ssize_t n = write(state_->wake[1], "x", 1);
}

// The options change on the server thread, where the bind handlers read them, so a client that
// binds later gets the new values as well.
void MiniCompositor::ChangeOutput(int width, int height, int logical_width, int logical_height) {
    {
        const std::lock_guard<std::mutex> lock(state_->asks_lock);
        state_->asks.emplace_back([=](State& s) {
            s.options.output_width = width;
            s.options.output_height = height;
            s.options.logical_width = logical_width;
            s.options.logical_height = logical_height;
            for (wl_resource* output : s.outputs) s.SendOutput(output);
            // Follows the outputs' events, so the client knows the new mode when it is told the
            // window's new logical size.
            s.SendConfigure(logical_width, logical_height);
            wl_display_flush_clients(s.display);
        });
    }
    [[maybe_unused]] const ssize_t n = write(state_->wake[1], "x", 1);
}

// Only asks the client to close, as a click on a close button would; the window goes when the
// client destroys it. Without a toplevel nothing is sent.
void MiniCompositor::Close() {
    {
        const std::lock_guard<std::mutex> lock(state_->asks_lock);
        state_->asks.emplace_back([](State& s) {
            if (s.toplevel != nullptr) xdg_toplevel_send_close(s.toplevel);
            wl_display_flush_clients(s.display);
        });
    }
    [[maybe_unused]] const ssize_t n = write(state_->wake[1], "x", 1);
}

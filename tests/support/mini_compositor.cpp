// SPDX-License-Identifier: MIT
// Each request a client of ours sends has a handler here; the rest are left
// null (libwayland-server would crash on one, which a test then shows).
#include "tests/support/mini_compositor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

#include "fractional-scale-v1-server.h"
#include "viewporter-server.h"
#include "xdg-shell-server.h"

// What a global's objects answer with.
struct Binding {
    const wl_interface* interface;
    const void* requests;
    MiniCompositor::State* state;
};

struct MiniCompositor::State {
    Options options;
    std::vector<std::unique_ptr<Binding>> bindings;
    wl_display* display = nullptr;
    int wake[2] = {-1, -1};
    wl_event_source* waker = nullptr;
    std::thread server;

    // Touched by the server thread only.
    wl_resource* pending_buffer = nullptr;
    int pending_scale = 1;
    int scale = 1;
    wl_resource* shell_surface = nullptr;
    wl_resource* toplevel = nullptr;
    wl_resource* fraction = nullptr;
    bool configured = false;
    std::uint32_t serial = 0;

    // Handed to the server thread: what the test asks for.
    std::mutex asks_lock;
    std::vector<std::function<void(State&)>> asks;

    mutable std::mutex shown_lock;
    Shown shown;

    void SendConfigure(int width, int height) {
        if (toplevel == nullptr || shell_surface == nullptr) return;
        if (fraction != nullptr && options.fraction_120 > 0) {
            wp_fractional_scale_v1_send_preferred_scale(
                fraction, static_cast<std::uint32_t>(options.fraction_120));
        }
        wl_array states;
        wl_array_init(&states);
        xdg_toplevel_send_configure(toplevel, width, height, &states);
        wl_array_release(&states);
        xdg_surface_send_configure(shell_surface, ++serial);
    }
};

namespace {

using State = MiniCompositor::State;

State& Of(wl_resource* resource) {
    return *static_cast<State*>(wl_resource_get_user_data(resource));
}

void Destroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

// wl_surface
void Attach(wl_client*, wl_resource* surface, wl_resource* buffer, std::int32_t, std::int32_t) {
    Of(surface).pending_buffer = buffer;
}
void Damage(wl_client*, wl_resource*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
void SetBufferScale(wl_client*, wl_resource* surface, std::int32_t scale) {
    Of(surface).pending_scale = scale;
}

void Commit(wl_client*, wl_resource* surface) {
    State& s = Of(surface);
    s.scale = s.pending_scale;
    if (s.pending_buffer == nullptr) {
        // The first commit, with no buffer: the window's first size.
        if (!s.configured && s.toplevel != nullptr) {
            s.configured = true;
            s.SendConfigure(s.options.width, s.options.height);
        }
        return;
    }
    wl_shm_buffer* shm = wl_shm_buffer_get(s.pending_buffer);
    if (shm != nullptr) {
        const int width = wl_shm_buffer_get_width(shm);
        const int height = wl_shm_buffer_get_height(shm);
        const int stride = wl_shm_buffer_get_stride(shm);
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) *
                                          static_cast<std::size_t>(height));
        wl_shm_buffer_begin_access(shm);
        const auto* data = static_cast<const std::uint8_t*>(wl_shm_buffer_get_data(shm));
        for (int y = 0; y < height; ++y) {
            std::memcpy(
                pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                data + static_cast<std::ptrdiff_t>(y) * stride,
                static_cast<std::size_t>(width) * 4);
        }
        wl_shm_buffer_end_access(shm);
        for (std::uint32_t& p : pixels) p &= 0xFFFFFF;
        const std::lock_guard<std::mutex> lock(s.shown_lock);
        ++s.shown.commits;
        s.shown.width = width;
        s.shown.height = height;
        s.shown.buffer_scale = s.scale;
        s.shown.pixels = std::move(pixels);
    }
    // Copied: the client may have it back at once.
    wl_buffer_send_release(s.pending_buffer);
    s.pending_buffer = nullptr;
}

void DamageBuffer(wl_client*, wl_resource*, std::int32_t, std::int32_t, std::int32_t,
                  std::int32_t) {}

const struct wl_surface_interface SurfaceRequests = {Destroy,        Attach,       Damage, nullptr,
                                                     nullptr,        nullptr,      Commit, nullptr,
                                                     SetBufferScale, DamageBuffer, nullptr};

// wl_compositor
void CreateSurface(wl_client* client, wl_resource* compositor, std::uint32_t id) {
    wl_resource* surface =
        wl_resource_create(client, &wl_surface_interface, wl_resource_get_version(compositor), id);
    wl_resource_set_implementation(surface, &SurfaceRequests, &Of(compositor), nullptr);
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
void SetFullscreen(wl_client*, wl_resource* toplevel, wl_resource*) {
    State& s = Of(toplevel);
    const std::lock_guard<std::mutex> lock(s.shown_lock);
    s.shown.fullscreen = true;
}

const struct xdg_toplevel_interface ToplevelRequests = {
    Destroy, nullptr, SetTitle, SetAppId, nullptr,       nullptr, nullptr,
    nullptr, nullptr, nullptr,  nullptr,  SetFullscreen, nullptr, nullptr};

// xdg_surface
void GetToplevel(wl_client* client, wl_resource* shell_surface, std::uint32_t id) {
    State& s = Of(shell_surface);
    s.toplevel = wl_resource_create(client, &xdg_toplevel_interface,
                                    wl_resource_get_version(shell_surface), id);
    wl_resource_set_implementation(s.toplevel, &ToplevelRequests, &s,
                                   [](wl_resource* r) { Of(r).toplevel = nullptr; });
}
void AckConfigure(wl_client*, wl_resource*, std::uint32_t) {}

const struct xdg_surface_interface ShellSurfaceRequests = {Destroy, GetToplevel, nullptr, nullptr,
                                                           AckConfigure};

// xdg_wm_base
void GetShellSurface(wl_client* client, wl_resource* base, std::uint32_t id, wl_resource*) {
    State& s = Of(base);
    s.shell_surface =
        wl_resource_create(client, &xdg_surface_interface, wl_resource_get_version(base), id);
    wl_resource_set_implementation(s.shell_surface, &ShellSurfaceRequests, &s,
                                   [](wl_resource* r) { Of(r).shell_surface = nullptr; });
}
void Pong(wl_client*, wl_resource*, std::uint32_t) {}

const struct xdg_wm_base_interface WmBaseRequests = {Destroy, nullptr, GetShellSurface, Pong};

// wp_viewporter, wp_viewport
void SetDestination(wl_client*, wl_resource* viewport, std::int32_t width, std::int32_t height) {
    State& s = Of(viewport);
    const std::lock_guard<std::mutex> lock(s.shown_lock);
    s.shown.destination_width = width;
    s.shown.destination_height = height;
}

const struct wp_viewport_interface ViewportRequests = {Destroy, nullptr, SetDestination};

void GetViewport(wl_client* client, wl_resource* viewporter, std::uint32_t id, wl_resource*) {
    wl_resource* viewport =
        wl_resource_create(client, &wp_viewport_interface, wl_resource_get_version(viewporter), id);
    wl_resource_set_implementation(viewport, &ViewportRequests, &Of(viewporter), nullptr);
}

const struct wp_viewporter_interface ViewporterRequests = {Destroy, GetViewport};

// wp_fractional_scale_manager_v1, wp_fractional_scale_v1
const struct wp_fractional_scale_v1_interface FractionRequests = {Destroy};

void GetFraction(wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*) {
    State& s = Of(manager);
    s.fraction = wl_resource_create(client, &wp_fractional_scale_v1_interface,
                                    wl_resource_get_version(manager), id);
    wl_resource_set_implementation(s.fraction, &FractionRequests, &s,
                                   [](wl_resource* r) { Of(r).fraction = nullptr; });
}

const struct wp_fractional_scale_manager_v1_interface FractionsRequests = {Destroy, GetFraction};

// A global whose objects answer with `requests`.
// A global whose objects answer with `requests`.
void AddGlobal(State& s, const wl_interface* interface, int version, const void* requests) {
    s.bindings.push_back(std::make_unique<Binding>(Binding{interface, requests, &s}));
    wl_global_create(s.display, interface, version, s.bindings.back().get(),
                     [](wl_client* client, void* data, std::uint32_t v, std::uint32_t id) {
                         const Binding& b = *static_cast<const Binding*>(data);
                         wl_resource* resource =
                             wl_resource_create(client, b.interface, static_cast<int>(v), id);
                         wl_resource_set_implementation(resource, b.requests, b.state, nullptr);
                     });
}

int OnWake(int fd, std::uint32_t, void* data) {
    State& s = *static_cast<State*>(data);
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) > 0) {}
    std::vector<std::function<void(State&)>> asks;
    {
        const std::lock_guard<std::mutex> lock(s.asks_lock);
        asks.swap(s.asks);
    }
    for (const auto& ask : asks) ask(s);
    return 0;
}

}  // namespace

MiniCompositor::MiniCompositor(const std::string& path, const Options& options)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = options;
    s.display = wl_display_create();
    if (s.display == nullptr || pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wl_display_init_shm(s.display);
    AddGlobal(s, &wl_compositor_interface, 4, &CompositorRequests);
    AddGlobal(s, &xdg_wm_base_interface, 1, &WmBaseRequests);
    AddGlobal(s, &wp_viewporter_interface, 1, &ViewporterRequests);
    if (options.fraction_120 > 0) {
        AddGlobal(s, &wp_fractional_scale_manager_v1_interface, 1, &FractionsRequests);
    }
    wl_event_loop* loop = wl_display_get_event_loop(s.display);
    s.waker = wl_event_loop_add_fd(loop, s.wake[0], WL_EVENT_READABLE, OnWake, &s);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0 || wl_display_add_socket_fd(s.display, fd) != 0) {
        if (fd >= 0) close(fd);
        return;
    }
    s.server = std::thread([&s] { wl_display_run(s.display); });
}

MiniCompositor::~MiniCompositor() {
    State& s = *state_;
    if (s.server.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(s.asks_lock);
            s.asks.emplace_back([](State& st) { wl_display_terminate(st.display); });
        }
        [[maybe_unused]] const ssize_t n = write(s.wake[1], "x", 1);
        s.server.join();
    }
    if (s.waker != nullptr) wl_event_source_remove(s.waker);
    if (s.display != nullptr) {
        wl_display_destroy_clients(s.display);
        wl_display_destroy(s.display);
    }
    for (const int fd : s.wake) {
        if (fd >= 0) close(fd);
    }
}

bool MiniCompositor::started() const { return state_->server.joinable(); }

MiniCompositor::Shown MiniCompositor::Last() const {
    const std::lock_guard<std::mutex> lock(state_->shown_lock);
    return state_->shown;
}

void MiniCompositor::Configure(int width, int height) {
    {
        const std::lock_guard<std::mutex> lock(state_->asks_lock);
        state_->asks.emplace_back([width, height](State& s) {
            s.SendConfigure(width, height);
            wl_display_flush_clients(s.display);
        });
    }
    [[maybe_unused]] const ssize_t n = write(state_->wake[1], "x", 1);
}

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

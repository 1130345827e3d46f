// SPDX-License-Identifier: MIT
// The Wayland floor for the display benchmarks: the least a wl_shm client
// must do to show morph's seven frames full screen. One round trip for the
// globals; a toplevel asking for full screen, shown at the size of the
// compositor's first configure; two shared-memory buffers, each frame
// converted into the one the compositor has released, its whole area
// damaged, a line read from standard input after each. Nothing else: no
// output scale, no keyboard, no repaint.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bench/floor/floor_screen.h"
#include "figure/frames.h"
#include "xdg-shell.h"

namespace {

// Shows each frame through one surface and two shared-memory buffers, driven by listener callbacks
// that run only while main dispatches events. The callbacks report back through plain structs
// whose addresses main registers: the bound globals, the window's size and configured flag, and
// each buffer's busy flag. Main therefore goes in a fixed order: bind globals, commit an empty
// surface, wait for the configure, allocate buffers of that size, then draw, commit and read a
// line for each frame.
struct Globals {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm = nullptr;
};

// Filled by the two configure callbacks and read once by main, before the buffers are sized; a
// later configure changes these fields but not the buffers.
struct Window {
    int width = 0;
    int height = 0;
    bool configured = false;
};

// One half of the shared pool. busy is true from the commit that hands the buffer over until
// Release runs. The listener holds this struct's address, so it must not move while events are
// dispatched.
struct Buffer {
    wl_buffer* buffer = nullptr;
    std::uint8_t* pixels = nullptr;
    bool busy = false;
};

int Fail(const char* why) {
    std::fprintf(stderr, "morph_wayland_floor: %s\n", why);
    return 1;
}

// Runs once for each global the compositor announces, during main's first round trip. Interfaces
// that match no name are ignored, and a pointer left null tells main that a needed one is absent.
void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
    auto* g = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        // Version 4 is the first with wl_surface_damage_buffer, which main calls for each frame.
        g->compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        g->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        g->wm =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    }
}
void GlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener RegistryListener = {Global, GlobalRemove};

// The reply must carry the ping's own serial; a compositor may treat a client that does not answer
// as hung.
void Ping(void*, xdg_wm_base* wm, std::uint32_t serial) { xdg_wm_base_pong(wm, serial); }
const xdg_wm_base_listener WmListener = {Ping};

// This event closes a configure sequence, after the toplevel's size event, so width and height are
// already stored when configured turns true. The acknowledgement has to precede the commit of the
// first buffer.
void SurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    static_cast<Window*>(data)->configured = true;
}
const xdg_surface_listener SurfaceListener = {SurfaceConfigure};

void ToplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height,
                       wl_array*) {
    auto* w = static_cast<Window*>(data);
    w->width = width;
    w->height = height;
}
void ToplevelClose(void*, xdg_toplevel*) {}
void ToplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void ToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
// Entries are matched by position to the protocol's event order, so the empty handlers hold their
// places.
const xdg_toplevel_listener ToplevelListener = {ToplevelConfigure, ToplevelClose, ToplevelBounds,
                                                ToplevelCapabilities};

void Release(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
const wl_buffer_listener BufferListener = {Release};

}  // namespace

int main() {
    FloorScreen frames;
    if (!frames.Open("morph_wayland_floor")) return 1;

    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return Fail("cannot connect to the Wayland display");
    Globals g;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &RegistryListener, &g);
    if (wl_display_roundtrip(display) < 0) return Fail("the compositor did not answer");
    if (g.compositor == nullptr || g.shm == nullptr || g.wm == nullptr)
        return Fail("the compositor lacks wl_compositor, wl_shm or xdg_wm_base");
    xdg_wm_base_add_listener(g.wm, &WmListener, nullptr);

    Window window;
    wl_surface* surface = wl_compositor_create_surface(g.compositor);
    xdg_surface* xdg = xdg_wm_base_get_xdg_surface(g.wm, surface);
    xdg_surface_add_listener(xdg, &SurfaceListener, &window);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdg);
    xdg_toplevel_add_listener(toplevel, &ToplevelListener, &window);
    xdg_toplevel_set_fullscreen(toplevel, nullptr);
    // The first commit carries no buffer: xdg-shell requires it to prompt the initial configure,
    // and attaching a buffer before that is a protocol error.
    wl_surface_commit(surface);
    while (!window.configured) {
        if (wl_display_dispatch(display) < 0) return Fail("the display connection was lost");
    }
    // A size of 0 leaves it to the client.
    const int w = window.width > 0 ? window.width : frames.width();
    const int h = window.height > 0 ? window.height : frames.height();
    frames.SetWindowSize(w, h);

    const int pitch = w * 4;
    // At 1920x1080 the pitch is 7680 and one buffer takes 8294400 bytes, so the pool is 16588800.
    const std::size_t size = static_cast<std::size_t>(pitch) * h;
    const int fd = memfd_create("morph_wayland_floor", MFD_CLOEXEC);
    // A new memfd has length 0; it must be grown before the mapping is touched, since access
    // beyond the file's end raises SIGBUS.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size * 2)) != 0) return Fail("no shared memory");
    void* memory = mmap(nullptr, size * 2, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) return Fail("no shared memory");
    wl_shm_pool* pool = wl_shm_create_pool(g.shm, fd, static_cast<std::int32_t>(size * 2));
    Buffer buffers[2];
    for (int i = 0; i < 2; ++i) {
        // The pointer and the pool offset given to the compositor must name the same bytes: buffer
        // 0 starts at 0, buffer 1 at size. XRGB8888 matches the 0xRRGGBB table that Open sets up.
        buffers[i].pixels = static_cast<std::uint8_t*>(memory) + size * i;
        buffers[i].buffer = wl_shm_pool_create_buffer(pool, static_cast<std::int32_t>(size * i), w,
                                                      h, pitch, WL_SHM_FORMAT_XRGB8888);
        wl_buffer_add_listener(buffers[i].buffer, &BufferListener, &buffers[i]);
    }

    for (int k = 1; k <= FrameCount; ++k) {
        // Frame 1 uses buffer 1, frame 2 buffer 0, and so on, so the buffer on display is not the
        // one being written.
        Buffer& b = buffers[k % 2];
        // Dispatching is what lets Release run and clear the flag; painting earlier could alter
        // pixels the compositor is still reading.
        while (b.busy) {
            if (wl_display_dispatch(display) < 0) return Fail("the display connection was lost");
        }
        frames.Draw(k);
        frames.Paint(0, h, b.pixels, pitch);
        wl_surface_attach(surface, b.buffer, 0, 0);
        wl_surface_damage_buffer(surface, 0, 0, w, h);
        wl_surface_commit(surface);
        b.busy = true;
        // Requests sit in the client's send buffer until flushed, and ReadLine blocks without
        // dispatching, so the frame might otherwise not appear before the wait.
        wl_display_flush(display);
        ReadLine();
    }
    wl_display_disconnect(display);
    return 0;
}

// SPDX-License-Identifier: MIT
// Test support: a Wayland compositor that offers only the globals it is
// given and answers nothing beyond the core protocol (libwayland-server on a
// thread of the test), to try a client on one that lacks what it needs.
//   FakeCompositor c(dir / "wayland-0", {&wl_compositor_interface});
//   if (!c.started()) ...
// Header only; link wayland-server.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

class FakeCompositor {
public:
    FakeCompositor(const std::string& path, const std::vector<const wl_interface*>& globals) {
        display_ = wl_display_create();
        if (display_ == nullptr) return;
        for (const wl_interface* interface : globals) {
            wl_global_create(display_, interface, interface->version,
                             const_cast<wl_interface*>(interface), Bind);
        }
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 8) != 0 || wl_display_add_socket_fd(display_, fd) != 0) {
            if (fd >= 0) close(fd);
            return;
        }
        server_ = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(display_);
            while (!stop_) {
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(display_);
            }
        });
    }
    ~FakeCompositor() {
        stop_ = true;
        if (server_.joinable()) server_.join();
        if (display_ != nullptr) wl_display_destroy(display_);
    }
    FakeCompositor(const FakeCompositor&) = delete;
    FakeCompositor& operator=(const FakeCompositor&) = delete;

    bool started() const { return server_.joinable(); }

private:
    // A bound global is an object that takes no requests: the client under
    // test is expected to give up before it sends any.
    static void Bind(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        wl_resource_create(client, static_cast<const wl_interface*>(data),
                           static_cast<int>(version), id);
    }

    wl_display* display_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread server_;
};

// SPDX-License-Identifier: MIT
// Test support: a display that never says a word, or that passes a probe and
// then falls silent: a listening socket (Unix, abstract or TCP on loopback)
// that takes every connection and answers nothing, except the first
// connection's first request when a reply is given; or one whose listen
// queue is full, so that a connection is never even taken. Header only.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// An X server's answer to a connection set-up (little-endian) that accepts
// it: one 24-bit true-colour screen of 640 x 480. A display that sends this
// and then nothing more has accepted the connection and fallen silent.
inline std::string XSetupAccepted() {
    std::string b;
    const auto u8 = [&](unsigned v) { b.push_back(static_cast<char>(v & 0xFF)); };
    const auto u16 = [&](unsigned v) { u8(v), u8(v >> 8); };
    const auto u32 = [&](unsigned v) { u16(v), u16(v >> 16); };
    u8(1), u8(0), u16(11), u16(0), u16(29);        // success, 11.0, 29 words follow
    u32(0), u32(0x200000), u32(0x1FFFFF), u32(0);  // release, ids, motion buffer
    u16(1), u16(65535), u8(1), u8(1), u8(0), u8(0), u8(32), u8(32), u8(8), u8(255), u32(0);
    b += std::string("x\0\0\0", 4);                        // the vendor, padded
    u8(24), u8(32), u8(32), u8(0), u32(0);                 // pixmap format: depth 24 in 32 bits
    u32(0x100), u32(0x20), u32(0xFFFFFF), u32(0), u32(0);  // screen: root, colormap, pixels
    u16(640), u16(480), u16(170), u16(127), u16(1), u16(1), u32(0x21), u8(0), u8(0), u8(24), u8(1);
    u8(24), u8(0), u16(1), u32(0);  // one depth, one visual
    u32(0x21), u8(4), u8(8), u16(256), u32(0xFF0000), u32(0xFF00), u32(0xFF), u32(0);
    return b;
}

// X display `number`'s socket in Linux's abstract namespace: its name
// (/tmp/.X11-unix/XN, after a leading NUL) and its address as bind and
// connect take it.
struct AbstractXSocket {
    explicit AbstractXSocket(int number) : path("/tmp/.X11-unix/X" + std::to_string(number)) {
        name.sun_family = AF_UNIX;
        std::memcpy(name.sun_path + 1, path.data(), path.size());
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    }
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&name); }
    std::string path;
    sockaddr_un name{};
    socklen_t length = 0;
};

// A listening socket that takes connections and never says a word, except
// that it answers the first one's first request with `first_reply` (when
// given): a display that passes a probe and then falls silent.
class SilentSocket {
public:
    // Binds `path` (a leading '@' stands for Linux's abstract namespace).
    explicit SilentSocket(const std::string& path, std::string first_reply = "")
        : first_reply_(std::move(first_reply)) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(),
                    std::min(path.size(), sizeof address.sun_path - 1));
        if (path[0] == '@') address.sun_path[0] = '\0';
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                 listen(fd_, 8) == 0;
        Serve();
    }
    // Listens on TCP port `port` of the loopback address. Unless `listening`,
    // it only holds the port: a connection to it is refused, and no other
    // test can take the port meanwhile.
    explicit SilentSocket(int port, bool listening = true) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = fd_ >= 0 &&
                 bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 (!listening || listen(fd_, 8) == 0);
        Serve();
    }
    ~SilentSocket() {
        if (server_.joinable()) {
            [[maybe_unused]] const ssize_t n = write(stop_[1], "x", 1);
            server_.join();
            close(stop_[0]);
            close(stop_[1]);
        }
        for (const int c : fillers_) close(c);
        if (fd_ >= 0) close(fd_);
    }
    bool bound() const { return bound_; }

    // Leaves no room in the listen queue (Unix sockets that answer nothing):
    // the backlog set to 0 and filled with connections of its own, so that a
    // blocking connect() waits for ever and a non-blocking one is refused
    // with EAGAIN. False when it could not be filled.
    bool FillListenQueue() {
        if (!bound_ || listen(fd_, 0) != 0) return false;
        sockaddr_un address{};
        socklen_t length = sizeof address;
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
        for (int i = 0; i < 64; ++i) {
            const int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (c < 0) return false;
            if (connect(c, reinterpret_cast<sockaddr*>(&address), length) == 0) {
                fillers_.push_back(c);
                continue;
            }
            const bool full = errno == EAGAIN;
            close(c);
            return full;
        }
        return false;
    }

private:
    void Serve() {
        if (!bound_ || first_reply_.empty() || pipe2(stop_, O_CLOEXEC) != 0) return;
        server_ = std::thread([this] {
            std::vector<int> taken;
            for (;;) {
                pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) break;
                const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                if (taken.empty()) {
                    char request[12];
                    if (recv(c, request, sizeof request, MSG_WAITALL) == sizeof request) {
                        (void)!send(c, first_reply_.data(), first_reply_.size(), MSG_NOSIGNAL);
                    }
                }
                taken.push_back(c);
            }
            for (const int c : taken) close(c);
        });
    }

    int fd_ = -1;
    bool bound_ = false;
    std::string first_reply_;
    int stop_[2] = {-1, -1};
    std::thread server_;
    std::vector<int> fillers_;  // the connections that fill the listen queue
};

// SPDX-License-Identifier: MIT
// Test support: an X server that only answers the connection set-up, from a
// table: it takes each connection, reads the set-up request (the header, the
// authorization name and data, each padded), keeps what it read, answers
// with the bytes it was given, and then closes the connection or holds it
// open without a further word. On Linux's abstract socket of a free display
// number, or on loopback TCP (port 6000 + the number). Header only.
//
//   FakeXServer x(XSetupAccepted(), FakeXServer::Close);
//   ASSERT_TRUE(x.up());
//   ... run a client with DISPLAY=x.display() (":N", or "127.0.0.1:N" over TCP)
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/silent_socket.h"

class FakeXServer {
public:
    enum After { Close, Hold };
    enum Transport { Unix, Tcp };

    // `answer` empty: nothing is said before `after`.
    FakeXServer(std::string answer, After after, Transport transport = Unix)
        : answer_(std::move(answer)), after_(after) {
        for (int n = 7200; n < 7400 && fd_ < 0; ++n) Bind(n, transport);
        if (fd_ < 0 || pipe2(stop_, O_CLOEXEC) != 0) return;
        server_ = std::thread([this] { Serve(); });
    }
    ~FakeXServer() {
        if (server_.joinable()) {
            [[maybe_unused]] const ssize_t n = write(stop_[1], "x", 1);
            server_.join();
        }
        for (const int fd : {stop_[0], stop_[1], fd_}) {
            if (fd >= 0) close(fd);
        }
    }
    FakeXServer(const FakeXServer&) = delete;
    FakeXServer& operator=(const FakeXServer&) = delete;

    bool up() const { return server_.joinable(); }
    int number() const { return number_; }
    // The value for DISPLAY.
    std::string display() const { return (tcp_ ? "127.0.0.1:" : ":") + std::to_string(number_); }
    // The set-up requests read so far, whole.
    std::vector<std::string> requests() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void Bind(int number, Transport transport) {
        const int fd = socket(transport == Tcp ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool bound = false;
        if (transport == Tcp) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        } else {
            const AbstractXSocket a(number);
            bound = bind(fd, a.address(), a.length) == 0;
        }
        if (bound && listen(fd, 8) == 0) {
            fd_ = fd;
            number_ = number;
            tcp_ = transport == Tcp;
        } else {
            close(fd);
        }
    }

    static bool ReadExactly(int c, char* into, std::size_t size) {
        return size == 0 || recv(c, into, size, MSG_WAITALL) == static_cast<ssize_t>(size);
    }

    void Serve() {
        std::vector<int> held;
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) break;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // The header: byte order, 11.0, the name's and the data's lengths.
            std::string request(12, '\0');
            if (ReadExactly(c, request.data(), 12)) {
                const bool little = request[0] == 'l';
                const auto u16 = [&](std::size_t at) {
                    const auto lo = static_cast<unsigned char>(request[at + (little ? 0 : 1)]);
                    const auto hi = static_cast<unsigned char>(request[at + (little ? 1 : 0)]);
                    return static_cast<std::size_t>(hi << 8 | lo);
                };
                const std::size_t rest = (u16(6) + 3) / 4 * 4 + (u16(8) + 3) / 4 * 4;
                request.resize(12 + rest);
                if (ReadExactly(c, request.data() + 12, rest)) {
                    {
                        const std::lock_guard<std::mutex> lock(mutex_);
                        requests_.push_back(request);
                    }
                    (void)!send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                }
            }
            if (after_ == Close) {
                close(c);
            } else {
                held.push_back(c);
            }
        }
        for (const int c : held) close(c);
    }

    std::string answer_;
    After after_;
    int fd_ = -1;
    int number_ = -1;
    bool tcp_ = false;
    int stop_[2] = {-1, -1};
    std::thread server_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

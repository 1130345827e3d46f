// SPDX-License-Identifier: MIT
// A display a few milliseconds away, as over `ssh -X` on a slow link: a TCP
// proxy on the loopback address that holds every chunk it reads for a fixed
// delay before passing it on, in each direction, in order. It runs on a
// thread of its own from construction to destruction.
//
// It also counts round trips: a chunk from a client that arrives after the
// server last spoke to that client (the client waited for a reply or an
// event before saying more). The connection set-up is the first of them.
// And it counts the bytes clients send, and can hold each direction to a
// rate, as a link of that many bytes a second would: a chunk is passed on
// the delay after its last byte would have crossed such a link.
//
//   Xvfb x(640, 480, 24, {{"-listen", "tcp"}, ""});   // X clients: TCP port 6000 + N
//   DelayProxy proxy(6000 + x.number(), std::chrono::milliseconds(50));
//   ... run a child with DISPLAY=proxy.x_display()
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DelayProxy {
public:
    using Clock = std::chrono::steady_clock;

    // Listens on an ephemeral loopback port and forwards each connection to
    // `target_port` on the loopback address.
    // `bytes_per_second`: the rate of each direction; 0, none.
    DelayProxy(int target_port, std::chrono::microseconds delay, long bytes_per_second = 0);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    // False, with error() set, when it could not listen.
    bool ok() const { return port_ > 0; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }

    // The DISPLAY value that reaches an X server through this proxy: X
    // clients connect to TCP port 6000 + the display number.
    std::string x_display() const;

    // When each round trip so far ended, on every connection: the time the
    // client's next chunk was passed on to the server. In time order.
    std::vector<Clock::time_point> RoundTrips() const;
    // Forgets the round trips counted so far.
    void ClearRoundTrips();

    // The bytes read from clients (to the server) on every connection since
    // the start or the last ClearBytes; and of those, the ones read before
    // the first round trip since then (a connection's set-up request).
    long long ClientBytes() const;
    long long SetupBytes() const;
    void ClearBytes();

private:
    void Serve();

    std::chrono::microseconds delay_;
    long rate_;
    int target_port_;
    int listener_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::string error_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> round_trips_;
    long long client_bytes_ = 0;
    long long setup_bytes_ = -1;  // -1: no round trip yet
    std::thread thread_;
};

// SPDX-License-Identifier: MIT
#include "bench/proxy/delay_proxy.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <optional>

namespace {

using Clock = DelayProxy::Clock;

// Forwards TCP connections on one thread, which polls every socket and holds each chunk in a queue
// until its due time. Each connection is a Link of two Directions; Take reads and timestamps
// chunks into a queue, and Give writes out those that are due. Serve runs both for every link on
// each wake-up and derives the round-trip and byte counts from what they did. Those counts are
// shared with the caller's thread under mutex_, while the links belong to Serve alone.
sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Small chunks go out at once: Nagle's wait would add a delay of its own.
void Prepare(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Serve tries reads and writes on links that poll did not report, so a blocking socket would
    // stall all the others.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// What was read from one side, to be written to the other once it is due.
// An empty chunk stands for the end of the stream.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
};

// Due times never decrease along the queue, because the clock is steady, the delay fixed and
// wire_free only advances. Looking at the front chunk is therefore enough to know whether anything
// is due. read_done means the end of input was queued; write_done means it has been passed on.
struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Chunk> queue;
    std::size_t written = 0;        // of the first chunk
    Clock::time_point wire_free{};  // when the last chunk read has crossed the link
    bool read_done = false;
    bool write_done = false;

    bool Ready(Clock::time_point now) const { return !queue.empty() && queue.front().due <= now; }
};

// Owns two sockets, each used by both directions: up.from is also down.to, and up.to is also
// down.from. Closing up's pair thus closes everything once. A copy would close them again, so
// links are built in place in a list, which never relocates them.
struct Link {
    Direction up;    // client to server
    Direction down;  // server to client
    // Set when a chunk to the client starts going out, cleared by the client's next chunk, which
    // ends a round trip.
    bool server_spoke = false;
    bool broken = false;

    bool Done() const { return broken || (up.write_done && down.write_done); }
    ~Link() {
        close(up.from);
        close(up.to);
    }
};

// Reads what `d.from` has, due once it has crossed a link of `rate` bytes a
// second (0: at once) behind what was read before, and the delay; false at
// an error.
bool Take(Direction& d, Clock::time_point now, std::chrono::microseconds delay, long rate) {
    char buffer[65536];
    const ssize_t n = read(d.from, buffer, sizeof buffer);
    // Having nothing to read is success with nothing queued, so the caller must check whether the
    // queue grew.
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) d.read_done = true;
    Clock::time_point crossed = now;
    if (rate > 0) {
        const auto transfer = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(n) / static_cast<double>(rate)));
        // A chunk starts crossing only when the one before has finished. At 10000 bytes a second
        // and a 50 ms delay, two 500-byte chunks read at 0 ms cross at 50 and 100 ms and fall due
        // at 100 and 150 ms.
        crossed = std::max(now, d.wire_free) + transfer;
        d.wire_free = crossed;
    }
    d.queue.push_back({crossed + delay, std::string(buffer, static_cast<std::size_t>(n))});
    return true;
}

// Writes the chunks that are due; false at an error. `started` is set when
// a chunk's first byte goes out.
bool Give(Direction& d, Clock::time_point now, bool& started) {
    while (d.Ready(now)) {
        Chunk& c = d.queue.front();
        if (c.bytes.empty()) {
            // Closes only the writing half, after all earlier chunks have gone, so the opposite
            // direction can still deliver its data.
            shutdown(d.to, SHUT_WR);
            d.write_done = true;
            d.queue.pop_front();
            continue;
        }
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        const ssize_t n =
            send(d.to, c.bytes.data() + d.written, c.bytes.size() - d.written, MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        if (d.written == 0) started = true;
        d.written += static_cast<std::size_t>(n);
        // A short write keeps the chunk at the front with its offset; the chunk is still due, so
        // Serve polls for writability and resumes there.
        if (d.written < c.bytes.size()) return true;
        d.written = 0;
        d.queue.pop_front();
    }
    return true;
}

}  // namespace

DelayProxy::DelayProxy(int target_port, std::chrono::microseconds delay, long bytes_per_second)
    : delay_(delay), rate_(bytes_per_second), target_port_(target_port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    // Port 0 lets the kernel choose, and getsockname reads the choice back into a. On any failure
    // port_ stays 0 and no thread starts, while the destructor closes whatever was opened.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
        pipe2(stop_, O_CLOEXEC) != 0) {
        error_ = std::string("delay proxy: ") + std::strerror(errno);
        return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

DelayProxy::~DelayProxy() {
    if (thread_.joinable()) {
        // The byte makes stop_[0] readable and wakes Serve even from an unlimited wait. The join
        // must come before the closes, since Serve uses these descriptors until it returns.
        [[maybe_unused]] const ssize_t n = write(stop_[1], "x", 1);
        thread_.join();
    }
    for (const int fd : {listener_, stop_[0], stop_[1]}) {
        if (fd >= 0) close(fd);
    }
}

// Port 41234 gives display number 35234.
std::string DelayProxy::x_display() const { return "127.0.0.1:" + std::to_string(port_ - 6000); }

std::vector<Clock::time_point> DelayProxy::RoundTrips() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Clock::time_point> sorted = round_trips_;
    // Entries are appended in reading order, but under a rate limit a busy link's chunk can fall
    // due after one read later on an idle link.
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

void DelayProxy::ClearRoundTrips() {
    const std::lock_guard<std::mutex> lock(mutex_);
    round_trips_.clear();
}

long long DelayProxy::ClientBytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return client_bytes_;
}

long long DelayProxy::SetupBytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return setup_bytes_ < 0 ? client_bytes_ : setup_bytes_;
}

void DelayProxy::ClearBytes() {
    const std::lock_guard<std::mutex> lock(mutex_);
    client_bytes_ = 0;
    setup_bytes_ = -1;
}

void DelayProxy::Serve() {
    std::list<Link> links;
    for (;;) {
        // Wait for a readable side, a writable side with a chunk due, or
        // the next chunk falling due.
        std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        std::optional<Clock::time_point> next;
        const Clock::time_point now = Clock::now();
        for (Link& l : links) {
            for (Direction* d : {&l.up, &l.down}) {
                // A socket at end of stream stays readable, so polling it further would wake the
                // loop continuously.
                if (!d->read_done) fds.push_back({d->from, POLLIN, 0});
                if (d->Ready(now)) {
                    // Writability is asked for only when a chunk is due; an idle socket is nearly
                    // always writable and would end the wait at once.
                    fds.push_back({d->to, POLLOUT, 0});
                } else if (!d->queue.empty() && (!next || d->queue.front().due < *next)) {
                    next = d->queue.front().due;
                }
            }
        }
        timespec wait{};
        if (next) {
            const auto left = std::max(*next - now, Clock::duration::zero());
            wait.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(left).count();
            wait.tv_nsec = (left - std::chrono::seconds(wait.tv_sec)).count();
        }
        // With no chunk pending the wait has no limit, so only a descriptor or a signal ends it.
        if (ppoll(fds.data(), fds.size(), next ? &wait : nullptr, nullptr) < 0 && errno != EINTR)
            return;
        if (fds[0].revents != 0) return;

        const Clock::time_point at = Clock::now();
        if (fds[1].revents != 0) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in a = Loopback(target_port_);
            // The connect runs before Prepare, while the socket still blocks, so its result is
            // final.
            if (client >= 0 && server >= 0 &&
                connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
                Prepare(client);
                Prepare(server);
                Link& l = links.emplace_back();
                l.up.from = l.down.to = client;
                l.up.to = l.down.from = server;
            } else {
                if (client >= 0) close(client);
                if (server >= 0) close(server);
            }
        }
        for (Link& l : links) {
            const std::size_t queued = l.up.queue.size();
            if (!l.up.read_done && !Take(l.up, at, delay_, rate_)) l.broken = true;
            if (l.up.queue.size() > queued && !l.up.queue.back().bytes.empty()) {
                const std::lock_guard<std::mutex> lock(mutex_);
                // The snapshot precedes the addition, leaving out the chunk that ends the round
                // trip. If a client sends 12 bytes, is answered, then sends 100, setup_bytes_ is
                // 12 and client_bytes_ 112.
                if (l.server_spoke && setup_bytes_ < 0) setup_bytes_ = client_bytes_;
                client_bytes_ += static_cast<long long>(l.up.queue.back().bytes.size());
                if (l.server_spoke) {
                    l.server_spoke = false;
                    round_trips_.push_back(l.up.queue.back().due);
                }
            }
            if (!l.down.read_done && !Take(l.down, at, delay_, rate_)) l.broken = true;
            bool ignored = false;
            // Only the downward direction marks server_spoke. It runs after the client was read,
            // so bytes the client had already sent do not count as a response to this chunk.
            if (!Give(l.up, at, ignored) || !Give(l.down, at, l.server_spoke)) l.broken = true;
        }
        // Removal runs the Link destructor, closing both sockets; a broken link's queued chunks
        // are dropped with it.
        links.remove_if([](const Link& l) { return l.Done(); });
    }
}

// SPDX-License-Identifier: MIT
#include "display/x11/connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "display/backend.h"
#include "display/server_wait.h"
#include "display/silence.h"
#include "display/x11/setup.h"
#include "graphics/failure.h"

namespace graphics::x11 {

namespace {

std::string display_name = "X display";

// Where a display name points, read as the X library documents
// "[protocol/][host]:number[.screen]": no host, or "unix" as the host or
// the protocol, is this machine's Unix socket; anything else is TCP.
struct Address {
    bool local = true;
    int family = AF_UNSPEC;  // for TCP: "inet" and "inet6" pick one
    std::string host;
    int number = 0;
    int screen = 0;
};

// Decimal digits only, at least one, of a value at most `most`: leading
// zeros allowed as the X library takes them, not the sign or the spaces its
// strtoul would let through.
bool ReadNumber(std::string_view digits, int most, int& value) {
    if (digits.empty()) return false;
    long long v = 0;
    for (const char d : digits) {
        if (d < '0' || d > '9') return false;
        v = v * 10 + (d - '0');
        if (v > most) return false;
    }
    value = static_cast<int>(v);
    return true;
}

bool Parse(std::string_view name, Address& out) {
    std::string_view protocol;
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
        protocol = name.substr(0, slash);
        name.remove_prefix(slash + 1);
    }
    const std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string_view host = name.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    std::string_view number = name.substr(colon + 1);
    std::string_view screen = "0";
    if (const std::size_t dot = number.find('.'); dot != std::string_view::npos) {
        screen = number.substr(dot + 1);
        number = number.substr(0, dot);
    }
    if (!ReadNumber(number, std::numeric_limits<int>::max(), out.number) ||
        !ReadNumber(screen, std::numeric_limits<int>::max(), out.screen)) {
        return false;
    }
    if (protocol == "unix" || (protocol.empty() && (host.empty() || host == "unix"))) {
        out.local = true;
        return true;
    }
    out.local = false;
    if (protocol == "inet") {
        out.family = AF_INET;
    } else if (protocol == "inet6") {
        out.family = AF_INET6;
    } else if (!protocol.empty() && protocol != "tcp") {
        return false;
    }
    out.host = host.empty() ? "localhost" : std::string(host);
    return out.number <= 65535 - 6000;  // a TCP port
}

// Waits until `fd` is ready for `events` or `limit_ms` passes: false then.
// An end request meanwhile ends the run. The wait is bounded already: the
// watch leaves it alone.
bool WaitFor(int fd, short events, int limit_ms) {
    const Watched own_wait(false);
    return AwaitReady(fd, events, limit_ms);
}

// A non-blocking socket. It is never one of the standard descriptors: the
// program gives each closed one a pipe end before anything else, and when
// it cannot (fewer than two descriptors free), the socket pair of the
// hand-over cannot be made either and the start fails all the same.
int OpenSocket(int family) { return socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

// Connects `fd` within the silence limit; 0 or the errno of the failure.
int ConnectWithin(int fd, const sockaddr* address, socklen_t length) {
    if (connect(fd, address, length) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    if (!WaitFor(fd, POLLOUT, SilenceLimitMs)) return ETIMEDOUT;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
}

// Connects to a Unix socket (`abstract`: in Linux's abstract namespace)
// within the silence limit: a socket whose queue of connections is full
// refuses at once (EAGAIN) and is tried again until the limit has passed.
int ConnectUnix(const std::string& path, bool abstract, int& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t skip = abstract ? 1 : 0;
    std::memcpy(address.sun_path + skip, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip + path.size());
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(SilenceLimitMs);
    for (;;) {
        const int fd = OpenSocket(AF_UNIX);
        if (fd < 0) return error = errno, -1;
        error = ConnectWithin(fd, reinterpret_cast<const sockaddr*>(&address), length);
        if (error == 0) return fd;
        close(fd);
        if (error != EAGAIN || std::chrono::steady_clock::now() >= deadline) return -1;
        constexpr int RetryMs = 20;
        AwaitReady(-1, 0, RetryMs);
    }
}

void NoteUnreachable(int error, const std::string& socket = "") {
    if (error == ETIMEDOUT) {
        NoteSilent(DisplayName());
    } else if (error == EAGAIN) {
        NoteFailure("the %s cannot be reached: %s took no connection in %d s: its queue is full",
                    DisplayName(), socket.c_str(), SilenceLimitMs / 1000);
    } else if (!socket.empty()) {
        NoteFailure("the %s cannot be reached: %s: %s", DisplayName(), socket.c_str(),
                    std::strerror(error));
    } else {
        NoteFailure("the %s cannot be reached: %s", DisplayName(), std::strerror(error));
    }
}

// The socket to the display, or -1 with the reason noted.
int ConnectSocket(const Address& a, bool& loopback, sockaddr_storage& peer) {
    int error = 0;
    if (a.local) {
        loopback = true;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(a.number);
        // Linux's abstract socket first. Only where it is not there (or
        // nobody listens on it) is the path tried, whose error would not
        // say what was wrong with a socket that is there.
        int fd = ConnectUnix(path, true, error);
        if (fd >= 0) return fd;
        if (error != ENOENT && error != ECONNREFUSED) {
            NoteUnreachable(error, "@" + path);
            return -1;
        }
        fd = ConnectUnix(path, false, error);
        if (fd >= 0) return fd;
        NoteUnreachable(error, error == EAGAIN ? path : "");
        return -1;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = a.family;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(6000 + a.number);
    const int looked = getaddrinfo(a.host.c_str(), port.c_str(), &hints, &found);
    if (looked != 0) {
        NoteFailure("the %s cannot be reached: %s", DisplayName(),
                    looked == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(looked));
        return -1;
    }
    int fd = -1;
    for (const addrinfo* i = found; i != nullptr && fd < 0; i = i->ai_next) {
        fd = OpenSocket(i->ai_family);
        if (fd < 0) {
            error = errno;
            continue;
        }
        error = ConnectWithin(fd, i->ai_addr, i->ai_addrlen);
        if (error != 0) {
            close(fd);
            fd = -1;
            continue;
        }
        std::memcpy(&peer, i->ai_addr, i->ai_addrlen);
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
    }
    freeaddrinfo(found);
    if (fd < 0) {
        NoteUnreachable(error);
        return -1;
    }
    if (peer.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    } else if (peer.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        loopback = std::memcmp(&in6->sin6_addr, &in6addr_loopback, sizeof in6addr_loopback) == 0;
    }
    return fd;
}

// Far more than any authority file holds (a few dozen bytes an entry): a
// larger one is not read, nor anything that is not a regular file (a FIFO
// would block the start, /dev/zero never end).
constexpr std::size_t MaxAuthorityBytes = std::size_t{1} << 20;

// The authority file's bytes, empty when there is none to read (nothing
// names one, or it cannot be opened: the server then says what it
// wants). False, with the reason noted, for a file that must not be read.
bool ReadAuthority(std::string& bytes) {
    std::string path;
    if (const char* named = std::getenv("XAUTHORITY"); named != nullptr && *named != '\0') {
        path = named;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        path = std::string(home) + "/.Xauthority";
    } else {
        return true;
    }
    // stat first, so that a device is never opened at all; the open cannot
    // block (O_NONBLOCK, for a FIFO put there meanwhile) and its fstat closes
    // the gap between the two.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return true;
    const auto refuse = [&](const struct stat& s) {
        if (!S_ISREG(s.st_mode)) {
            NoteFailure("the %s cannot be reached: the authority file %s is %s, not a regular file",
                        DisplayName(), path.c_str(), FileKind(s.st_mode));
        } else {
            NoteFailure(
                "the %s cannot be reached: the authority file %s holds %lld bytes, more than "
                "the %zu read from one",
                DisplayName(), path.c_str(), static_cast<long long>(s.st_size), MaxAuthorityBytes);
        }
        return false;
    };
    const auto fits = [](const struct stat& s) {
        return S_ISREG(s.st_mode) && s.st_size <= static_cast<off_t>(MaxAuthorityBytes);
    };
    if (!fits(st)) return refuse(st);
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return true;
    if (fstat(fd, &st) != 0 || !fits(st)) {
        close(fd);
        return refuse(st);
    }
    // Read as it is, not as it was: a file that grew meanwhile past the
    // bound is refused all the same.
    char block[4096];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(block, static_cast<std::size_t>(n));
        if (bytes.size() > MaxAuthorityBytes) break;
    }
    close(fd);
    if (bytes.size() > MaxAuthorityBytes) {
        st.st_size = static_cast<off_t>(bytes.size());
        bytes.clear();
        return refuse(st);
    }
    return true;
}

// The cookie for the display's address and number; false, with the
// reason noted, when the authority file must not be read.
bool FindCookie(const Address& a, bool loopback, const sockaddr_storage& peer, Cookie& cookie) {
    std::string file;
    if (!ReadAuthority(file)) return false;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::uint16_t family = FamilyLocal;
    std::string address = host;
    if (!loopback && peer.ss_family == AF_INET) {
        family = FamilyInternet;
        const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        address.assign(reinterpret_cast<const char*>(&in->sin_addr), 4);
    } else if (!loopback && peer.ss_family == AF_INET6) {
        family = FamilyInternet6;
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        address.assign(reinterpret_cast<const char*>(&in6->sin6_addr), 16);
    }
    cookie = FindCookieIn(file, family, address, std::to_string(a.number));
    return true;
}

void Pad(std::string& bytes) { bytes.append((4 - bytes.size() % 4) % 4, '\0'); }

std::string SetupRequest(const Cookie& cookie) {
    std::string request(12, '\0');
    request[0] = std::endian::native == std::endian::little ? 'l' : 'B';
    const std::uint16_t fields[] = {11, 0, static_cast<std::uint16_t>(cookie.name.size()),
                                    static_cast<std::uint16_t>(cookie.data.size())};
    std::memcpy(&request[2], fields, sizeof fields);
    request += cookie.name;
    Pad(request);
    request += cookie.data;
    Pad(request);
    return request;
}

enum class Read { Done, Silent, Closed };

// Sends all of `bytes`, waiting at most the silence limit each time the
// socket is full.
Read SendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, POLLOUT, SilenceLimitMs)) return Read::Silent;
        } else {
            return Read::Closed;
        }
    }
    return Read::Done;
}

// Reads exactly `size` bytes, waiting at most the silence limit for each.
Read ReadAll(int fd, char* into, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = recv(fd, into + got, size - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, POLLIN, SilenceLimitMs)) return Read::Silent;
        } else {
            return Read::Closed;
        }
    }
    return Read::Done;
}

// The helper's side of the socket pair: XCB's set-up request read, the
// server's answer written.
struct Feed {
    int end;
    const std::string* answer;
};

void* FeedSetUp(void* data) {
    const Feed& feed = *static_cast<const Feed*>(data);
    char request[12];  // XCB sends no authorization here: 12 bytes
    std::size_t got = 0;
    while (got < sizeof request) {
        const ssize_t n = recv(feed.end, request + got, sizeof request - got, 0);
        if (n == 0 || (n < 0 && errno != EINTR)) return nullptr;
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    const std::string& answer = *feed.answer;
    for (std::size_t sent = 0; sent < answer.size();) {
        const ssize_t n = send(feed.end, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n == 0 || (n < 0 && errno != EINTR)) return nullptr;
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
    return nullptr;
}

// Hands the connection, its set-up done, to XCB: XCB is connected to one end
// of a socket pair, where a helper thread answers its set-up request with the
// server's answer (only once XCB has written: data it found waiting while it
// writes, XCB would take for events), and its descriptor is then made the
// display's socket in place. Nothing here waits on the display.
xcb_connection_t* HandOver(int fd, const std::string& answer) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        close(fd);
        return nullptr;
    }
    // A small stack: the helper only copies bytes, and the start must not
    // fail for a thread's usual 8 MiB under a tight memory limit.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t{64} * 1024);
    Feed feed{pair[1], &answer};
    pthread_t helper;
    const bool started = pthread_create(&helper, &attributes, FeedSetUp, &feed) == 0;
    pthread_attr_destroy(&attributes);
    xcb_connection_t* c = started ? xcb_connect_to_fd(pair[0], nullptr) : nullptr;
    if (started) {
        shutdown(pair[1], SHUT_RDWR);  // the helper ends, whatever XCB did
        pthread_join(helper, nullptr);
    }
    close(pair[1]);
    bool ok = c != nullptr && xcb_connection_has_error(c) == 0;
    // XCB keeps pair[0]'s number; it now names the display's socket, which
    // XCB expects non-blocking, as it left the pair's end.
    ok = ok && dup3(fd, pair[0], O_CLOEXEC) == pair[0] &&
         fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK) == 0;
    close(fd);
    if (ok) return c;
    if (c != nullptr) {
        xcb_disconnect(c);  // closes pair[0]
    } else {
        close(pair[0]);
    }
    return nullptr;
}

}  // namespace

namespace {

// The watch of the one connection there is (see Watched). It sleeps until
// the program works on the connection; then it looks at the socket at
// least every LookMs: data coming in, or the bytes still to be sent going
// down, is a display that is not silent. (The program's thread takes the
// data at once, so after each arrival it looks again a little later.)
struct Watch {
    int fd = -1;
    int stop[2] = {-1, -1};
    pthread_t thread{};
    std::mutex mutex;
    std::condition_variable begun;
    bool watched = false;
    unsigned spells = 0;  // times watching began: each starts a new silence
    bool quit = false;
    std::atomic<bool> cut{false};
};

// Left to the end of the process when it exits with a connection: the
// thread may still look at it then.
Watch* watch = nullptr;

int Unsent(int fd) {
    int bytes = 0;
    return ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

void* RunWatch(void* data) {
    Watch& w = *static_cast<Watch*>(data);
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::milliseconds(SilenceLimitMs);
    constexpr int LookMs = 100;
    constexpr int LookAgainMs = 20;
    for (;;) {
        std::unique_lock<std::mutex> lock(w.mutex);
        w.begun.wait(lock, [&] { return w.quit || w.watched; });
        if (w.quit) return nullptr;
        const unsigned spell = w.spells;
        lock.unlock();
        int unsent = Unsent(w.fd);
        for (auto deadline = Clock::now() + limit;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd fds[2] = {{w.stop[0], POLLIN, 0}, {w.fd, POLLIN, 0}};
            const int timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, LookMs));
            const int n = poll(fds, 2, timeout);
            if (fds[0].revents != 0) return nullptr;
            lock.lock();
            const bool same = w.watched && w.spells == spell;
            lock.unlock();
            if (!same) break;  // that spell is over
            const int now_unsent = Unsent(w.fd);
            const bool sent = now_unsent != unsent;
            unsent = now_unsent;
            if (n > 0 || sent) {
                deadline = Clock::now() + limit;
                if (n > 0 && poll(fds, 1, LookAgainMs) != 0) return nullptr;
            } else if (left.count() <= 0) {
                w.cut = true;
                shutdown(w.fd, SHUT_RD);  // no write of XCB's then raises SIGPIPE
                return nullptr;
            }
        }
    }
}

void StartWatch(int fd) {
    auto* w = new Watch;
    w->fd = fd;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t{64} * 1024);  // it only polls
    const bool started =
        pipe2(w->stop, O_CLOEXEC) == 0 && pthread_create(&w->thread, &attributes, RunWatch, w) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        for (const int end : w->stop) {
            if (end >= 0) close(end);
        }
        delete w;
        return;  // reads unbounded, as XCB's own
    }
    watch = w;
}

void StopWatch() {
    if (watch == nullptr) return;
    {
        const std::lock_guard<std::mutex> lock(watch->mutex);
        watch->quit = true;
    }
    watch->begun.notify_one();
    [[maybe_unused]] const ssize_t n = write(watch->stop[1], "", 1);
    pthread_join(watch->thread, nullptr);
    close(watch->stop[0]);
    close(watch->stop[1]);
    delete watch;
    watch = nullptr;
}

}  // namespace

const char* DisplayName() { return display_name.c_str(); }

xcb_connection_t* Connect(int& screen) {
    const char* env = std::getenv("DISPLAY");
    const std::string name = env == nullptr ? "" : env;
    // Cut as the Wayland display's name is, so that the cause after it fits.
    display_name = ("X display " + name).substr(0, 255);
    Address address;
    if (!Parse(name, address)) {
        NoteFailure("the %s cannot be reached: not a display name", DisplayName());
        return nullptr;
    }
    screen = address.screen;
    bool loopback = false;
    sockaddr_storage peer{};
    const int fd = ConnectSocket(address, loopback, peer);
    if (fd < 0) return nullptr;
    Cookie cookie;
    if (!FindCookie(address, loopback, peer, cookie)) {
        close(fd);
        return nullptr;
    }
    // The answer: 8 bytes, then as many words as they say (at most 65535:
    // a quarter of a megabyte).
    std::string answer(8, '\0');
    Read read = SendAll(fd, SetupRequest(cookie));
    if (read == Read::Done) read = ReadAll(fd, answer.data(), answer.size());
    if (read == Read::Done) {
        std::uint16_t words = 0;
        std::memcpy(&words, answer.data() + 6, sizeof words);
        answer.resize(answer.size() + std::size_t{4} * words);
        read = ReadAll(fd, answer.data() + 8, answer.size() - 8);
    }
    if (read == Read::Silent) {
        close(fd);
        NoteSilent(DisplayName());
        return nullptr;
    }
    if (read == Read::Closed) {
        close(fd);
        EndOnLostDisplay();
    }
    const SetUpVerdict verdict = JudgeSetUpAnswer(answer);
    if (verdict.kind != SetUpVerdict::Accepted) {
        close(fd);
        if (verdict.kind == SetUpVerdict::Refused) {
            NoteFailure("the %s refused the connection: %s", DisplayName(), verdict.text.c_str());
        } else {
            NoteFailure("the %s sent a malformed set-up answer: %s", DisplayName(),
                        verdict.text.c_str());
        }
        return nullptr;
    }
    xcb_connection_t* c = HandOver(fd, answer);
    if (c == nullptr) {
        NoteFailure("the connection to the %s cannot be set up", DisplayName());
        return nullptr;
    }
    StopWatch();  // an earlier connection's, should one be left
    StartWatch(xcb_get_file_descriptor(c));
    return c;
}

Answer AwaitReply(xcb_connection_t* c, unsigned sequence, void** reply,
                  xcb_generic_error_t** error) {
    *reply = nullptr;
    *error = nullptr;
    xcb_flush(c);
    const auto broken = [&] { return SilenceCut() ? Answer::Silent : Answer::Lost; };
    for (;;) {
        const Watched watched;
        const int got = xcb_poll_for_reply(c, sequence, reply, error);
        if (xcb_connection_has_error(c) != 0) return broken();
        if (got != 0) return Answer::Reply;
        if (!WaitFor(xcb_get_file_descriptor(c), POLLIN, SilenceLimitMs)) return Answer::Silent;
    }
}

std::size_t PropertyBytes(const xcb_get_property_reply_t* reply) {
    if (reply == nullptr || (reply->format != 8 && reply->format != 16 && reply->format != 32)) {
        return 0;
    }
    const std::uint64_t stated = std::uint64_t{reply->value_len} * (reply->format / 8);
    return stated <= std::uint64_t{reply->length} * 4 ? static_cast<std::size_t>(stated) : 0;
}

Watched::Watched(bool watched) : before_(watch != nullptr && watch->watched) {
    if (watch == nullptr || watched == before_) return;
    {
        const std::lock_guard<std::mutex> lock(watch->mutex);
        watch->watched = watched;
        if (watched) ++watch->spells;
    }
    if (watched) watch->begun.notify_one();
}

Watched::~Watched() {
    if (watch == nullptr || watch->watched == before_) return;
    {
        const std::lock_guard<std::mutex> lock(watch->mutex);
        watch->watched = before_;
        if (before_) ++watch->spells;
    }
    if (before_) watch->begun.notify_one();
}

bool SilenceCut() { return watch != nullptr && watch->cut; }

void Disconnect(xcb_connection_t* c) {
    StopWatch();
    if (c != nullptr) xcb_disconnect(c);
}

}  // namespace graphics::x11

// SPDX-License-Identifier: MIT
#include "display/x11/connect.h"

#include <X11/X.h>
#include <X11/Xauth.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcbext.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/backend.h"
#include "graphics/failure.h"
#include "graphics/input_wait.h"

namespace graphics::x11 {

namespace {

std::string display_name = "X display";

// Where a display name points: "host:number.screen"; no host (or "unix")
// means this machine's Unix socket.
struct Address {
    bool local = true;
    std::string host;
    std::string number;
    int screen = 0;
};

bool Parse(const std::string& name, Address& out) {
    std::string rest = name;
    if (rest.rfind("unix/", 0) == 0) rest.erase(0, 5);
    if (rest.rfind("tcp/", 0) == 0) rest.erase(0, 4);
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    out.host = rest.substr(0, colon);
    if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
        out.host = out.host.substr(1, out.host.size() - 2);
    }
    out.local = out.host.empty() || out.host == "unix";
    const std::string number = rest.substr(colon + 1);
    const std::size_t dot = number.find('.');
    out.number = number.substr(0, dot);
    if (dot != std::string::npos) out.screen = std::atoi(number.c_str() + dot + 1);
    if (out.number.empty() || out.number.size() > 5) return false;
    for (const char d : out.number) {
        if (d < '0' || d > '9') return false;
    }
    return std::atoi(out.number.c_str()) <= 59535;  // port 6000 + n
}

// The descriptor that turns readable on an end request, or -1.
int Interrupt() { return StartInterruptFd(); }

// Waits until `fd` is ready for `events` or `limit_ms` passes: false then.
// An end request meanwhile ends the run.
bool WaitFor(int fd, short events, int limit_ms) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {Interrupt(), POLLIN, 0}};
        const int n = poll(fds, 2, limit_ms);
        if (n < 0 && errno == EINTR) continue;  // the interrupt pipe tells
        if (fds[1].revents != 0) EndOnInterruptedStart();
        return n != 0;
    }
}

// A socket of ours above the standard descriptors, non-blocking.
int OpenSocket(int family) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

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

int ConnectUnix(const std::string& path, bool abstract, int& error) {
    const int fd = OpenSocket(AF_UNIX);
    if (fd < 0) return error = errno, -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t skip = abstract ? 1 : 0;
    std::memcpy(address.sun_path + skip, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip + path.size());
    error = ConnectWithin(fd, reinterpret_cast<const sockaddr*>(&address), length);
    if (error == 0) return fd;
    close(fd);
    return -1;
}

// The socket to the display, or -1 with the reason noted.
int ConnectSocket(const Address& a, bool& loopback, sockaddr_storage& peer) {
    int error = 0;
    if (a.local) {
        loopback = true;
        const std::string path = "/tmp/.X11-unix/X" + a.number;
        int fd = ConnectUnix(path, true, error);  // Linux's abstract socket first
        if (fd < 0) fd = ConnectUnix(path, false, error);
        if (fd >= 0) return fd;
        if (error == ETIMEDOUT) {
            NoteFailure("the %s did not answer within %d s", DisplayName(), SilenceLimitMs / 1000);
        } else {
            NoteFailure("the %s cannot be reached: %s", DisplayName(), std::strerror(error));
        }
        return -1;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(6000 + std::atoi(a.number.c_str()));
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
        if (error == ETIMEDOUT) {
            NoteFailure("the %s did not answer within %d s", DisplayName(), SilenceLimitMs / 1000);
        } else {
            NoteFailure("the %s cannot be reached: %s", DisplayName(), std::strerror(error));
        }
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

// The MIT-MAGIC-COOKIE-1 the authority file holds for the display, if any:
// the name and the data, as the set-up sends them.
struct Cookie {
    std::string name;
    std::string data;
};

Cookie FindCookie(const Address& a, bool loopback, const sockaddr_storage& peer) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    unsigned short family = FamilyLocal;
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
    char name[] = "MIT-MAGIC-COOKIE-1";
    char* names[] = {name};
    int lengths[] = {static_cast<int>(sizeof name - 1)};
    Xauth* found = XauGetBestAuthByAddr(
        family, static_cast<unsigned short>(address.size()), address.data(),
        static_cast<unsigned short>(a.number.size()), a.number.data(), 1, names, lengths);
    Cookie cookie;
    if (found == nullptr) return cookie;
    cookie.name.assign(found->name, found->name_length);
    cookie.data.assign(found->data, found->data_length);
    XauDisposeAuth(found);
    return cookie;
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

bool SendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, POLLOUT, SilenceLimitMs)) return false;
        } else {
            return false;
        }
    }
    return true;
}

enum class Read { Done, Silent, Closed };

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

const char* DisplayName() { return display_name.c_str(); }

xcb_connection_t* Connect(int& screen) {
    const char* env = std::getenv("DISPLAY");
    const std::string name = env == nullptr ? "" : env;
    display_name = "X display " + name;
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
    const Cookie cookie = FindCookie(address, loopback, peer);
    char header[8];
    Read read =
        SendAll(fd, SetupRequest(cookie)) ? ReadAll(fd, header, sizeof header) : Read::Closed;
    std::string answer(header, sizeof header);
    if (read == Read::Done) {
        std::uint16_t words = 0;
        std::memcpy(&words, header + 6, 2);
        answer.resize(sizeof header + std::size_t{4} * words);
        read = ReadAll(fd, answer.data() + sizeof header, answer.size() - sizeof header);
    }
    if (read == Read::Silent) {
        close(fd);
        NoteFailure("the %s did not answer within %d s", DisplayName(), SilenceLimitMs / 1000);
        return nullptr;
    }
    if (read == Read::Closed) {
        close(fd);
        EndOnLostDisplay();
    }
    if (answer[0] != 1) {  // 0: failed, 2: more authentication wanted
        close(fd);
        std::size_t length =
            answer[0] == 0 ? static_cast<unsigned char>(answer[1]) : answer.size() - sizeof header;
        std::string why = answer.substr(sizeof header, length);
        while (!why.empty() && (why.back() == '\n' || why.back() == '\0')) why.pop_back();
        if (why.empty()) why = "no reason given";
        NoteFailure("the %s refused the connection: %s", DisplayName(), why.c_str());
        return nullptr;
    }
    xcb_connection_t* c = HandOver(fd, answer);
    if (c == nullptr) NoteFailure("the connection to the %s cannot be set up", DisplayName());
    return c;
}

Answer AwaitReply(xcb_connection_t* c, unsigned sequence, void** reply,
                  xcb_generic_error_t** error) {
    *reply = nullptr;
    *error = nullptr;
    xcb_flush(c);
    for (;;) {
        if (xcb_poll_for_reply(c, sequence, reply, error) != 0) {
            if (xcb_connection_has_error(c) != 0) return Answer::Lost;
            return Answer::Reply;
        }
        if (xcb_connection_has_error(c) != 0) return Answer::Lost;
        if (!WaitFor(xcb_get_file_descriptor(c), POLLIN, SilenceLimitMs)) return Answer::Silent;
    }
}

}  // namespace graphics::x11

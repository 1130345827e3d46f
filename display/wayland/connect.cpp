// SPDX-License-Identifier: MIT
#include "display/wayland/connect.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/server_wait.h"
#include "display/silence.h"
#include "graphics/failure.h"

namespace graphics::wayland {

namespace {

using Clock = std::chrono::steady_clock;

std::array<char, 256> name{};  // "Wayland display wayland-0"

enum class Heard { Something, Nothing, Lost };

// Waits up to `timeout_ms` (-1: no limit) for the connection to be ready for
// `events`: false when the time passed. An end request meanwhile ends the
// run.
bool WaitForDisplay(wl_display* display, short events, int timeout_ms) {
    return AwaitReady(wl_display_get_fd(display), events, timeout_ms, Close);
}

// Reads and handles what the compositor has sent, waiting up to `timeout_ms`
// (-1: no limit) for it. Nothing: the time passed.
Heard Listen(wl_display* display, int timeout_ms) {
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) return Heard::Lost;
    }
    if (!Flush(display)) {
        wl_display_cancel_read(display);
        return Heard::Lost;
    }
    if (!WaitForDisplay(display, POLLIN, timeout_ms)) {
        wl_display_cancel_read(display);
        return Heard::Nothing;
    }
    if (wl_display_read_events(display) < 0) return Heard::Lost;
    return wl_display_dispatch_pending(display) < 0 ? Heard::Lost : Heard::Something;
}

void OnSyncDone(void* data, wl_callback* callback, std::uint32_t) {
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}

const wl_callback_listener SyncListener{OnSyncDone};

// Why the connection broke, for the failure report.
void NoteBroken(wl_display* display) {
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const int error = wl_display_get_error(display);
    if (error == EPROTO) {
        const std::uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
        NoteFailure("the %s ended the connection: error %u on %s", DisplayName(), code,
                    interface != nullptr ? interface->name : "an unknown object");
    } else {
        NoteFailure("the %s ended the connection: %s", DisplayName(),
                    std::strerror(error != 0 ? error : EPIPE));
    }
}

// The connection WAYLAND_SOCKET hands over: a number naming an open socket
// above the standard streams, or -1 with the reason noted. A standard
// stream is never taken for it: a failed start closes the connection, and
// with it the stream that carries the error line or the reason. Like
// libwayland, the variable is unset once taken, so that a later start
// never takes a number that has since come to name something else.
int HandedOverSocket(const char* value) {
    bool digits = value[0] != '\0' && std::strlen(value) <= 9;  // below INT_MAX
    for (const char* c = value; *c != '\0'; ++c) digits = digits && *c >= '0' && *c <= '9';
    if (!digits) {
        NoteFailure("WAYLAND_SOCKET=%.64s is not a descriptor number", value);
        return -1;
    }
    const int fd = std::atoi(value);
    static const char* const streams[] = {"standard input", "standard output", "standard error"};
    if (fd <= 2) {
        NoteFailure("WAYLAND_SOCKET=%s names %s", value, streams[fd]);
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        NoteFailure("WAYLAND_SOCKET=%s names no open descriptor", value);
        return -1;
    }
    if (!S_ISSOCK(info.st_mode)) {
        NoteFailure("WAYLAND_SOCKET=%s names %s, not a socket", value, FileKind(info.st_mode));
        return -1;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    unsetenv("WAYLAND_SOCKET");
    return fd;
}

// One connect of the non-blocking `fd`: 0 or the errno of the failure.
int ConnectOnce(int fd, const sockaddr_un& address) {
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// Connects to the compositor's socket without ever blocking: a non-blocking
// connect to a compositor whose listen queue is full fails with EAGAIN, and
// nothing can be polled for room in it, so the connect is tried again at
// short, growing intervals while the silence limit lasts. An end request
// meanwhile ends the run at once. The socket (blocking again, above the
// standard descriptors) or -1 with the reason noted.
int ConnectWithin(const sockaddr_un& address) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && fd <= 2) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = moved;
    }
    if (fd < 0) {
        NoteFailure("the %s cannot be reached: %s", DisplayName(), std::strerror(errno));
        return -1;
    }
    const auto until = Clock::now() + std::chrono::milliseconds(SilenceLimitMs);
    int pause_ms = 1;
    int error = ConnectOnce(fd, address);
    while (error == EAGAIN || error == EINPROGRESS) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            error = ETIMEDOUT;
            break;
        }
        // In progress: the socket tells when it is done; queue full: a pause.
        const bool pending = error == EINPROGRESS;
        const auto wait = pending ? left : std::min<long long>(pause_ms, left);
        const bool done = AwaitReady(pending ? fd : -1, POLLOUT, static_cast<int>(wait));
        if (!pending) {
            pause_ms = std::min(pause_ms * 2, 64);
            error = ConnectOnce(fd, address);
        } else if (done) {
            socklen_t size = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        }
    }
    if (error == 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    close(fd);
    if (error == ETIMEDOUT) {
        NoteSilent(DisplayName());
    } else {
        NoteFailure("the %s cannot be reached: %s", DisplayName(), std::strerror(error));
    }
    return -1;
}

// The connection on the connected socket `fd`, or null with the reason
// noted; `fd` is the connection's from now on.
wl_display* Take(int fd) {
    wl_display* display = wl_display_connect_to_fd(fd);  // closes fd when it fails
    if (display == nullptr) {
        NoteFailure("the %s cannot be used: %s", DisplayName(), std::strerror(errno));
    }
    return display;
}

}  // namespace

const char* DisplayName() { return name.data(); }

wl_display* Connect() {
    const char* socket_fd = std::getenv("WAYLAND_SOCKET");
    if (socket_fd != nullptr && socket_fd[0] != '\0') {
        std::snprintf(name.data(), name.size(), "Wayland socket %s", socket_fd);
        const int fd = HandedOverSocket(socket_fd);
        return fd < 0 ? nullptr : Take(fd);
    }
    const char* display_name = std::getenv("WAYLAND_DISPLAY");
    if (display_name == nullptr || display_name[0] == '\0') display_name = "wayland-0";
    std::snprintf(name.data(), name.size(), "Wayland display %s", display_name);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    int length = 0;
    if (display_name[0] == '/') {
        length = std::snprintf(address.sun_path, sizeof address.sun_path, "%s", display_name);
    } else if (runtime == nullptr || runtime[0] == '\0') {
        NoteFailure("the %s cannot be reached: XDG_RUNTIME_DIR is not set", DisplayName());
        return nullptr;
    } else {
        length = std::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", runtime,
                               display_name);
    }
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof address.sun_path) {
        NoteFailure("the %s cannot be reached: its socket's path is too long", DisplayName());
        return nullptr;
    }
    const int fd = ConnectWithin(address);
    return fd < 0 ? nullptr : Take(fd);
}

bool Flush(wl_display* display) {
    auto last_sent = Clock::now();
    while (wl_display_flush(display) < 0) {
        if (errno != EAGAIN) return false;
        if (WaitForDisplay(display, POLLOUT, SilenceLimitMs)) {
            last_sent = Clock::now();
        } else if (Clock::now() - last_sent >= std::chrono::milliseconds(SilenceLimitMs)) {
            return false;
        }
    }
    return true;
}

Reply AwaitReply(wl_display* display, const bool& done) {
    auto last_heard = Clock::now();
    while (!done) {
        const auto quiet =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_heard);
        if (quiet.count() >= SilenceLimitMs) return Reply::Silent;
        switch (Listen(display, SilenceLimitMs - static_cast<int>(quiet.count()))) {
            case Heard::Something:
                last_heard = Clock::now();
                break;
            case Heard::Nothing:
                break;
            case Heard::Lost:
                return Reply::Lost;
        }
    }
    return Reply::Came;
}

Reply RoundTrip(wl_display* display) {
    bool done = false;
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &SyncListener, &done);
    const Reply reply = AwaitReply(display, done);
    if (!done) wl_callback_destroy(callback);
    return reply;
}

bool NoteNoReply(wl_display* display, Reply reply) {
    if (reply == Reply::Silent) {
        NoteSilent(DisplayName());
    } else {
        NoteBroken(display);
    }
    return false;
}

}  // namespace graphics::wayland

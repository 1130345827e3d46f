// SPDX-License-Identifier: MIT
#include "display/probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "graphics/failure.h"

namespace graphics {

namespace {

using Clock = std::chrono::steady_clock;

// A variable set to nothing counts as unset, so callers have only null to test for.
const char* Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// A deadline already passed gives 0, which makes poll look once and return. The upper bound keeps
// the value within int and ends a single wait after 60 seconds at the latest.
int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits until `fd` is ready for `events`; false when the deadline passed.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    // The time left is worked out anew in each round, so signals that interrupt poll do not
    // lengthen the wait.
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, MsLeft(deadline));
        // Errors and hang-ups also count as ready; the connect check, send or recv that follows
        // reports them.
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return true;  // let the next call say what is wrong
    }
}

// What became of one attempt.
enum class Outcome { Answered, Silent, Refused };

struct Attempt {
    Outcome outcome = Outcome::Refused;
    int error = 0;  // errno, when refused; 0 when the peer closed at once
};

// A socket of ours, never on a standard descriptor: one left closed by our
// parent must not become the display connection.
class Socket {
public:
    explicit Socket(int family) {
        const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd >= 0 && fd <= 2) {
            // The copy shares the non-blocking mode with the original, but close-on-exec belongs
            // to the single descriptor and has to be asked for again.
            fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            close(fd);
        } else {
            fd_ = fd;
        }
    }
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to something else.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    // Hands the descriptor to the caller, who must close it; the destructor then finds -1 and
    // leaves it alone.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// The connection of a probe that was answered, kept open until the library
// has its own: an X server whose last client leaves resets itself, and the
// library's connection would wait for that (tens of milliseconds).
int Answered = -1;

// Connects, sends `hello` and waits for the first `answer` bytes of a reply.
Attempt Exchange(int family, const sockaddr* address, socklen_t length, std::string_view hello,
                 std::size_t answer, Clock::time_point deadline) {
    Socket s(family);
    if (s.fd() < 0) return {Outcome::Refused, errno};
    if (connect(s.fd(), address, length) != 0) {
        // The socket does not block, so EINPROGRESS is the usual answer for a connection still
        // being made. After EINTR it also goes on in the background, and both are waited for
        // alike.
        if (errno != EINPROGRESS && errno != EINTR) return {Outcome::Refused, errno};
        if (!WaitFor(s.fd(), POLLOUT, deadline)) return {Outcome::Silent, 0};
        // Being writable says only that the attempt has ended; SO_ERROR tells whether it
        // succeeded.
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) return {Outcome::Refused, error};
    }
    std::size_t sent = 0;
    while (sent < hello.size()) {
        // MSG_NOSIGNAL turns a peer that has gone away into an EPIPE error; otherwise SIGPIPE
        // could end the program. A short send is continued from `sent`.
        const ssize_t n = send(s.fd(), hello.data() + sent, hello.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(s.fd(), POLLOUT, deadline)) return {Outcome::Silent, 0};
        } else {
            return {Outcome::Refused, errno};
        }
    }
    // `answer` must not exceed this buffer; the callers here ask for 8 bytes.
    char reply[16];
    std::size_t got = 0;
    // A stream may deliver the reply in pieces, say 3 bytes and then 5, so reading goes on until
    // all have come.
    while (got < answer) {
        const ssize_t n = recv(s.fd(), reply + got, answer - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            // The peer closed before the reply was complete. Error 0 marks this case for Judge,
            // which words it differently from a system error.
            return {Outcome::Refused, 0};
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!WaitFor(s.fd(), POLLIN, deadline)) return {Outcome::Silent, 0};
        } else {
            return {Outcome::Refused, errno};
        }
    }
    // The connection kept from an earlier probe is closed first, so at most one is held. Release
    // then takes the new one from `s`, whose destructor would otherwise close it on return.
    EndProbe();
    Answered = s.Release();
    return {Outcome::Answered, 0};
}

Attempt ExchangeUnix(std::string_view path, bool abstract, std::string_view hello,
                     std::size_t answer, Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    // Room is kept for one zero byte: the leading one of an abstract name or the closing one of a
    // path.
    if (path.size() + offset >= sizeof address.sun_path) return {Outcome::Refused, ENAMETOOLONG};
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // An abstract name is exactly as long as the length says, so a zero counted at its end would
    // name another socket. For a path the closing zero is counted. The zeroed structure supplies
    // both bytes.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               path.size() + (abstract ? 0 : 1));
    return Exchange(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, hello, answer,
                    deadline);
}

// The connection set-up request, little-endian, protocol 11.0, no
// authorisation: any reply (success, failure or a demand for authorisation)
// shows the server is alive, and the library then connects properly.
constexpr char X11Hello[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr std::size_t X11ReplyHeader = 8;

// The X display named by `display` ([protocol/][host]:number[.screen]), tried
// as the X library tries it. Nothing here allocates: under a tight memory
// limit an allocation that fails would end the run from inside the probe.
Attempt ProbeXDisplay(std::string_view display, Clock::time_point deadline) {
    // The length is given outright because the request contains zero bytes; taken as a C string it
    // would end after the first letter.
    const std::string_view hello(X11Hello, sizeof X11Hello);
    // The last colon is the one before the number, so a host with colons of its own stays whole:
    // "[::1]:0" splits into "[::1]" and "0".
    const std::size_t colon = display.rfind(':');
    if (!display.empty() && display[0] == '/') {  // a socket path
        return ExchangeUnix(display.substr(0, colon), false, hello, X11ReplyHeader, deadline);
    }
    if (colon == std::string_view::npos) return {Outcome::Refused, EINVAL};
    std::string_view host = display.substr(0, colon);
    std::string_view protocol;
    if (const std::size_t slash = host.find('/'); slash != std::string_view::npos) {
        protocol = host.substr(0, slash);
        host = host.substr(slash + 1);
    }
    const std::string_view rest = display.substr(colon + 1);
    // When the rest is all digits the search returns npos, which min turns into the full length.
    const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    const std::string_view number = rest.substr(0, digits);
    // ":10.0" passes with number "10", while ":1x" and ":" are refused. Five digits at most also
    // keep the number within int and within the path buffer below.
    if (number.empty() || number.size() > 5 || (digits < rest.size() && rest[digits] != '.')) {
        return {Outcome::Refused, EINVAL};
    }
    // An explicit TCP protocol wins over an empty host, so "tcp/:0" does not take the local
    // socket.
    if (protocol != "tcp" && protocol != "inet" && protocol != "inet6" &&
        (host.empty() || host == "unix" || protocol == "unix")) {
        char path[32];
        // `number` is a view into a longer string with no zero at its end, so the precision limits
        // what is printed.
        std::snprintf(path, sizeof path, "/tmp/.X11-unix/X%.*s", static_cast<int>(number.size()),
                      number.data());
        const Attempt abstract = ExchangeUnix(path, true, hello, X11ReplyHeader, deadline);
        // Only a refusal leads on to the socket file. Silence means that something accepted the
        // name but did not reply in time, and that is the result to report.
        if (abstract.outcome != Outcome::Refused || protocol == "unix") return abstract;
        return ExchangeUnix(path, false, hello, X11ReplyHeader, deadline);
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    char name[256];
    if (host.size() >= sizeof name) return {Outcome::Refused, ENAMETOOLONG};
    std::memcpy(name, host.data(), host.size());
    name[host.size()] = '\0';
    char port[16];
    // atoi stops at the "." or at the end of the DISPLAY string, on which this view rests. Display
    // 1 gives port 6001.
    std::snprintf(port, sizeof port, "%d", 6000 + std::atoi(number.data()));
    addrinfo hints{};
    hints.ai_family = protocol == "inet" ? AF_INET : protocol == "inet6" ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int e = getaddrinfo(name, port, &hints, &found); e != 0) {
        // Resolver errors have codes of their own that strerror does not know, so all but
        // EAI_SYSTEM are reported as an unreachable host.
        return {Outcome::Refused, e == EAI_SYSTEM ? errno : EHOSTUNREACH};
    }
    Attempt last{Outcome::Refused, ECONNREFUSED};
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        last = Exchange(a->ai_family, a->ai_addr, a->ai_addrlen, hello, X11ReplyHeader, deadline);
        // A refusal moves on to the host's next address. Silence ends the search, as the addresses
        // share one deadline. If all refuse, the last error is the one reported.
        if (last.outcome != Outcome::Refused) break;
    }
    freeaddrinfo(found);
    return last;
}

// The text lives in a static buffer until the next call. 2000 ms reads "2 s" and 1500 ms reads
// "1500 ms".
const char* Seconds(std::chrono::milliseconds limit) {
    static char text[32];
    const auto ms = limit.count();
    if (ms % 1000 == 0) {
        std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(ms / 1000));
    } else {
        std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>(ms));
    }
    return text;
}

bool Judge(const Attempt& a, Session session, std::chrono::milliseconds limit) {
    // DisplayName and Seconds use separate static buffers, so both texts can stand in one message.
    const char* name = DisplayName(session);
    switch (a.outcome) {
        case Outcome::Answered:
            return true;
        case Outcome::Silent:
            NoteFailure("the %s did not answer within %s", name, Seconds(limit));
            return false;
        case Outcome::Refused:
            break;
    }
    if (a.error == 0) {
        NoteFailure("the %s closed the connection without a word", name);
    } else {
        NoteFailure("the %s cannot be reached: %s", name, std::strerror(a.error));
    }
    return false;
}

}  // namespace

// Can be called at any time and more than once: with nothing kept, it does nothing.
void EndProbe() {
    if (Answered >= 0) close(Answered);
    Answered = -1;
}

Session SessionOf() {
    if (Variable("DISPLAY") != nullptr) return Session::X11;
    return Session::Console;
}

const char* DisplayName(Session session) {
    // The next call overwrites this buffer, and a longer display name is cut to fit.
    static char name[512];
    const char* display = Variable("DISPLAY");
    switch (session) {
        case Session::X11:
            std::snprintf(name, sizeof name, "X display %s", display ? display : "");
            return name;
        case Session::Console:
            break;
    }
    return "console";
}

bool ProbeX11(std::chrono::milliseconds limit) {
    const char* display = Variable("DISPLAY");
    if (display == nullptr) return false;
    // The deadline is fixed once here, so local socket, socket file and network addresses share
    // the limit instead of getting it afresh.
    return Judge(ProbeXDisplay(display, Clock::now() + limit), Session::X11, limit);
}

}  // namespace graphics

// SPDX-License-Identifier: MIT
#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// A slow CI machine may take a while to start a server, but not this long.
constexpr auto StartLimit = std::chrono::seconds(20);
constexpr int Attempts = 5;

int Remaining(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0)) + 1;
}

}  // namespace

bool SocketAccepts(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

Xvfb::Xvfb(int width, int height, int depth, XServerStart how) : how_(std::move(how)) {
    std::string screen = std::to_string(width) + "x" + std::to_string(height);
    if (how_.xephyr_host.empty()) screen += "x" + std::to_string(depth);
    if (how_.xorg_dummy) dir_ = std::make_unique<ScratchDir>("xorg_dummy");
    const auto deadline = Clock::now() + StartLimit;
    // Another server starting at the same time can take the number this one
    // chose before it binds its socket; it then ends, and a new try picks
    // the next free number.
    for (int attempt = 1; attempt <= Attempts && Clock::now() < deadline; ++attempt) {
        const std::string why = TryStart(screen, deadline);
        if (why.empty()) return;
        error_ = why + " (try " + std::to_string(attempt) + ")";
    }
}

std::string Xvfb::TryStart(const std::string& screen, Clock::time_point deadline) {
    // The server writes its display number to this pipe once it listens.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    ProcessRequest request;
    if (how_.xorg_dummy) {
        request = XorgRequest(screen, ready[1]);
        if (request.argv.empty()) {
            close(ready[0]);
            close(ready[1]);
            return "cannot write Xorg's configuration";
        }
    } else if (how_.xephyr_host.empty()) {
        request.argv = {"Xvfb",      "-displayfd", std::to_string(ready[1]),
                        "-screen",   "0",          screen,
                        "-nolisten", "tcp",        "-noreset"};
        request.env = EnvironmentWith({}, {"DISPLAY", "WAYLAND_DISPLAY"});
    } else {
        request.argv = {"Xephyr",  "-displayfd", std::to_string(ready[1]),
                        "-screen", screen,       "-nolisten",
                        "tcp",     "-noreset"};
        request.env = EnvironmentWith({{"DISPLAY", how_.xephyr_host}}, {"WAYLAND_DISPLAY"});
    }
    request.argv.insert(request.argv.end(), how_.arguments.begin(), how_.arguments.end());
    request.inherit_fds = {ready[1]};
    request.stdin_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    server_ = std::make_unique<Child>(request);
    close(request.stdin_fd);
    close(ready[1]);
    if (!server_->started()) {
        close(ready[0]);
        std::string why = server_->error();
        server_.reset();
        return why;
    }

    std::string digits;
    bool line_done = false;
    while (!line_done) {
        pollfd fd{ready[0], POLLIN, 0};
        const int n = poll(&fd, 1, Remaining(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char c;
        const ssize_t got = read(ready[0], &c, 1);
        if (got <= 0) break;  // the server ended before it was ready
        if (c == '\n') {
            line_done = true;
        } else {
            digits += c;
        }
    }
    close(ready[0]);
    if (!line_done || digits.empty()) return request.argv[0] + " did not start: " + Halt();
    // -displayfd answers once the server listens; make sure that it is this
    // server that answers, and that it stays up.
    const auto listening = [&] {
        return SocketAccepts("/tmp/.X11-unix/X" + digits) && server_->Running();
    };
    if (!AwaitReady(*server_, deadline, listening)) {
        return "Xvfb :" + digits + " does not accept connections: " + Halt();
    }
    number_ = std::stoi(digits);
    display_ = ":" + digits;
    return {};
}

ProcessRequest Xvfb::XorgRequest(const std::string& screen, int ready_fd) {
    ProcessRequest request;
    const std::string size = screen.substr(0, screen.rfind('x'));
    const std::string depth = screen.substr(screen.rfind('x') + 1);
    const std::string width = size.substr(0, size.find('x'));
    const std::string height = size.substr(size.find('x') + 1);
    // Any timing will do for the dummy card, the mode only sets the size, but
    // a mode whose blanking is empty is dropped.
    const auto timing = [](const std::string& pixels, std::initializer_list<int> past) {
        std::string numbers;
        for (const int p : past) {
            numbers += (numbers.empty() ? "" : " ") + std::to_string(std::stoi(pixels) + p);
        }
        return numbers;
    };
    const std::string config =
        "Section \"ServerFlags\"\n"
        "    Option \"AutoAddDevices\" \"false\"\n"
        "    Option \"AutoAddGPU\" \"false\"\n"
        "    Option \"DontVTSwitch\" \"true\"\n"
        "EndSection\n"
        "Section \"Device\"\n"
        "    Identifier \"card\"\n"
        "    Driver \"dummy\"\n"
        "    VideoRam 262144\n"
        "EndSection\n"
        "Section \"Monitor\"\n"
        "    Identifier \"monitor\"\n"
        "    HorizSync 5.0 - 1000.0\n"
        "    VertRefresh 5.0 - 200.0\n"
        "    Modeline \"" +
        size + "\" 100.0 " + timing(width, {0, 10, 20, 30}) + " " + timing(height, {0, 1, 2, 3}) +
        "\n"
        "EndSection\n"
        "Section \"Screen\"\n"
        "    Identifier \"screen\"\n"
        "    Device \"card\"\n"
        "    Monitor \"monitor\"\n"
        "    DefaultDepth " +
        depth +
        "\n"
        "    SubSection \"Display\"\n"
        "        Depth " +
        depth +
        "\n"
        "        Virtual " +
        width + " " + height +
        "\n"
        "        Modes \"" +
        size +
        "\"\n"
        "    EndSubSection\n"
        "EndSection\n";
    const std::string config_path = (*dir_ / "xorg.conf").string();
    const int fd = open(config_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return request;
    const bool written =
        write(fd, config.data(), config.size()) == static_cast<ssize_t>(config.size());
    close(fd);
    if (!written) return request;
    // Shares the terminal it was started from rather than taking a virtual
    // terminal of its own, and never switches terminals.
    request.argv = {"Xorg",
                    "-displayfd",
                    std::to_string(ready_fd),
                    "-config",
                    config_path,
                    "-configdir",
                    dir_->path().string(),
                    "-logfile",
                    (*dir_ / "xorg.log").string(),
                    "-nolisten",
                    "tcp",
                    "-noreset",
                    "-novtswitch",
                    "-sharevts",
                    "-keeptty"};
    request.env = EnvironmentWith({}, {"DISPLAY", "WAYLAND_DISPLAY"});
    return request;
}

Xvfb::~Xvfb() { Stop(); }

pid_t Xvfb::pid() const { return server_ ? server_->pid() : -1; }

void Xvfb::Stop() { Halt(); }

std::string Xvfb::Halt() {
    if (!server_) return {};
    // SIGTERM lets it remove its lock file and socket; SIGKILL if it lingers.
    server_->Signal(SIGTERM);
    const ProcessResult r = server_->Wait(std::chrono::seconds(5));
    server_.reset();
    number_ = -1;
    return r.err;
}

// SPDX-License-Identifier: MIT
#include "tests/support/sway.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto StartLimit = std::chrono::seconds(20);
constexpr const char* User = "morph-test";

// Walks the entries of PATH as a shell does and stops at the first one that holds an executable
// `name`. An empty entry gives the bare name, so it is looked up in the working directory.
bool InPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// The test's user, made when missing (another test may be making it at the
// same moment: only whether it exists afterwards counts).
const passwd* TestUser(std::string& error) {
    ProcessRequest add;
    add.argv = {"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", User};
    add.env = EnvironmentWith({});
    std::string said;
    // useradd fails while another holds the password file's lock.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Looked up before and after each useradd, so a user made by a parallel test ends the loop
        // too. The 50 rounds sleep 10 seconds in all, on top of what useradd takes, and `said`
        // keeps the last round's message. The result points to getpwnam's static storage: copy
        // from it before the next lookup.
        if (const passwd* user = getpwnam(User)) return user;
        said = RunProcess(add, "", std::chrono::seconds(30)).err;
        if (const passwd* user = getpwnam(User)) return user;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    error = "cannot make the user " + std::string(User) + ": " + said;
    return nullptr;
}

}  // namespace

// Each early return leaves socket_ empty and error_ set, so started() is false and error() says
// why. installed_ turns false for missing programs alone, which lets a test skip in that case and
// fail in the others.
Sway::Sway(int width, int height, const std::string& scale, const std::string& x_display) {
    if (!InPath("sway") || !InPath("grim")) {
        installed_ = false;
        error_ = "sway or grim is not in PATH";
        return;
    }
    if (runtime_dir_.path().empty()) {
        error_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    // Without root, switch_user_ stays false: AsUser then hands requests back unchanged and Share
    // has nothing to do.
    if (geteuid() == 0) {
        const passwd* user = TestUser(error_);
        if (user == nullptr) return;
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
        switch_user_ = true;
    }
    const fs::path config = runtime_dir_ / "config";
    // The temporary stream closes at the end of the statement, so the file is complete before sway
    // reads it. Sway(1920, 1080, "1.5") writes "output HEADLESS-1 mode 1920x1080 scale 1.5".
    std::ofstream(config) << "xwayland disable\n"
                          << "output " << (x_display.empty() ? "HEADLESS-1" : "X11-1") << " mode "
                          << width << "x" << height << " scale " << scale << "\n";
    // After the config is written and before sway starts: Share changes the owner of what exists
    // now, and sway must be able to read the config and make its socket in this directory.
    if (!Share(runtime_dir_.path().string(), error_)) return;
    ProcessRequest request;
    request.argv = {"sway", "--config", config.string()};
    // The outer session's display variables go, so that sway cannot pick up a display by chance;
    // DISPLAY comes back below for the nested case. HOME is a directory the unprivileged user
    // owns.
    request.env = EnvironmentWith({{"XDG_RUNTIME_DIR", runtime_dir_.path().string()},
                                   {"HOME", runtime_dir_.path().string()},
                                   {"WLR_BACKENDS", x_display.empty() ? "headless" : "x11"},
                                   {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                   {"WLR_RENDERER", "pixman"}},
                                  {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK"});
    if (!x_display.empty()) request.env.push_back("DISPLAY=" + x_display);
    // The child has its own copy of the descriptor once started, so ours is closed right after.
    request.stdin_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    server_ = std::make_unique<Child>(AsUser(request));
    close(request.stdin_fd);
    if (!server_->started()) {
        error_ = server_->error();
        return;
    }
    // sway names its socket itself: the first wayland-N free in its directory.
    const auto named = [&] {
        for (int n = 0; n < 10 && socket_.empty(); ++n) {
            const std::string path = (runtime_dir_ / ("wayland-" + std::to_string(n))).string();
            if (SocketAccepts(path)) socket_ = path;
        }
        return !socket_.empty();
    };
    if (!AwaitReady(*server_, Clock::now() + StartLimit, named)) {
        error_ = "sway did not start: " + server_->Wait(std::chrono::seconds(0)).err;
    }
}

// Runs before the members are destroyed, so sway shuts down while its runtime directory object
// still exists.
Sway::~Sway() {
    if (server_) {
        server_->Signal(SIGTERM);
        server_->Wait(std::chrono::seconds(5));
    }
}

ProcessRequest Sway::AsUser(ProcessRequest request) const {
    if (!switch_user_) return request;
    // With uid and gid 998, "grim -" becomes "setpriv --reuid=998 --regid=998 --clear-groups --
    // grim -". The "--" keeps setpriv from reading the command's options as its own. setpriv execs
    // the command, so a signal to the child reaches the command itself.
    std::vector<std::string> argv = {"setpriv", "--reuid=" + std::to_string(uid_),
                                     "--regid=" + std::to_string(gid_), "--clear-groups", "--"};
    argv.insert(argv.end(), request.argv.begin(), request.argv.end());
    request.argv = std::move(argv);
    return request;
}

std::vector<std::string> Sway::ClientEnvironment() const {
    return EnvironmentWith(
        {{"WAYLAND_DISPLAY", socket_}, {"XDG_RUNTIME_DIR", runtime_dir_.path().string()}},
        {"DISPLAY", "WAYLAND_SOCKET"});
}

ProcessRequest Sway::AsClient(ProcessRequest request) const {
    std::vector<std::string> env;
    for (const std::string& e : request.env) {
        // rfind(prefix, 0) tests for a prefix. "WAYLAND_" has no "=", so it drops WAYLAND_DISPLAY,
        // WAYLAND_SOCKET and the rest of that family, while the other two match one exact name.
        if (e.rfind("WAYLAND_", 0) != 0 && e.rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
            e.rfind("DISPLAY=", 0) != 0) {
            env.push_back(e);
        }
    }
    env.push_back("WAYLAND_DISPLAY=" + socket_);
    env.push_back("XDG_RUNTIME_DIR=" + runtime_dir_.path().string());
    request.env = std::move(env);
    return AsUser(std::move(request));
}

bool Sway::Share(const std::string& dir, std::string& error) const {
    if (!switch_user_) return true;
    std::vector<fs::path> paths = {dir};
    std::error_code failed;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir, failed)) {
        paths.push_back(e.path());
    }
    for (const fs::path& path : paths) {
        if (chown(path.c_str(), uid_, gid_) != 0) {
            error = "chown " + path.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    // A listing error is reported after the paths that were collected, `dir` among them, have
    // changed owner.
    if (failed) error = "cannot list " + dir + ": " + failed.message();
    return !failed;
}

bool Sway::Capture(ScreenImage& image, std::string& error) const {
    ProcessRequest request;
    request.argv = {"grim", "-t", "ppm", "-"};
    request.env = EnvironmentWith({});
    const ProcessResult r = RunProcess(AsClient(request), "", std::chrono::seconds(20));
    if (!r.exited || r.code != 0) {
        error = "grim failed: " + r.err;
        return false;
    }
    // P6, width, height, 255, then the pixels as RGB bytes.
    std::istringstream in(r.out);
    std::string magic;
    int width = 0;
    int height = 0;
    int max = 0;
    in >> magic >> width >> height >> max;
    // Takes the one whitespace byte that ends the header. Reading with >> here would also skip
    // pixel bytes that look like whitespace.
    in.get();
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const auto start = static_cast<std::size_t>(in.tellg());
    // For 1920x1080 the header "P6\n1920 1080\n255\n" is 17 bytes, so the output must hold at
    // least 17 + 3 * 2073600 = 6220817 bytes. `count` is used for the image only once both sides
    // are known to be positive.
    if (magic != "P6" || max != 255 || width <= 0 || height <= 0 ||
        r.out.size() < start + 3 * count) {
        error = "grim wrote no picture of the output";
        return false;
    }
    image.width = width;
    image.height = height;
    image.pixels.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto byte = [&](std::size_t k) {
            // Through unsigned char first: where char is signed, 0xFF would widen to 0xFFFFFFFF
            // and spoil the other channels.
            return static_cast<std::uint32_t>(static_cast<unsigned char>(r.out[start + 3 * i + k]));
        };
        image.pixels[i] = byte(0) << 16 | byte(1) << 8 | byte(2);
    }
    return true;
}

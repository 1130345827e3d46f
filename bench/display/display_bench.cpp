// SPDX-License-Identifier: MIT
// morph against the floor program on private X servers (and a Wayland
// compositor nested in one), run side by side and interleaved, with the
// medians printed as one markdown table: figure, morph, floor, ratio,
// target, met. Only ratios from the same run mean anything on a shared
// machine; nothing here fails on a figure, only when a run does not work.
//
//   display_bench [--reps N] [--small-only] [--idle-seconds S] [--input-mb M]
//                 [--morph PATH] [--floor PATH]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/display/damage_probe.h"
#include "figure/frames.h"
#include "graphics/driver_file.h"
#include "graphics/graph.h"
#include "graphics/testing.h"
#include "tests/support/process.h"
#include "tests/support/weston.h"
#include "tests/support/xvfb.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr double Missing = NAN;
constexpr auto FrameLimit = seconds(10);
// A human pause between frames: each line end finds the program waiting,
// not still busy with the frame before.
constexpr auto Pause = milliseconds(30);

double Ms(BenchClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "display_bench: %s\n", why.c_str());
    std::exit(1);
}

void Note(const std::string& what) { std::fprintf(stderr, "display_bench: %s\n", what.c_str()); }

// ---------------------------------------------------------------------------
// The expected pixels: morph's frames drawn in memory, where they land on a
// screen of a given size, and which pixels tell that frame k has arrived.

struct Frames {
    graphics::DriverInfo info{};
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint8_t>> screens;  // frames 1 .. FrameCount, index 0 .. 6
};

Frames DrawFrames(const std::string& dir) {
    Frames f;
    if (graphics::LoadDriverFile(dir.c_str(), "VGA", f.info) != 0)
        Die("cannot read " + dir + "/VGA.BGI");
    const graphics::DriverMode& mode = f.info.modes[f.info.mode_count - 1];
    f.width = mode.width;
    f.height = mode.height;
    InitGraphInMemory(mode.width, mode.height, mode.aspect);
    for (int k = 1; k <= FrameCount; ++k) {
        RenderFrame(k);
        const ScreenView s = ViewScreen();
        f.screens.emplace_back(s.pixels, s.pixels + static_cast<std::size_t>(s.width) * s.height);
    }
    CloseGraph();
    return f;
}

std::uint32_t Rgb(const Frames& f, std::uint8_t index) {
    const graphics::Rgb c = f.info.palette[index];
    return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

// For each frame: the first and last pixel (in row order) that it lights
// and the one before does not, and the first and last that it darkens. The
// centre of each scaled pixel on a screen_w x screen_h display.
std::vector<std::vector<PixelCheck>> FrameChecks(const Frames& f, int screen_w, int screen_h) {
    const int scale = std::max(1, std::min(screen_w / f.width, screen_h / f.height));
    const int left = (screen_w - f.width * scale) / 2;
    const int top = (screen_h - f.height * scale) / 2;
    std::vector<std::vector<PixelCheck>> all;
    for (int k = 0; k < FrameCount; ++k) {
        std::vector<int> lit;
        std::vector<int> dark;
        for (int i = 0; i < f.width * f.height; ++i) {
            const std::uint8_t now = f.screens[k][i];
            const std::uint8_t before = k == 0 ? 0 : f.screens[k - 1][i];
            if (now != 0 && before == 0) lit.push_back(i);
            if (k > 0 && now == 0 && before != 0) dark.push_back(i);
        }
        std::vector<PixelCheck> checks;
        for (const std::vector<int>* set : {&lit, &dark}) {
            if (set->empty()) continue;
            for (const int i : {set->front(), set->back()}) {
                checks.push_back({left + (i % f.width) * scale + scale / 2,
                                  top + (i / f.width) * scale + scale / 2,
                                  Rgb(f, f.screens[k][i])});
            }
        }
        if (lit.empty()) Die("frame " + std::to_string(k + 1) + " lights no new pixel");
        all.push_back(checks);
    }
    return all;
}

// ---------------------------------------------------------------------------
// Running a program: our own fork and exec, so that the end comes through
// wait4 with the child's resource usage.

struct Run {
    pid_t pid = -1;
    int pidfd = -1;
    int input = -1;   // write end of its standard input pipe, or -1
    int errors = -1;  // memfd holding its standard error
    BenchClock::time_point start;
};

struct Ended {
    bool ok = false;
    BenchClock::time_point at;
    long max_rss_kb = 0;
    std::string err;
};

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    p.reserve(strings.size() + 1);
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Starts argv in `cwd` with `env`. With `prefill`, standard input is a pipe
// already holding those bytes and closed; otherwise a pipe the caller writes.
// `body`, when given, is run in the child in place of exec.
Run Start(std::vector<std::string> argv, std::vector<std::string> env, const std::string& cwd,
          const std::optional<std::string>& prefill, const std::function<void()>& body = {}) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) Die("pipe");
    Run r;
    if (prefill) {
        if (write(in[1], prefill->data(), prefill->size()) !=
            static_cast<ssize_t>(prefill->size())) {
            Die("prefilling the input pipe");
        }
        close(in[1]);
    } else {
        r.input = in[1];
    }
    r.errors = memfd_create("stderr", MFD_CLOEXEC);
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    r.start = BenchClock::now();
    r.pid = fork();
    if (r.pid < 0) Die("fork");
    if (r.pid == 0) {
        dup2(in[0], 0);
        if (r.input >= 0) close(r.input);  // a body that does not exec must not hold it open
        const int null =
            open("/dev/null", O_WRONLY | O_CLOEXEC);  // the program gets no extra descriptor
        dup2(null, 1);
        dup2(r.errors, 2);
        signal(SIGPIPE, SIG_DFL);
        if (body) {
            body();
            _exit(0);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    r.pidfd = static_cast<int>(syscall(SYS_pidfd_open, r.pid, 0));
    return r;
}

bool Feed(Run& r, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(r.input, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

Ended Finish(Run& r, BenchClock::duration limit) {
    Ended e;
    pollfd fd{r.pidfd, POLLIN, 0};
    const int ready =
        poll(&fd, 1, static_cast<int>(std::chrono::duration_cast<milliseconds>(limit).count()));
    if (ready <= 0) kill(r.pid, SIGKILL);
    int status = 0;
    rusage usage{};
    while (wait4(r.pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    e.at = BenchClock::now();
    e.ok = ready > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    e.max_rss_kb = usage.ru_maxrss;
    if (r.input >= 0) close(r.input);
    close(r.pidfd);
    const off_t size = lseek(r.errors, 0, SEEK_END);
    e.err.resize(static_cast<std::size_t>(std::max<off_t>(size, 0)));
    if (size > 0) pread(r.errors, e.err.data(), e.err.size(), 0);
    close(r.errors);
    if (!e.ok) {
        Note("a run " + std::string(ready > 0 ? "failed" : "timed out") + " (status " +
             std::to_string(status) + "): " + e.err);
    }
    return e;
}

// ---------------------------------------------------------------------------
// The measurements of one program in one setting.

struct Program {
    std::string name;
    std::string path;
};

struct Stepped {
    double to_frame1 = Missing;
    std::vector<double> line_to_pixels;  // frames 2 .. 7
    double last_to_exit = Missing;
    long long idle_ticks = -1;
    long long idle_wakeups = -1;  // context switches of all its threads
};

// Steps through the frames with the probe watching: start to frame 1, each
// line end to its frame's pixels, the 7th line end to the exit; and, when
// idle > 0, the CPU ticks spent waiting that long on frame 1.
Stepped Step(const Program& p, const std::vector<std::string>& env, const std::string& cwd,
             DamageProbe& probe, const std::vector<std::vector<PixelCheck>>& checks, seconds idle) {
    Stepped s;
    Run r = Start({p.path}, env, cwd, std::nullopt);
    BenchClock::time_point shown;
    if (!probe.WaitFor(checks[0], BenchClock::now() + FrameLimit, shown)) {
        Note(p.name + ": frame 1 never reached the X server");
        Finish(r, milliseconds(0));
        return s;
    }
    s.to_frame1 = Ms(shown - r.start);
    if (idle.count() > 0) {
        // From the moment a person could press Enter, as for the steps.
        std::this_thread::sleep_for(Pause);
        const long long before = CpuTicks(r.pid);
        const long long woken = ContextSwitches(r.pid);
        std::this_thread::sleep_for(idle);
        s.idle_ticks = CpuTicks(r.pid) - before;
        s.idle_wakeups = ContextSwitches(r.pid) - woken;
    }
    for (int k = 1; k < FrameCount; ++k) {
        std::this_thread::sleep_for(Pause);
        const BenchClock::time_point sent = BenchClock::now();
        if (!Feed(r, "\n") || !probe.WaitFor(checks[k], sent + FrameLimit, shown)) {
            Note(p.name + ": frame " + std::to_string(k + 1) + " never reached the X server");
            Finish(r, milliseconds(0));
            s.line_to_pixels.clear();
            return s;
        }
        s.line_to_pixels.push_back(Ms(shown - sent));
    }
    std::this_thread::sleep_for(Pause);
    const BenchClock::time_point sent = BenchClock::now();
    Feed(r, "\n");
    const Ended e = Finish(r, FrameLimit);
    if (e.ok) s.last_to_exit = Ms(e.at - sent);
    return s;
}

struct Whole {
    double wall = Missing;
    double rss_mb = Missing;
    std::size_t err_bytes = 0;
};

// The whole run with all seven line ends already waiting on standard input.
Whole RunWhole(const Program& p, const std::vector<std::string>& env, const std::string& cwd) {
    Whole w;
    Run r = Start({p.path}, env, cwd, std::string(FrameCount, '\n'));
    const Ended e = Finish(r, FrameLimit);
    if (!e.ok) return w;
    w.wall = Ms(e.at - r.start);
    w.rss_mb = static_cast<double>(e.max_rss_kb) / 1024.0;
    w.err_bytes = e.err.size();
    return w;
}

double Median(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    if (v.empty()) return Missing;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---------------------------------------------------------------------------
// The table.

enum class Target { Ratio, PlusMb, Zero, None };

struct Row {
    std::string figure;
    double morph;
    double floor;
    std::string unit;  // "ms", "MB", "ticks", "bytes"
    Target kind;
    double limit;
};

std::string Number(double v, const std::string& unit) {
    if (std::isnan(v)) return "n/a";
    char b[64];
    if (unit.empty()) {
        std::snprintf(b, sizeof b, "%.0f", v);
    } else if (unit == "ticks" || unit == "bytes") {
        std::snprintf(b, sizeof b, "%.0f %s", v, unit.c_str());
    } else if ((unit == "ms" || unit == "s") && v < 10) {
        std::snprintf(b, sizeof b, "%.2f %s", v, unit.c_str());
    } else {
        std::snprintf(b, sizeof b, "%.1f %s", v, unit.c_str());
    }
    return b;
}

void PrintTable(const std::vector<Row>& rows) {
    std::printf("| figure | morph | floor | ratio | target | met |\n");
    std::printf("|---|---:|---:|---:|---|---|\n");
    for (const Row& r : rows) {
        const double ratio = r.morph / r.floor;
        char ratio_text[32] = "n/a";
        if (!std::isnan(ratio) && std::isfinite(ratio))
            std::snprintf(ratio_text, sizeof ratio_text, "%.2f ×", ratio);
        std::string target;
        std::string met = "n/a";
        const bool known = !std::isnan(r.morph) && !std::isnan(r.floor);
        char b[64];
        switch (r.kind) {
            case Target::Ratio:
                std::snprintf(b, sizeof b, "≤ %.2f ×", r.limit);
                target = b;
                if (known && std::isfinite(ratio)) met = ratio <= r.limit ? "yes" : "no";
                break;
            case Target::PlusMb:
                std::snprintf(b, sizeof b, "≤ floor + %.1f MB", r.limit);
                target = b;
                if (known) met = r.morph <= r.floor + r.limit ? "yes" : "no";
                break;
            case Target::Zero:
                target = "0";
                if (!std::isnan(r.morph)) met = r.morph == 0 ? "yes" : "no";
                break;
            case Target::None:
                target = "none";
                met = "—";
                break;
        }
        std::printf("| %s | %s | %s | %s | %s | %s |\n", r.figure.c_str(),
                    Number(r.morph, r.unit).c_str(), Number(r.floor, r.unit).c_str(), ratio_text,
                    target.c_str(), met.c_str());
    }
}

// ---------------------------------------------------------------------------
// The settings.

struct Options {
    int reps = 5;
    bool small_only = false;
    int idle_seconds = 5;
    int input_mb = 20;
    Program morph{"morph", MORPH_PATH};
    Program floor{"floor", FLOOR_PATH};
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--small-only") {
            o.small_only = true;
        } else if (a == "--reps" && has_value) {
            o.reps = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--idle-seconds" && has_value) {
            o.idle_seconds = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--input-mb" && has_value) {
            o.input_mb = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--morph" && has_value) {
            o.morph.path = argv[++i];
        } else if (a == "--floor" && has_value) {
            o.floor.path = argv[++i];
        } else {
            const bool help = a == "--help" || a == "-h";
            std::fprintf(help ? stdout : stderr,
                         "usage: display_bench [--reps N] [--small-only] [--idle-seconds S] "
                         "[--input-mb M] [--morph PATH] [--floor PATH]\n");
            std::exit(help ? 0 : 2);
        }
    }
    return o;
}

// A window manager on the display, as on any desktop: Debian's openbox.
class WindowManager {
public:
    WindowManager(const std::string& display, DamageProbe& probe) {
        ProcessRequest request;
        request.argv = {"openbox", "--sm-disable"};
        request.env =
            EnvironmentWith({{"DISPLAY", display}}, {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"});
        request.stdin_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        child_ = std::make_unique<Child>(request);
        close(request.stdin_fd);
        if (!child_->started()) Die("cannot start openbox: " + child_->error());
        const auto deadline = BenchClock::now() + seconds(10);
        while (!probe.WindowManagerRunning()) {
            if (BenchClock::now() > deadline || !child_->Running()) Die("openbox did not start");
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
    ~WindowManager() {
        child_->Signal(SIGTERM);
        child_->Wait(seconds(5));
    }

private:
    std::unique_ptr<Child> child_;
};

struct Setting {
    int width;
    int height;
    bool wm;
    std::string Label() const {
        return std::to_string(width) + "×" + std::to_string(height) +
               (wm ? ", openbox" : ", no WM");
    }
};

struct Results {
    std::vector<double> to_frame1[2], steps[2], last_to_exit[2], wall[2], rss[2];
    long long idle_ticks[2] = {-1, -1};
    long long idle_wakeups[2] = {-1, -1};
    std::size_t err_bytes[2] = {0, 0};
};

// morph is program 0, the floor program 1; the order alternates each round.
Results Measure(const Options& o, const Setting& s, const Frames& frames, const std::string& cwd) {
    Note("measuring at " + s.Label());
    Xvfb x(s.width, s.height);
    if (!x.started()) Die(x.error());
    DamageProbe probe(x.display());
    if (!probe.ok()) Die(probe.error());
    std::unique_ptr<WindowManager> wm;
    if (s.wm) wm = std::make_unique<WindowManager>(x.display(), probe);
    const auto env =
        EnvironmentWith({{"DISPLAY", x.display()}}, {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"});
    const auto checks = FrameChecks(frames, probe.width(), probe.height());
    const Program* programs[2] = {&o.morph, &o.floor};
    Results res;
    for (int rep = 0; rep < o.reps; ++rep) {
        for (int j = 0; j < 2; ++j) {
            const int i = rep % 2 == 0 ? j : 1 - j;
            const bool idle = rep == 0 && s.wm && s.width == 640;
            const Stepped st =
                Step(*programs[i], env, cwd, probe, checks, seconds(idle ? o.idle_seconds : 0));
            res.to_frame1[i].push_back(st.to_frame1);
            res.steps[i].insert(res.steps[i].end(), st.line_to_pixels.begin(),
                                st.line_to_pixels.end());
            res.last_to_exit[i].push_back(st.last_to_exit);
            if (idle) {
                res.idle_ticks[i] = st.idle_ticks;
                res.idle_wakeups[i] = st.idle_wakeups;
            }
            const Whole w = RunWhole(*programs[i], env, cwd);
            res.wall[i].push_back(w.wall);
            res.rss[i].push_back(w.rss_mb);
            res.err_bytes[i] += w.err_bytes;
        }
    }
    return res;
}

// Milliseconds to take `mb` megabytes without a line end: morph from the moment
// frame 1 shows until frame 2 does after the bytes and then one LF; the read
// loop until it has read them all, 128 bytes a read, to the end.
void InputWithoutLineEnd(const Options& o, const Frames& frames, const std::string& cwd,
                         double& morph, double& loop) {
    Note("measuring input without a line end (" + std::to_string(o.input_mb) + " MB)");
    Xvfb x(640, 480);
    if (!x.started()) Die(x.error());
    DamageProbe probe(x.display());
    if (!probe.ok()) Die(probe.error());
    WindowManager wm(x.display(), probe);
    const auto env =
        EnvironmentWith({{"DISPLAY", x.display()}}, {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"});
    const auto checks = FrameChecks(frames, probe.width(), probe.height());
    const std::string block(std::size_t{64} * 1024, 'a');
    const int blocks = o.input_mb * 16;
    const auto limit = seconds(600);

    morph = Missing;
    Run r = Start({o.morph.path}, env, cwd, std::nullopt);
    BenchClock::time_point shown;
    if (probe.WaitFor(checks[0], BenchClock::now() + FrameLimit, shown)) {
        const BenchClock::time_point t0 = BenchClock::now();
        bool fed = true;
        for (int b = 0; b < blocks && fed; ++b) fed = Feed(r, block);
        if (fed && Feed(r, "\n") && probe.WaitFor(checks[1], BenchClock::now() + limit, shown)) {
            morph = Ms(shown - t0);
        }
        Feed(r, std::string(FrameCount, '\n'));
    } else {
        Note("morph: frame 1 never reached the X server");
    }
    Finish(r, FrameLimit);

    Run l = Start({"read-loop"}, env, cwd, std::nullopt, [] {
        char buffer[128];
        while (read(0, buffer, sizeof buffer) > 0) {}
    });
    std::this_thread::sleep_for(Pause);
    const BenchClock::time_point t0 = BenchClock::now();
    for (int b = 0; b < blocks; ++b) Feed(l, block);
    close(l.input);
    l.input = -1;
    const Ended e = Finish(l, limit);
    loop = e.ok ? Ms(e.at - t0) : Missing;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    // morph reads its driver file from the directory it runs in; the floor too.
    const std::string cwd = std::filesystem::path(o.morph.path).parent_path().string();
    const Frames frames = DrawFrames(cwd);

    std::vector<Setting> settings = {{640, 480, true}, {640, 480, false}};
    if (!o.small_only) {
        settings.push_back({3840, 2160, true});
        settings.push_back({3840, 2160, false});
    }
    std::vector<Row> rows;
    std::vector<Row> later;
    std::size_t x_err[2] = {0, 0};
    for (const Setting& s : settings) {
        const Results r = Measure(o, s, frames, cwd);
        const std::string at = " (" + s.Label() + ")";
        auto row = [&](const std::string& figure, const std::vector<double>* v,
                       const std::string& unit, Target kind, double limit) {
            rows.push_back({figure + at, Median(v[0]), Median(v[1]), unit, kind, limit});
        };
        x_err[0] += r.err_bytes[0];
        x_err[1] += r.err_bytes[1];
        if (!s.wm) {
            row("whole run, wall", r.wall, "ms", Target::Ratio, 1.00);
            continue;
        }
        row("whole run, wall", r.wall, "ms", Target::Ratio, 1.05);
        row("start to frame 1 on the X server", r.to_frame1, "ms", Target::Ratio, 1.10);
        row("7th line end to process exit", r.last_to_exit, "ms", Target::Ratio, 1.10);
        row("line end to pixels, frames 2–7 (median)", r.steps, "ms", Target::Ratio,
            s.width == 640 ? 1.0 : 0.15);
        row("peak resident memory", r.rss, "MB", Target::PlusMb, 0.5);
        if (r.idle_ticks[0] >= 0 || r.idle_ticks[1] >= 0) {
            later.push_back(
                {"CPU ticks while waiting " + std::to_string(o.idle_seconds) + " s" + at,
                 static_cast<double>(r.idle_ticks[0]), static_cast<double>(r.idle_ticks[1]),
                 "ticks", Target::Zero, 0});
            later.push_back({"wake-ups while waiting " + std::to_string(o.idle_seconds) + " s" + at,
                             static_cast<double>(r.idle_wakeups[0]),
                             static_cast<double>(r.idle_wakeups[1]), "", Target::None, 0});
        }
    }
    rows.insert(rows.end(), later.begin(), later.end());
    rows.push_back({"standard error, all X11 runs", static_cast<double>(x_err[0]),
                    static_cast<double>(x_err[1]), "bytes", Target::Zero, 0});

    {
        Note("measuring on Wayland (weston nested in Xvfb 640×480)");
        Xvfb x(640, 480);
        if (!x.started()) Die(x.error());
        Weston w(x, 640, 480);
        if (!w.started()) Die(w.error());
        const auto env = w.ClientEnvironment();
        std::vector<double> wall[2], rss[2];
        std::size_t err[2] = {0, 0};
        const Program* programs[2] = {&o.morph, &o.floor};
        for (int rep = 0; rep < o.reps; ++rep) {
            for (int j = 0; j < 2; ++j) {
                const int i = rep % 2 == 0 ? j : 1 - j;
                const Whole r = RunWhole(*programs[i], env, cwd);
                wall[i].push_back(r.wall);
                rss[i].push_back(r.rss_mb);
                err[i] += r.err_bytes;
            }
        }
        rows.push_back({"whole run, wall (Wayland, weston)", Median(wall[0]), Median(wall[1]), "ms",
                        Target::None, 0});
        rows.push_back({"peak resident memory (Wayland, weston)", Median(rss[0]), Median(rss[1]),
                        "MB", Target::PlusMb, 0.5});
        rows.push_back({"standard error, all Wayland runs", static_cast<double>(err[0]),
                        static_cast<double>(err[1]), "bytes", Target::Zero, 0});
    }

    double morph_ms = Missing;
    double loop_ms = Missing;
    InputWithoutLineEnd(o, frames, cwd, morph_ms, loop_ms);
    rows.push_back(
        {std::to_string(o.input_mb) + " MB without a line end (floor: 128-byte read loop)",
         morph_ms, loop_ms, "ms", Target::Ratio, 3.0});

    std::fflush(stderr);
    PrintTable(rows);
    for (const Row& r : rows) {
        if (std::isnan(r.morph) || std::isnan(r.floor)) return 1;  // a run did not work
    }
    return 0;
}

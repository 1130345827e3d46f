// SPDX-License-Identifier: MIT
#include "bench/display/run.h"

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
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "figure/frames.h"
#include "graphics/driver_file.h"
#include "graphics/graph.h"
#include "graphics/testing.h"
#include "tests/support/process.h"

using std::chrono::milliseconds;

namespace {

// A human pause between frames: each line end finds the program waiting,
// not still busy with the frame before.
constexpr auto Pause = milliseconds(30);

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    p.reserve(strings.size() + 1);
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

double Ms(BenchClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Die(const std::string& why) {
    std::fprintf(stderr, "display_bench: %s\n", why.c_str());
    std::exit(1);
}

void Note(const std::string& what) { std::fprintf(stderr, "display_bench: %s\n", what.c_str()); }

double Median(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    if (v.empty()) return Missing;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Frames DrawFrames(const std::string& dir) {
    static graphics::DriverInfo info;
    if (graphics::LoadDriverFile(dir.c_str(), "VGA", info) != 0)
        Die("cannot read " + dir + "/VGA.BGI");
    Frames f;
    const graphics::DriverMode& mode = info.modes[info.mode_count - 1];
    f.width = mode.width;
    f.height = mode.height;
    for (int i = 0; i < 256; ++i) {
        const graphics::Rgb c = info.palette[i];
        f.rgb[i] = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    }
    InitGraphInMemory(mode.width, mode.height, mode.aspect);
    for (int k = 1; k <= FrameCount; ++k) {
        RenderFrame(k);
        const ScreenView s = ViewScreen();
        f.screens.emplace_back(s.pixels, s.pixels + static_cast<std::size_t>(s.width) * s.height);
    }
    CloseGraph();
    return f;
}

Checks FrameChecks(const Frames& f, int screen_w, int screen_h) {
    const int scale = std::max(1, std::min(screen_w / f.width, screen_h / f.height));
    const int left = (screen_w - f.width * scale) / 2;
    const int top = (screen_h - f.height * scale) / 2;
    Checks all;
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
                                  top + (i / f.width) * scale + scale / 2, f.rgb[f.screens[k][i]]});
            }
        }
        if (lit.empty()) Die("frame " + std::to_string(k + 1) + " lights no new pixel");
        all.push_back(checks);
    }
    return all;
}

Run Start(const std::vector<std::string>& argv, const Place& place,
          const std::optional<std::string>& prefill, const std::function<void()>& body) {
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
    std::vector<std::string> arg_strings = argv;
    std::vector<std::string> env_strings = place.env;
    std::vector<char*> args = Pointers(arg_strings);
    std::vector<char*> envp = Pointers(env_strings);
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
        if (place.nice != 0) setpriority(PRIO_PROCESS, 0, place.nice);
        if (body) {
            body();
            _exit(0);
        }
        if (!place.cwd.empty() && chdir(place.cwd.c_str()) != 0) _exit(127);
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
    if (size > 0 && pread(r.errors, e.err.data(), e.err.size(), 0) != size) e.err.clear();
    close(r.errors);
    if (!e.ok) {
        Note("a run " + std::string(ready > 0 ? "failed" : "timed out") + " (status " +
             std::to_string(status) + "): " + e.err);
    }
    return e;
}

Stepped Step(const Program& p, const Place& place, DamageProbe& probe, const Checks& checks,
             std::chrono::seconds idle, BenchClock::duration frame_limit) {
    Stepped s;
    // What the run before left on the screen must be gone: a compositor
    // repaints only at its next frame.
    BenchClock::time_point cleared;
    probe.WaitFor(checks[0], BenchClock::now() + std::chrono::seconds(2), cleared, -1, false);
    Run r = Start({p.path}, place, std::nullopt);
    s.start = r.start;
    if (!probe.WaitFor(checks[0], BenchClock::now() + frame_limit, s.frame1, r.pidfd)) {
        Note(p.name + ": frame 1 never reached the X server");
        s.err_bytes = Finish(r, milliseconds(0)).err.size();
        return s;
    }
    s.to_frame1 = Ms(s.frame1 - r.start);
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
        BenchClock::time_point shown;
        if (!Feed(r, "\n") || !probe.WaitFor(checks[k], sent + frame_limit, shown, r.pidfd)) {
            Note(p.name + ": frame " + std::to_string(k + 1) + " never reached the X server");
            s.err_bytes = Finish(r, milliseconds(0)).err.size();
            s.line_to_pixels.clear();
            return s;
        }
        s.line_to_pixels.push_back(Ms(shown - sent));
    }
    s.processes = static_cast<int>(ChildrenOf(r.pid).size()) + (ReapedChildFaults(r.pid) > 0);
    std::this_thread::sleep_for(Pause);
    const BenchClock::time_point sent = BenchClock::now();
    Feed(r, "\n");
    const Ended e = Finish(r, frame_limit);
    if (e.ok) s.last_to_exit = Ms(e.at - sent);
    s.err_bytes = e.err.size();
    return s;
}

Whole RunWhole(const Program& p, const Place& place) {
    Whole w;
    Run r = Start({p.path}, place, std::string(FrameCount, '\n'));
    const Ended e = Finish(r, std::chrono::seconds(10));
    w.err_bytes = e.err.size();
    if (!e.ok) return w;
    w.wall = Ms(e.at - r.start);
    w.rss_mb = static_cast<double>(e.max_rss_kb) / 1024.0;
    return w;
}

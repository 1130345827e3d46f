// SPDX-License-Identifier: MIT
// morph against the floors of its display systems (bench/floor/: the least an
// XCB, a wl_shm and an SDL program must do for the same show) on private X
// servers, through a delay proxy, on a busy machine and on a Wayland
// compositor nested in an X server, run side by side and interleaved, with
// the medians printed as markdown tables. Only ratios from the same run mean
// anything on a shared machine; nothing here fails on a figure, only when a
// run does not work.
//
//   display_bench [--reps N] [--small-only] [--idle-seconds S] [--input-mb M]
//                 [--busy-starts N] [--busy-cpus N] [--only SECTION] [--write FILE]
//                 [--morph PATH] [--before PATH]
//
// --before names a morph built from an earlier commit: the X11, bytes, link,
// Wayland, sway and exact sections then run it beside this one (in the same
// rounds where there are rounds).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/display/damage_probe.h"
#include "bench/display/run.h"
#include "bench/display/table.h"
#include "bench/proxy/delay_proxy.h"
#include "figure/frames.h"
#include "tests/support/kwin.h"
#include "tests/support/process.h"
#include "tests/support/screen_capture.h"
#include "tests/support/sway.h"
#include "tests/support/weston.h"
#include "tests/support/xvfb.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto FrameLimit = seconds(10);

struct Options {
    int reps = 5;
    bool small_only = false;
    int idle_seconds = 5;
    int input_mb = 20;
    int busy_starts = 50;
    int busy_cpus = 2;
    // sections, by commas: x11, bytes, link, proxy, busy, wayland, sway, exact, input
    std::string only;
    std::string write;
    std::string arguments;  // as given, for the command that repeats the run
    // The programs' columns: morph, the floor of the system, the bare SDL program.
    Program morph{"morph", MORPH_PATH};
    Program xcb{"XCB floor", XCB_FLOOR_PATH};
    Program wayland{"wl_shm floor", WAYLAND_FLOOR_PATH};
    Program sdl{"bare SDL", SDL_FLOOR_PATH};
    Program before{"morph before", ""};  // path empty: not measured
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--write" && has_value) {
            o.write = argv[++i];
            continue;  // not part of what repeats the run
        }
        if (a == "--morph" && has_value) {
            // Another build of morph (one from before a change), in a
            // directory holding its VGA.BGI.
            o.morph.path = argv[++i];
        } else if (a == "--small-only") {
            o.small_only = true;
        } else if (a == "--reps" && has_value) {
            o.reps = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--idle-seconds" && has_value) {
            o.idle_seconds = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--input-mb" && has_value) {
            o.input_mb = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--busy-starts" && has_value) {
            o.busy_starts = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--busy-cpus" && has_value) {
            o.busy_cpus = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--only" && has_value) {
            o.only = argv[++i];
        } else if (a == "--before" && has_value) {
            o.before.path = argv[++i];
        } else {
            const bool help = a == "--help" || a == "-h";
            std::fprintf(help ? stdout : stderr,
                         "usage: display_bench [--reps N] [--small-only] [--idle-seconds S] "
                         "[--input-mb M] [--busy-starts N] [--busy-cpus N] [--only SECTION] "
                         "[--write FILE] [--morph PATH] [--before PATH]\n"
                         "  --only SECTION  x11, bytes, link, proxy, busy, wayland, sway, exact "
                         "or input; several joined by commas\n"
                         "  --morph PATH  measure this build of morph instead\n"
                         "  --before PATH  a morph of an earlier commit, run beside this one in "
                         "the x11, bytes, link, wayland, sway and exact sections\n"
                         "  --write FILE  also put the tables between FILE's \"<!-- begin "
                         "display -->\" and \"<!-- end display -->\" lines\n");
            std::exit(help ? 0 : 2);
        }
        o.arguments += " " + a + (a == "--small-only" ? "" : " " + std::string(argv[i]));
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
        if (!probe.WindowManagerManages(deadline)) Die("openbox takes no windows");
    }
    ~WindowManager() {
        child_->Signal(SIGTERM);
        child_->Wait(seconds(5));
    }

private:
    std::unique_ptr<Child> child_;
};

// An X server with the probe on it and, when asked, openbox.
struct Screen {
    Screen(int width, int height, bool wm, XServerStart how = {})
        : x(width, height, 24, std::move(how)), probe(Started(x)) {
        if (!probe.ok()) Die(probe.error());
        if (wm) manager = std::make_unique<WindowManager>(x.display(), probe);
    }
    static const std::string& Started(const Xvfb& x) {
        if (!x.started()) Die(x.error());
        return x.display();
    }
    Place At(const std::string& cwd, const std::string& display = "") const {
        return {EnvironmentWith({{"DISPLAY", display.empty() ? x.display() : display}},
                                {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"}),
                cwd, 0};
    }

    Xvfb x;
    DamageProbe probe;
    std::unique_ptr<WindowManager> manager;
};

// The figures of one program in one setting, over all rounds.
struct Series {
    std::vector<double> to_frame1, steps, last_to_exit, wall, rss;
    long long idle_ticks = -1;
    long long idle_wakeups = -1;
    std::size_t err_bytes = 0;
    int processes = 0;  // other processes it started, over its stepped runs
    int stepped = 0;
    int unshown = 0;  // stepped runs whose frame 1 never showed

    void Add(const Stepped& s) {
        ++stepped;
        if (std::isnan(s.to_frame1)) ++unshown;
        to_frame1.push_back(s.to_frame1);
        steps.insert(steps.end(), s.line_to_pixels.begin(), s.line_to_pixels.end());
        last_to_exit.push_back(s.last_to_exit);
        // Memory from the runs that showed every frame: a whole run may end
        // before its window is shown at all.
        rss.push_back(s.rss_mb);
        err_bytes += s.err_bytes;
        processes += std::max(s.processes, 0);
        if (s.idle_ticks >= 0) {
            idle_ticks = s.idle_ticks;
            idle_wakeups = s.idle_wakeups;
        }
    }
    void Add(const Whole& w) {
        wall.push_back(w.wall);
        err_bytes += w.err_bytes;
    }
};

// Runs each program, stepped then whole, `reps` times, the order turning
// each round; `after_first` runs once the first program's first round is done.
std::vector<Series> Rounds(const std::vector<const Program*>& programs, const Place& place,
                           DamageProbe& probe, const Checks& checks, int reps, seconds idle,
                           const std::function<void()>& after_first = {}) {
    std::vector<Series> series(programs.size());
    const std::size_t n = programs.size();
    for (int rep = 0; rep < reps; ++rep) {
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t i = (j + static_cast<std::size_t>(rep)) % n;
            series[i].Add(
                Step(*programs[i], place, probe, checks, rep == 0 ? idle : seconds(0), FrameLimit));
            series[i].Add(RunWhole(*programs[i], place));
            if (rep == 0 && i == 0 && after_first) after_first();
        }
    }
    return series;
}

Value Ms(double v) { return {v, "ms", ""}; }
Value Mb(double v) { return {v, "MB", ""}; }
Value Count(double v, const std::string& unit = "") { return {v, unit, ""}; }
Value Text(double v, const std::string& text) { return {v, "", text}; }

// The targets of a setting's time rows, as multiples of the floor (the
// whole run also of SDL); 0: reported only.
struct Limits {
    double whole_sdl, whole_floor, frame1, exit, steps;
};

// The rows every setting has: morph (series 0) against its floor (1) and
// SDL (2).
void TimeRows(std::vector<Row>& rows, const std::vector<Series>& s, const std::string& at,
              const std::string& floor, const Limits& limits) {
    auto med = [&](int i, std::vector<double> Series::*field) { return Median(s[i].*field); };
    auto row = [&](const std::string& figure, std::vector<double> Series::*field, double limit,
                   double sdl_limit) {
        const double m = med(0, field);
        std::vector<Condition> target;
        if (sdl_limit > 0) target.push_back(AtMostTimes(m, med(2, field), sdl_limit, "SDL"));
        if (limit > 0) target.push_back(AtMostTimes(m, med(1, field), limit, floor));
        rows.push_back({figure + at, Ms(m), Ms(med(1, field)), Ms(med(2, field)), target});
    };
    row("whole run, wall", &Series::wall, limits.whole_floor, limits.whole_sdl);
    row("start to frame 1 on the screen", &Series::to_frame1, limits.frame1, 0);
    row("7th line end to process exit", &Series::last_to_exit, limits.exit, 0);
    row("line end to pixels, frames 2–7 (median)", &Series::steps, limits.steps, 0);
    auto unshown = [&](int i) {
        return Text(s[i].unshown,
                    std::to_string(s[i].unshown) + " of " + std::to_string(s[i].stepped));
    };
    rows.push_back({"stepped runs whose frame 1 never showed (10 s)" + at,
                    unshown(0),
                    unshown(1),
                    unshown(2),
                    {AtMost(s[0].unshown, 0, "")}});
}

// ---------------------------------------------------------------------------
// X11 on Xvfb, with openbox and without, at 640 x 480 and 3840 x 2160.

struct X11Figures {
    double morph_rss_small = Missing;  // 640 x 480 with openbox, for the Wayland target
};

// The targets of this morph against the one before, as multiples of the
// before's figures, and its memory in MB; 0: reported only.
struct VersusLimits {
    double whole, frame1, steps, exit, rss_mb;
};

// Rows of this morph against the one before, in one setting: series 0 and
// `before`, with the floor (series 1) beside them.
void VersusRows(std::vector<Row>& rows, const std::vector<Series>& s, std::size_t before,
                const std::string& at, const VersusLimits& limits) {
    auto med = [&](std::size_t i, std::vector<double> Series::*field) {
        return Median(s[i].*field);
    };
    auto row = [&](const std::string& figure, std::vector<double> Series::*field, double limit) {
        const double m = med(0, field);
        std::vector<Condition> target;
        if (limit > 0) target.push_back(AtMostTimes(m, med(before, field), limit, "before"));
        rows.push_back(
            {figure + at, Ms(m), Ms(med(before, field)), Ms(med(1, field)), std::move(target)});
    };
    row("whole run, wall", &Series::wall, limits.whole);
    row("start to frame 1 on the screen", &Series::to_frame1, limits.frame1);
    row("line end to pixels, frames 2–7 (median)", &Series::steps, limits.steps);
    row("7th line end to process exit", &Series::last_to_exit, limits.exit);
    const double rss = Median(s[0].rss);
    std::vector<Condition> target;
    if (limits.rss_mb > 0) target.push_back(AtMost(rss, limits.rss_mb, "MB"));
    rows.push_back({"peak resident memory" + at, Mb(rss), Mb(Median(s[before].rss)),
                    Mb(Median(s[1].rss)), std::move(target)});
}

// The table of those rows, headed like the section's.
Table VersusTable(const std::string& of, const std::string& floor) {
    return {of + ", this morph against the one before (`--before`), in the same rounds as the "
                 "table above",
            "morph before",
            {},
            floor,
            "before",
            floor};
}

Table X11Section(const Options& o, const Frames& frames, const std::string& cwd,
                 X11Figures& figures, std::vector<Table>& more) {
    Table t{"X11: Xvfb, each program stepped then run whole, " + std::to_string(o.reps) + " rounds",
            "XCB floor",
            {}};
    const bool versus = !o.before.path.empty();
    Table v = VersusTable("X11", "XCB floor");
    std::vector<const Program*> programs = {&o.morph, &o.xcb, &o.sdl};
    if (versus) programs.push_back(&o.before);
    std::vector<std::pair<int, int>> sizes = {{640, 480}};
    if (!o.small_only) sizes.emplace_back(3840, 2160);
    Series idle[3];
    int sdl_started = 0;
    int sdl_started_by_floor = 0;
    int settings = 0;
    bool sdl_mapped = false;
    std::size_t err[3] = {0, 0, 0};
    int processes = 0;
    for (const auto& [w, h] : sizes) {
        for (const bool wm : {true, false}) {
            const std::string at = " (" + std::to_string(w) + "×" + std::to_string(h) +
                                   (wm ? ", openbox)" : ", no WM)");
            Note("measuring X11 at" + at);
            Screen screen(w, h, wm);
            const Checks checks = FrameChecks(frames, screen.probe.width(), screen.probe.height());
            const bool idle_here = wm && w == 640;
            ++settings;
            // A fresh server: SDL's X11 video driver interns _SDL_WAKEUP when
            // it starts, and nothing else does.
            auto after_morph = [&] {
                if (screen.probe.AtomExists("_SDL_WAKEUP")) ++sdl_started;
            };
            const std::vector<Series> s =
                Rounds(programs, screen.At(cwd), screen.probe, checks, o.reps,
                       seconds(idle_here ? o.idle_seconds : 0), after_morph);
            if (versus) VersusRows(v.rows, s, 3, at, {1.0, w > 640 ? 0.5 : 1.0, 1.0, 1.0, 5});
            if (screen.probe.AtomExists("_SDL_WAKEUP")) ++sdl_started_by_floor;
            TimeRows(t.rows, s, at, "XCB", {0.5, 1.3, 1.3, 1.3, 1.0});
            const double rss = Median(s[0].rss);
            std::vector<Condition> target;
            if (w == 640) target.push_back(AtMostPlus(rss, Median(s[1].rss), 1, "MB", "XCB"));
            t.rows.push_back({"peak resident memory" + at, Mb(rss), Mb(Median(s[1].rss)),
                              Mb(Median(s[2].rss)), target});
            if (w == 640 && wm) figures.morph_rss_small = rss;
            if (idle_here) {
                for (int i = 0; i < 3; ++i) idle[i] = s[i];
            }
            for (int i = 0; i < 3; ++i) err[i] += s[i].err_bytes;
            processes += s[0].processes;
        }
    }
    {
        // Whether the program has SDL in it at all, as it waits.
        Screen screen(640, 480, false);
        Run r = Start({o.morph.path}, screen.At(cwd), std::nullopt);
        BenchClock::time_point shown;
        screen.probe.WaitFor(FrameChecks(frames, 640, 480)[0], BenchClock::now() + FrameLimit,
                             shown, r.pidfd);
        std::ifstream maps("/proc/" + std::to_string(r.pid) + "/maps");
        for (std::string line; std::getline(maps, line);) {
            if (line.find("libSDL2") != std::string::npos) sdl_mapped = true;
        }
        Feed(r, std::string(FrameCount, '\n'));
        Finish(r, FrameLimit);
    }
    const std::string waiting = std::to_string(o.idle_seconds) + " s on frame 1 (640×480, openbox)";
    t.rows.push_back({"CPU ticks while waiting " + waiting,
                      Count(static_cast<double>(idle[0].idle_ticks), "ticks"),
                      Count(static_cast<double>(idle[1].idle_ticks), "ticks"),
                      Count(static_cast<double>(idle[2].idle_ticks), "ticks"),
                      {AtMost(static_cast<double>(idle[0].idle_ticks), 0, "ticks")}});
    t.rows.push_back({"wake-ups while waiting " + waiting,
                      Count(static_cast<double>(idle[0].idle_wakeups)),
                      Count(static_cast<double>(idle[1].idle_wakeups)),
                      Count(static_cast<double>(idle[2].idle_wakeups)),
                      {}});
    auto of = [&](int n) {
        return std::to_string(n) + " of " + std::to_string(settings) + " servers";
    };
    t.rows.push_back({"SDL's X11 driver started (its `_SDL_WAKEUP` atom on the fresh server)",
                      Text(sdl_started, of(sdl_started)),
                      Text(0, "—"),
                      Text(sdl_started_by_floor, of(sdl_started_by_floor)),
                      {AtMost(sdl_started, 0, "")}});
    t.rows.push_back({"libSDL2 mapped in the process, X11 run",
                      Text(sdl_mapped ? 1 : 0, sdl_mapped ? "yes" : "no"),
                      Text(0, "—"),
                      Text(1, "yes"),
                      {}});
    t.rows.push_back({"other processes started (alive or reaped by frame 7), all stepped runs",
                      Count(processes),
                      Text(0, "—"),
                      Text(0, "—"),
                      {AtMost(processes, 0, "")}});
    t.rows.push_back({"standard error, all X11 runs",
                      Count(static_cast<double>(err[0]), "bytes"),
                      Count(static_cast<double>(err[1]), "bytes"),
                      Count(static_cast<double>(err[2]), "bytes"),
                      {AtMost(static_cast<double>(err[0]), 0, "bytes")}});
    if (versus) more.push_back(v);
    return t;
}

// ---------------------------------------------------------------------------
// A display some milliseconds away: Xvfb on TCP behind the delay proxy.

struct ThroughProxy {
    std::vector<double> round_trips, to_frame1, after_setup;
    int runs = 0;
    int worked = 0;
};

ThroughProxy Distant(const Program& p, Screen& screen, DelayProxy& proxy, const Checks& checks,
                     const std::string& cwd, int reps) {
    ThroughProxy r;
    for (int rep = 0; rep < reps; ++rep) {
        proxy.ClearRoundTrips();
        const Stepped s = Step(p, screen.At(cwd, proxy.x_display()), screen.probe, checks,
                               seconds(0), seconds(60));
        ++r.runs;
        if (!std::isnan(s.last_to_exit)) ++r.worked;
        if (std::isnan(s.to_frame1)) continue;
        const std::vector<DelayProxy::Clock::time_point> trips = proxy.RoundTrips();
        const auto before =
            std::count_if(trips.begin(), trips.end(), [&](auto t) { return t <= s.frame1; });
        r.to_frame1.push_back(s.to_frame1);
        if (before == 0) continue;
        // The first is the connection set-up.
        r.round_trips.push_back(static_cast<double>(before - 1));
        r.after_setup.push_back(::Ms(s.frame1 - trips.front()));
    }
    return r;
}

Table ProxySection(const Options& o, const Frames& frames, const std::string& cwd) {
    Table t{
        "X11 through a delay proxy (Xvfb 640×480 on TCP, openbox; each chunk held D ms each "
        "way): morph and the XCB floor " +
            std::to_string(o.reps) + " runs each, SDL one",
        "XCB floor",
        {}};
    Note("measuring X11 through the delay proxy");
    Screen screen(640, 480, true, {{"-listen", "tcp"}, ""});
    const Checks checks = FrameChecks(frames, 640, 480);
    for (const int d : {5, 50}) {
        DelayProxy proxy(6000 + screen.x.number(), milliseconds(d));
        if (!proxy.ok()) Die(proxy.error());
        const ThroughProxy m = Distant(o.morph, screen, proxy, checks, cwd, o.reps);
        const ThroughProxy f = Distant(o.xcb, screen, proxy, checks, cwd, o.reps);
        // SDL's start makes some 150 round trips: 18 s at 50 ms.
        ThroughProxy s;
        if (d == 5 || !o.small_only) s = Distant(o.sdl, screen, proxy, checks, cwd, 1);
        const std::string at = " (D = " + std::to_string(d) + " ms)";
        auto sdl = [&](const Value& v) { return s.runs > 0 ? v : Text(Missing, "not run"); };
        t.rows.push_back({"round trips after the connection set-up, to frame 1" + at,
                          Count(Median(m.round_trips)),
                          Count(Median(f.round_trips)),
                          sdl(Count(Median(s.round_trips))),
                          {AtMost(Median(m.round_trips), 8, "")}});
        t.rows.push_back({"start to frame 1 on the screen" + at,
                          Ms(Median(m.to_frame1)),
                          Ms(Median(f.to_frame1)),
                          sdl(Ms(Median(s.to_frame1))),
                          {}});
        t.rows.push_back({"of which after the connection set-up" + at,
                          Ms(Median(m.after_setup)),
                          Ms(Median(f.after_setup)),
                          sdl(Ms(Median(s.after_setup))),
                          {AtMost(Median(m.after_setup), d == 5 ? 100 : 900, "ms")}});
        auto worked = [](const ThroughProxy& r) {
            return Text(r.worked, std::to_string(r.worked) + " of " + std::to_string(r.runs));
        };
        t.rows.push_back({"stepped through all frames and exited 0" + at,
                          worked(m),
                          worked(f),
                          sdl(worked(s)),
                          {AtLeast(m.worked, m.runs, "")}});
    }
    return t;
}

// ---------------------------------------------------------------------------
// X11 over TCP through the proxy, no window manager: the bytes a stepped run
// sends, and its times over a slow link.

std::vector<std::pair<int, int>> LinkSizes(const Options& o) {
    if (o.small_only) return {{640, 480}};
    return {{640, 480}, {1920, 1080}, {3840, 2160}, {7680, 4320}};
}

std::string At(int w, int h) { return " (" + std::to_string(w) + "×" + std::to_string(h) + ")"; }

Value KiB(double bytes) { return {bytes / 1024, "KiB", ""}; }

// The bytes of a frame drawn as filled rectangles, one a run of colour along
// a row, in one request: the least a client drawing rectangles sends.
double FloorBytes(const Frames& f, int frame) {
    const std::vector<std::uint8_t>& screen = f.screens[static_cast<std::size_t>(frame)];
    long runs = 0;
    for (int y = 0; y < f.height; ++y) {
        const std::uint8_t* row = screen.data() + static_cast<std::ptrdiff_t>(y) * f.width;
        for (int x = 0; x < f.width; ++x) {
            if (row[x] != 0 && (x == 0 || row[x - 1] != row[x])) ++runs;
        }
    }
    return 12.0 + 8.0 * static_cast<double>(runs);
}

// One stepped run through the proxy: when the set-up was answered, when each
// frame showed and the bytes the client had sent by then, when it ended.
struct Traced {
    bool ok = false;
    double setup_bytes = Missing;
    double bytes[FrameCount] = {};
    double total = Missing;
    BenchClock::time_point setup_end, exited;
    BenchClock::time_point shown[FrameCount];

    double Frame1Bytes() const { return ok ? bytes[0] - setup_bytes : Missing; }
    double LargestStep() const {
        double most = 0;
        for (int k = 1; k < FrameCount; ++k) most = std::max(most, bytes[k] - bytes[k - 1]);
        return ok ? most : Missing;
    }
    double Frame1Ms() const { return ok ? ::Ms(shown[0] - setup_end) : Missing; }
    double WholeMs() const { return ok ? ::Ms(exited - setup_end) : Missing; }
};

// As a person steps the show (Step's pause): each line end 30 ms after the
// frame before showed. With `settle`, a frame's bytes are taken once the
// client has sent nothing for 100 ms, and only then is the next line fed:
// a frame can show before the last of its bytes have come.
Traced StepThrough(const Program& p, Screen& screen, DelayProxy& proxy, const Checks& checks,
                   const std::string& cwd, BenchClock::duration limit, bool settle = false) {
    constexpr auto Pause = milliseconds(30);
    Traced t;
    BenchClock::time_point cleared;
    screen.probe.WaitFor(checks[0], BenchClock::now() + seconds(2), cleared, -1, false);
    proxy.ClearRoundTrips();
    proxy.ClearBytes();
    Run r = Start({p.path}, screen.At(cwd, proxy.x_display()), std::nullopt);
    for (int k = 0; k < FrameCount; ++k) {
        if (k > 0) {
            std::this_thread::sleep_for(Pause);
            Feed(r, "\n");
        }
        if (!screen.probe.WaitFor(checks[static_cast<std::size_t>(k)], BenchClock::now() + limit,
                                  t.shown[k], r.pidfd)) {
            Note(p.name + ": frame " + std::to_string(k + 1) + " never reached the X server");
            Finish(r, milliseconds(0));
            return t;
        }
        t.bytes[k] = static_cast<double>(proxy.ClientBytes());
        for (const auto until = BenchClock::now() + limit; settle && BenchClock::now() < until;) {
            std::this_thread::sleep_for(milliseconds(100));
            const auto now = static_cast<double>(proxy.ClientBytes());
            if (now == t.bytes[k]) break;
            t.bytes[k] = now;
        }
    }
    std::this_thread::sleep_for(Pause);
    Feed(r, "\n");
    const Ended e = Finish(r, limit);
    const std::vector<DelayProxy::Clock::time_point> trips = proxy.RoundTrips();
    if (!e.ok || trips.empty()) return t;
    t.exited = e.at;
    t.total = static_cast<double>(proxy.ClientBytes());
    t.setup_bytes = static_cast<double>(proxy.SetupBytes());
    t.setup_end = trips.front();
    t.ok = true;
    return t;
}

Table BytesSection(const Options& o, const Frames& frames, const std::string& cwd) {
    const bool before = !o.before.path.empty();
    Table t{
        "X11 over TCP (Xvfb, no window manager, through the proxy without delay): bytes "
        "from the client to the server in one stepped run; the floor is the frames' runs "
        "of colour as filled rectangles",
        "morph before",
        {},
        "floor",
        "before",
        "floor"};
    double whole_floor = 0;
    double step_floor = 0;
    for (int k = 0; k < FrameCount; ++k) {
        whole_floor += FloorBytes(frames, k);
        if (k > 0) step_floor = std::max(step_floor, FloorBytes(frames, k));
    }
    for (const auto& [w, h] : LinkSizes(o)) {
        Note("measuring the bytes over TCP at" + At(w, h));
        Screen screen(w, h, false, {{"-listen", "tcp"}, ""});
        const Checks checks = FrameChecks(frames, w, h);
        DelayProxy proxy(6000 + screen.x.number(), milliseconds(0));
        if (!proxy.ok()) Die(proxy.error());
        const Traced a = StepThrough(o.morph, screen, proxy, checks, cwd, seconds(60), true);
        Traced b;
        if (before) b = StepThrough(o.before, screen, proxy, checks, cwd, seconds(60), true);
        auto was = [&](double v) { return before ? KiB(v) : Text(Missing, "not run"); };
        t.rows.push_back({"whole stepped run, set-up and icon included" + At(w, h),
                          KiB(a.total),
                          was(b.total),
                          KiB(whole_floor),
                          {AtMost(a.total / 1024, 64, "KiB")}});
        t.rows.push_back({"frame 1, after the connection set-up" + At(w, h),
                          KiB(a.Frame1Bytes()),
                          was(b.Frame1Bytes()),
                          KiB(FloorBytes(frames, 0)),
                          {AtMost(a.Frame1Bytes() / 1024, 24, "KiB")}});
        t.rows.push_back({"largest step, frames 2–7" + At(w, h),
                          KiB(a.LargestStep()),
                          was(b.LargestStep()),
                          KiB(step_floor),
                          {AtMost(a.LargestStep() / 1024, 8, "KiB")}});
    }
    return t;
}

Table LinkSection(const Options& o, const Frames& frames, const std::string& cwd) {
    constexpr long Rate = 1000000;  // bytes a second, each way
    const bool before = !o.before.path.empty();
    Table t{
        "X11 over a slow link: Xvfb on TCP, no window manager, behind the proxy holding "
        "each chunk 25 ms each way at 1 MB/s each way; times from the set-up's answer, "
        "morph " +
            std::to_string(o.reps) +
            " runs each, the one before one (not at 7680×4320: its "
            "frame 1 alone is 133 MB)",
        "morph before",
        {},
        "—",
        "before",
        "—"};
    for (const auto& [w, h] : LinkSizes(o)) {
        Note("measuring X11 over a slow link at" + At(w, h));
        Screen screen(w, h, false, {{"-listen", "tcp"}, ""});
        const Checks checks = FrameChecks(frames, w, h);
        DelayProxy proxy(6000 + screen.x.number(), milliseconds(25), Rate);
        if (!proxy.ok()) Die(proxy.error());
        std::vector<double> frame1;
        std::vector<double> whole;
        for (int rep = 0; rep < o.reps; ++rep) {
            const Traced a = StepThrough(o.morph, screen, proxy, checks, cwd, seconds(60));
            frame1.push_back(a.Frame1Ms());
            whole.push_back(a.WholeMs());
        }
        Traced b;
        const bool was_run = before && w < 7680;
        if (was_run) b = StepThrough(o.before, screen, proxy, checks, cwd, seconds(600));
        auto was = [&](double v) { return was_run ? Ms(v) : Text(Missing, "not run"); };
        const double m1 = Median(frame1);
        const double mw = Median(whole);
        t.rows.push_back({"set-up's answer to frame 1 on the screen" + At(w, h),
                          Ms(m1),
                          was(b.Frame1Ms()),
                          Text(Missing, "—"),
                          {AtMost(m1, 350, "ms")}});
        t.rows.push_back({"set-up's answer to the exit, stepped" + At(w, h),
                          Ms(mw),
                          was(b.WholeMs()),
                          Text(Missing, "—"),
                          {AtMost(mw, 1000, "ms")}});
    }
    return t;
}

// ---------------------------------------------------------------------------
// A busy machine: three CPU-bound processes per CPU, the program at nice 19.

struct Busy {
    std::vector<double> to_frame1;
    int starts = 0;
    int shown = 0;
};

void BusyStart(const Program& p, Screen& screen, const Checks& checks, const std::string& cwd,
               Busy& b) {
    Place place = screen.At(cwd);
    place.nice = 19;
    BenchClock::time_point shown;
    screen.probe.WaitFor(checks[0], BenchClock::now() + seconds(2), shown, -1, false);
    Run r = Start({p.path}, place, std::nullopt);
    ++b.starts;
    if (screen.probe.WaitFor(checks[0], r.start + seconds(60), shown, r.pidfd)) {
        ++b.shown;
        b.to_frame1.push_back(::Ms(shown - r.start));
    }
    Feed(r, std::string(FrameCount, '\n'));
    Finish(r, seconds(60));
}

Table BusySection(const Options& o, const Frames& frames, const std::string& cwd) {
    // The programs, the X server, openbox and the load share a few CPUs, so
    // that the load is heavy there without taking the whole machine.
    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    cpu_set_t some;
    CPU_ZERO(&some);
    int cpus = 0;
    for (int c = CPU_SETSIZE - 1; c >= 0 && cpus < o.busy_cpus; --c) {
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &some);
            ++cpus;
        }
    }
    sched_setaffinity(0, sizeof some, &some);
    const int load = 3 * cpus;
    Note("measuring X11 on a busy machine (" + std::to_string(load) + " CPU-bound processes on " +
         std::to_string(cpus) + " CPUs)");
    Table t{"X11 on a busy machine: " + std::to_string(load) + " CPU-bound processes on " +
                std::to_string(cpus) + " CPUs (3 per CPU) with Xvfb 640×480, openbox and the " +
                "program, which runs at nice 19",
            "XCB floor",
            {}};
    {
        Screen screen(640, 480, true);
        const Checks checks = FrameChecks(frames, 640, 480);
        std::vector<std::unique_ptr<Child>> spinners;
        spinners.reserve(static_cast<std::size_t>(load));
        for (int i = 0; i < load; ++i) {
            spinners.push_back(std::make_unique<Child>([] {
                volatile unsigned n = 0;
                for (;;) n = n + 1;
            }));
        }
        Busy m;
        Busy f;
        const int floor_starts = std::max(1, o.busy_starts / 5);
        for (int i = 0; i < o.busy_starts; ++i) {
            BusyStart(o.morph, screen, checks, cwd, m);
            if (i % (o.busy_starts / floor_starts) == 0 && f.starts < floor_starts)
                BusyStart(o.xcb, screen, checks, cwd, f);
        }
        auto shown = [](const Busy& b) {
            return Text(b.shown, std::to_string(b.shown) + " of " + std::to_string(b.starts));
        };
        t.rows.push_back({"starts that showed frame 1 (within 60 s)",
                          shown(m),
                          shown(f),
                          Text(Missing, "not run"),
                          {AtLeast(m.shown, m.starts, "")}});
        auto slowest = [](const Busy& b) {
            return b.to_frame1.empty() ? Missing
                                       : *std::max_element(b.to_frame1.begin(), b.to_frame1.end());
        };
        t.rows.push_back({"start to frame 1, median",
                          Ms(Median(m.to_frame1)),
                          Ms(Median(f.to_frame1)),
                          Text(Missing, "not run"),
                          {}});
        t.rows.push_back({"start to frame 1, slowest",
                          Ms(slowest(m)),
                          Ms(slowest(f)),
                          Text(Missing, "not run"),
                          {}});
    }
    sched_setaffinity(0, sizeof all, &all);
    return t;
}

// ---------------------------------------------------------------------------
// Wayland: weston nested in Xvfb, whose screen shows its output one to one.

Table WaylandSection(const Options& o, const Frames& frames, const std::string& cwd,
                     const X11Figures& x11, std::vector<Table>& more) {
    const bool versus = !o.before.path.empty();
    Table v = VersusTable("Wayland on weston", "wl_shm floor");
    Table t{"Wayland: weston (pixman renderer) nested in Xvfb, pixels watched on that X server, " +
                std::to_string(o.reps) + " rounds",
            "wl_shm floor",
            {}};
    struct Output {
        int width, height, scale;
    };
    std::vector<Output> outputs = {{640, 480, 1}};
    if (!o.small_only) outputs.push_back({2560, 2048, 2});
    std::size_t err[3] = {0, 0, 0};
    for (const Output& out : outputs) {
        const std::string at = " (" + std::to_string(out.width) + "×" + std::to_string(out.height) +
                               ", scale " + std::to_string(out.scale) + ")";
        Note("measuring Wayland at" + at);
        Screen screen(out.width, out.height, false);
        Weston weston(screen.x, out.width, out.height, out.scale);
        if (!weston.started()) Die(weston.error());
        const Place place{weston.ClientEnvironment(), cwd, 0};
        const Checks checks = FrameChecks(frames, out.width, out.height);
        const bool idle_here = out.scale == 1;
        std::vector<const Program*> programs = {&o.morph, &o.wayland, &o.sdl};
        if (versus) programs.push_back(&o.before);
        const std::vector<Series> s = Rounds(programs, place, screen.probe, checks, o.reps,
                                             seconds(idle_here ? o.idle_seconds : 0));
        // The wider damage must cost nothing that shows.
        if (versus) VersusRows(v.rows, s, 3, at, {0, 0, 1.0, 0, out.scale == 1 ? 5.5 : 0});
        // At scale 2 the floor draws at the logical size and leaves the
        // enlarging to the compositor: only reported.
        const Limits wayland = out.scale == 1 ? Limits{0.3, 1.3, 0, 0, 1.0} : Limits{};
        TimeRows(t.rows, s, at, "wl_shm", wayland);
        const double rss = Median(s[0].rss);
        std::vector<Condition> target;
        if (out.scale == 1) {
            target = {AtMost(rss, 8, "MB"), AtMostPlus(rss, x11.morph_rss_small, 2, "MB", "X11")};
        }
        t.rows.push_back({"peak resident memory" + at, Mb(rss), Mb(Median(s[1].rss)),
                          Mb(Median(s[2].rss)), target});
        if (idle_here) {
            t.rows.push_back(
                {"CPU ticks while waiting " + std::to_string(o.idle_seconds) + " s on frame 1" + at,
                 Count(static_cast<double>(s[0].idle_ticks), "ticks"),
                 Count(static_cast<double>(s[1].idle_ticks), "ticks"),
                 Count(static_cast<double>(s[2].idle_ticks), "ticks"),
                 {AtMost(static_cast<double>(s[0].idle_ticks), 0, "ticks")}});
        }
        for (int i = 0; i < 3; ++i) err[i] += s[i].err_bytes;
    }
    t.rows.push_back({"standard error, all Wayland runs",
                      Count(static_cast<double>(err[0]), "bytes"),
                      Count(static_cast<double>(err[1]), "bytes"),
                      Count(static_cast<double>(err[2]), "bytes"),
                      {AtMost(static_cast<double>(err[0]), 0, "bytes")}});
    if (versus) more.push_back(v);
    return t;
}

// ---------------------------------------------------------------------------
// Wayland on sway (wlroots, no fractional-scale protocol) nested in Xvfb, its
// output a window at the X screen's top-left corner, one to one.

Table SwaySection(const Options& o, const Frames& frames, const std::string& cwd,
                  std::vector<Table>& more) {
    const bool versus = !o.before.path.empty();
    Table v = VersusTable("Wayland on sway", "wl_shm floor");
    Table t{"Wayland: sway (pixman renderer) nested in Xvfb, pixels watched on that X server, " +
                std::to_string(o.reps) + " rounds",
            "wl_shm floor",
            {}};
    struct Output {
        int width, height;
        const char* scale;
    };
    std::vector<Output> outputs = {{640, 480, "1"}};
    if (!o.small_only) {
        outputs.push_back({1280, 960, "2"});
        // Through a viewport, the whole surface damaged each frame.
        outputs.push_back({1920, 1080, "1.5"});
    }
    for (const Output& out : outputs) {
        const std::string at = " (" + std::to_string(out.width) + "×" + std::to_string(out.height) +
                               ", scale " + out.scale + ")";
        Note("measuring sway at" + at);
        Screen screen(out.width, out.height, false);
        const Sway sway(out.width, out.height, out.scale, screen.x.display());
        if (!sway.started()) Die(sway.error());
        const Place place{sway.ClientEnvironment(), cwd, 0};
        const Checks checks = FrameChecks(frames, out.width, out.height);
        if (std::string(out.scale) == "1.5") {
            // The floor and SDL draw at the logical size and leave the
            // scaling to sway: their pixels never match the exact picture.
            const std::vector<Series> s =
                Rounds({&o.morph}, place, screen.probe, checks, o.reps, seconds(0));
            const Value none = Text(Missing, "not exact");
            t.rows.push_back({"start to frame 1 on the screen" + at,
                              Ms(Median(s[0].to_frame1)),
                              none,
                              none,
                              {}});
            t.rows.push_back({"line end to pixels, frames 2–7 (median)" + at,
                              Ms(Median(s[0].steps)),
                              none,
                              none,
                              {}});
            t.rows.push_back({"peak resident memory" + at, Mb(Median(s[0].rss)), none, none, {}});
            continue;
        }
        std::vector<const Program*> programs = {&o.morph, &o.wayland, &o.sdl};
        if (versus) programs.push_back(&o.before);
        const std::vector<Series> s =
            Rounds(programs, place, screen.probe, checks, o.reps, seconds(0));
        if (versus) VersusRows(v.rows, s, 3, at, {0, 0, 1.0, 0, 0});
        TimeRows(t.rows, s, at, "wl_shm", Limits{});
        t.rows.push_back({"peak resident memory" + at,
                          Mb(Median(s[0].rss)),
                          Mb(Median(s[1].rss)),
                          Mb(Median(s[2].rss)),
                          {}});
    }
    if (versus) more.push_back(v);
    return t;
}

// ---------------------------------------------------------------------------
// Every pixel of the output read back after each step, against the frame as
// it should show: sway headless (no fractional-scale protocol; read with
// grim) and KWin nested in Xvfb (fractional-scale-v1; read from that X
// server, whose screen its output fills).

// Frame `k` (0 .. 6) as an output of w x h device pixels should show it:
// scaled by the largest whole factor that fits, centred, black around.
ScreenImage Expected(const Frames& f, int k, int w, int h) {
    const int scale = std::max(1, std::min(w / f.width, h / f.height));
    const int left = (w - f.width * scale) / 2;
    const int top = (h - f.height * scale) / 2;
    const std::vector<std::uint8_t>& screen = f.screens[static_cast<std::size_t>(k)];
    ScreenImage image;
    image.width = w;
    image.height = h;
    image.pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    for (int y = std::max(0, -top); y < std::min(f.height * scale, h - top); ++y) {
        for (int x = std::max(0, -left); x < std::min(f.width * scale, w - left); ++x) {
            const std::uint8_t index =
                screen[static_cast<std::size_t>(y / scale) * static_cast<std::size_t>(f.width) +
                       static_cast<std::size_t>(x / scale)];
            image.pixels[static_cast<std::size_t>(top + y) * static_cast<std::size_t>(w) +
                         static_cast<std::size_t>(left + x)] = f.rgb[index];
        }
    }
    return image;
}

using Capture = std::function<bool(ScreenImage&)>;

struct Exact {
    int frames = 0;  // shown exactly, of the seven
    double to_frame1 = Missing;
    std::vector<double> steps;  // from each line end to its exact frame, frames 2-7
};

// Which of the seven frames `p` showed exactly, each within 3 s of the line
// end that asked for it (frame 1: of the start), read back as fast as the
// capture goes. The next line end is fed either way, so that a frame shown
// wrong does not hide the others.
Exact ExactFrames(const Program& p, const Place& place, const Frames& f, int w, int h,
                  const Capture& capture) {
    constexpr auto Limit = seconds(3);
    Exact e;
    Run r = Start({p.path}, place, std::nullopt);
    BenchClock::time_point asked = r.start;
    for (int k = 0; k < FrameCount; ++k) {
        if (k > 0) {
            asked = BenchClock::now();
            Feed(r, "\n");
        }
        const ScreenImage want = Expected(f, k, w, h);
        for (const auto deadline = asked + Limit;;) {
            ScreenImage got;
            if (capture(got) && got.width == w && got.height == h && got.pixels == want.pixels) {
                ++e.frames;
                const double waited = ::Ms(BenchClock::now() - asked);
                if (k == 0) {
                    e.to_frame1 = waited;
                } else {
                    e.steps.push_back(waited);
                }
                break;
            }
            if (BenchClock::now() > deadline) break;
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
    Feed(r, "\n");
    if (!Finish(r, seconds(10)).ok) Note(p.name + " did not exit 0 after its seventh frame");
    return e;
}

Table ExactSection(const Options& o, const Frames& frames, const std::string& cwd) {
    const bool before = !o.before.path.empty();
    Table t{
        "Wayland, every pixel of the output read back after each step against the frame as it "
        "should show (scaled by the largest whole factor that fits the device pixels, centred): "
        "sway headless, read with grim; KWin nested in Xvfb, read from the X server; "
        "each frame given 3 s",
        "morph before",
        {},
        "—",
        "before",
        "—"};
    struct Output {
        const char* compositor;
        const char* scale;
        int width, height;  // device pixels; whole logical sizes (grim blends others)
    };
    std::vector<Output> outputs = {{"sway", "1.5", 1920, 1080}, {"KWin", "1.5", 1920, 1080}};
    if (!o.small_only) {
        outputs = {
            {"sway", "1", 640, 480},      {"sway", "1.25", 1280, 720}, {"sway", "1.5", 1920, 1080},
            {"sway", "1.75", 1792, 1008}, {"sway", "2", 1280, 960},    {"sway", "3", 1920, 1440},
            {"KWin", "1.25", 1600, 1200}, {"KWin", "1.5", 1920, 1080}, {"KWin", "2", 1280, 960}};
    }
    for (const Output& out : outputs) {
        const std::string at = " (" + std::string(out.compositor) + ", " +
                               std::to_string(out.width) + "×" + std::to_string(out.height) +
                               ", scale " + out.scale + ")";
        Note("measuring exact frames on" + at);
        const std::string figure = "frames shown exactly" + at;
        auto counted = [&](int n) { return Text(n, std::to_string(n) + " of 7"); };
        auto run = [&](const std::vector<std::string>& env, const Capture& capture) {
            const Place place{env, cwd, 0};
            // A compositor's first client pays for its first frame on that
            // output: a run not counted takes that.
            ExactFrames(o.morph, place, frames, out.width, out.height, capture);
            const Exact m = ExactFrames(o.morph, place, frames, out.width, out.height, capture);
            Exact b;
            if (before) b = ExactFrames(o.before, place, frames, out.width, out.height, capture);
            auto was = [&](const Value& v) { return before ? v : Text(Missing, "not run"); };
            auto slowest = [](const Exact& e) {
                return e.steps.empty() ? Missing
                                       : *std::max_element(e.steps.begin(), e.steps.end());
            };
            t.rows.push_back({figure,
                              counted(m.frames),
                              was(counted(b.frames)),
                              Text(Missing, "—"),
                              {AtLeast(m.frames, FrameCount, "")}});
            t.rows.push_back({"start to the exact frame 1, read back" + at,
                              Ms(m.to_frame1),
                              was(Ms(b.to_frame1)),
                              Text(Missing, "—"),
                              {}});
            t.rows.push_back({"slowest line end to its exact frame, frames 2–7, read back" + at,
                              Ms(slowest(m)),
                              was(Ms(slowest(b))),
                              Text(Missing, "—"),
                              {}});
        };
        if (std::string(out.compositor) == "sway") {
            const Sway sway(out.width, out.height, out.scale);
            if (!sway.installed() || !sway.started()) Die(sway.error());
            run(sway.ClientEnvironment(), [&](ScreenImage& got) {
                std::string error;
                return sway.Capture(got, error);
            });
        } else {
            Xvfb x(out.width, out.height);
            if (!x.started()) Die(x.error());
            const KWin kwin(x, out.width, out.height, out.scale);
            if (!kwin.installed()) {
                const Value none = Text(Missing, "not installed");
                t.rows.push_back({figure, none, none, Text(Missing, "—"), {}});
                continue;
            }
            if (!kwin.started()) Die(kwin.error());
            run(kwin.ClientEnvironment(), [&](ScreenImage& got) {
                std::string error;
                return CaptureScreen(x.display(), got, error);
            });
        }
    }
    return t;
}

// ---------------------------------------------------------------------------
// Megabytes of input without a line end: morph from the moment frame 1 shows
// until frame 2 does after the bytes and then one LF; the floor, a loop of
// 128-byte reads until it has read them all, to the end.

Table InputSection(const Options& o, const Frames& frames, const std::string& cwd) {
    Note("measuring input without a line end (" + std::to_string(o.input_mb) + " MB)");
    Screen screen(640, 480, true);
    const Place place = screen.At(cwd);
    const Checks checks = FrameChecks(frames, 640, 480);
    const std::string block(std::size_t{64} * 1024, 'a');
    const int blocks = o.input_mb * 16;
    const auto limit = seconds(600);

    double morph = Missing;
    Run r = Start({o.morph.path}, place, std::nullopt);
    BenchClock::time_point shown;
    if (screen.probe.WaitFor(checks[0], BenchClock::now() + FrameLimit, shown, r.pidfd)) {
        const BenchClock::time_point t0 = BenchClock::now();
        bool fed = true;
        for (int b = 0; b < blocks && fed; ++b) fed = Feed(r, block);
        if (fed && Feed(r, "\n") &&
            screen.probe.WaitFor(checks[1], BenchClock::now() + limit, shown, r.pidfd)) {
            morph = ::Ms(shown - t0);
        }
        Feed(r, std::string(FrameCount, '\n'));
    } else {
        Note("morph: frame 1 never reached the X server");
    }
    Finish(r, FrameLimit);

    Run l = Start({"read-loop"}, place, std::nullopt, [] {
        char buffer[128];
        while (read(0, buffer, sizeof buffer) > 0) {}
    });
    std::this_thread::sleep_for(milliseconds(30));
    const BenchClock::time_point t0 = BenchClock::now();
    for (int b = 0; b < blocks; ++b) Feed(l, block);
    close(l.input);
    l.input = -1;
    const Ended e = Finish(l, limit);
    const double loop = e.ok ? ::Ms(e.at - t0) : Missing;
    return {"Input without a line end (X11, 640×480, openbox)",
            "128-byte read loop",
            {{std::to_string(o.input_mb) + " MB, then one line end, to frame 2",
              Ms(morph),
              Ms(loop),
              Text(Missing, "not run"),
              {AtMostTimes(morph, loop, 3, "read loop")}}}};
}

// ---------------------------------------------------------------------------

// The first line a command prints, or "" when it cannot be run.
std::string FirstLine(const std::string& command) {
    std::string line;
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char b[256];
        if (std::fgets(b, sizeof b, p) != nullptr) line = b;
        pclose(p);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

std::string Header(const Options& o) {
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::string cpu = FirstLine("grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2-");
    while (!cpu.empty() && cpu.front() == ' ') cpu.erase(0, 1);
    const std::string commit = FirstLine("git -C " SOURCE_DIR " rev-parse --short HEAD");
    const std::string dirty =
        FirstLine("git -C " SOURCE_DIR " status --porcelain --untracked-files=no");
    std::string h =
        "Run of " + std::string(date) + ", commit " + (commit.empty() ? "unknown" : commit) +
        (dirty.empty() ? "" : " with changes") + ", on " +
        std::to_string(std::thread::hardware_concurrency()) + " CPUs (" + cpu + "), load average " +
        FirstLine("cut -d' ' -f1-3 /proc/loadavg") + " at the start; Xvfb " +
        FirstLine("dpkg-query -W -f='${Version}' xvfb") + ", openbox " +
        FirstLine("dpkg-query -W -f='${Version}' openbox") + ", weston " +
        FirstLine("dpkg-query -W -f='${Version}' weston") + ", sway " +
        FirstLine("dpkg-query -W -f='${Version}' sway") + ", KWin " +
        FirstLine("dpkg-query -W -f='${Version}' kwin-wayland") + ", SDL " +
        FirstLine("dpkg-query -W -f='${Version}' libsdl2-2.0-0") +
        "; optimised build. Medians; the machine is shared, so only the "
        "ratios of one run mean anything. Repeat it with:\n\n```sh\n./dev bench display" +
        o.arguments + "\n```\n\n";
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    // The programs read their driver file from the directory they run in.
    const std::string cwd = std::filesystem::path(o.morph.path).parent_path().string();
    const Frames frames = DrawFrames(cwd);
    const std::string header = Header(o);

    // --only takes one section or several, joined by commas.
    auto wanted = [&](const std::string& name) {
        return o.only.empty() || ("," + o.only + ",").find("," + name + ",") != std::string::npos;
    };
    // Each section is printed and written as soon as it is measured, into
    // its own "display NAME" lines of the file with the header of this run:
    // a run of some sections leaves the others' tables, and their headers,
    // as they were.
    std::vector<Table> tables;
    bool written = true;
    std::fputs(header.c_str(), stdout);
    auto done = [&](const std::string& name, std::vector<Table> section) {
        const std::string text = Markdown(section);
        std::fflush(stderr);
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        if (!o.write.empty())
            written = WriteSection(o.write, "display " + name, header + text) && written;
        tables.insert(tables.end(), section.begin(), section.end());
    };
    X11Figures x11;
    if (wanted("x11")) {
        std::vector<Table> versus;
        std::vector<Table> section = {X11Section(o, frames, cwd, x11, versus)};
        section.insert(section.end(), versus.begin(), versus.end());
        done("x11", section);
    }
    if (wanted("bytes")) done("bytes", {BytesSection(o, frames, cwd)});
    if (wanted("link")) done("link", {LinkSection(o, frames, cwd)});
    if (wanted("proxy")) done("proxy", {ProxySection(o, frames, cwd)});
    if (wanted("busy")) done("busy", {BusySection(o, frames, cwd)});
    for (const std::string name : {"wayland", "sway"}) {
        if (!wanted(name)) continue;
        std::vector<Table> versus;
        std::vector<Table> section = {name == "wayland"
                                          ? WaylandSection(o, frames, cwd, x11, versus)
                                          : SwaySection(o, frames, cwd, versus)};
        section.insert(section.end(), versus.begin(), versus.end());
        done(name, section);
    }
    if (wanted("exact")) done("exact", {ExactSection(o, frames, cwd)});
    if (wanted("input")) done("input", {InputSection(o, frames, cwd)});
    if (tables.empty()) Die("no section is called " + o.only);
    if (!written) return 1;
    // The bench itself is broken when a floor's time or memory is missing on
    // a plain X server or compositor; morph's own misses are its figures,
    // and so are those of the morph before.
    for (const Table& t : tables) {
        if (t.floor_name == "128-byte read loop" || t.floor_name == "morph before") continue;
        for (const Row& r : t.rows) {
            if (r.floor.unit != "ms" && r.floor.unit != "MB") continue;
            if (std::isnan(r.floor.v) || (std::isnan(r.sdl.v) && r.sdl.text.empty())) {
                Note("no figure for a floor: " + r.figure);
                return 1;
            }
        }
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// One program's run under the display benchmarks: started by our own fork and
// exec (so that its end comes through wait4 with its resource usage), fed
// its line ends, and watched on the X server with the damage probe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/display/damage_probe.h"

constexpr double Missing = NAN;

double Ms(BenchClock::duration d);
[[noreturn]] void Die(const std::string& why);
void Note(const std::string& what);
// The median of the values that are not Missing; Missing if none is.
double Median(std::vector<double> v);

// morph's frames drawn in memory, as the programs show them.
struct Frames {
    int width = 0;
    int height = 0;
    std::uint32_t rgb[256] = {};
    std::vector<std::vector<std::uint8_t>> screens;  // frames 1 .. FrameCount, index 0 .. 6
};

// Draws them with the mode and palette of `dir`/VGA.BGI.
Frames DrawFrames(const std::string& dir);

// For each frame, a few pixels of a screen_w x screen_h display that tell
// that the frame has arrived: the first and last that it lights and the
// frame before does not, and the first and last that it darkens.
std::vector<std::vector<PixelCheck>> FrameChecks(const Frames& f, int screen_w, int screen_h);
using Checks = std::vector<std::vector<PixelCheck>>;

struct Program {
    std::string name;
    std::string path;
};

// Where and how a program runs.
struct Place {
    std::vector<std::string> env;
    std::string cwd;
    int nice = 0;
};

struct Run {
    pid_t pid = -1;
    int pidfd = -1;
    int input = -1;   // write end of its standard input pipe, or -1
    int errors = -1;  // memfd holding its standard error
    BenchClock::time_point start;
};

struct Ended {
    bool ok = false;  // exited with status 0 within the limit
    BenchClock::time_point at;
    long max_rss_kb = 0;
    std::string err;
};

// Starts argv at `place`. With `prefill`, standard input is a pipe already
// holding those bytes and closed; otherwise a pipe the caller writes with
// Feed. `body`, when given, runs in the child in place of exec.
Run Start(const std::vector<std::string>& argv, const Place& place,
          const std::optional<std::string>& prefill, const std::function<void()>& body = {});
bool Feed(Run& r, const std::string& bytes);
// Waits for the end, at most `limit` (then kills it), and reaps it.
Ended Finish(Run& r, BenchClock::duration limit);

// What a stepped run measured (Missing where it did not get that far).
struct Stepped {
    BenchClock::time_point start;
    BenchClock::time_point frame1;
    double to_frame1 = Missing;
    std::vector<double> line_to_pixels;  // frames 2 .. 7
    double last_to_exit = Missing;
    long long idle_ticks = -1;
    long long idle_wakeups = -1;  // context switches of all its threads
    // Other processes it had started by the time frame 7 showed: those
    // still there (zombies too), plus 1 if it had reaped any.
    int processes = -1;
    std::size_t err_bytes = 0;
};

// Steps through the frames with the probe watching: start to frame 1, each
// line end (30 ms after the frame before showed, as a person's) to its
// frame's pixels, the 7th line end to the exit; and, when idle > 0, the CPU
// ticks spent waiting that long on frame 1. `frame_limit` bounds each wait.
Stepped Step(const Program& p, const Place& place, DamageProbe& probe, const Checks& checks,
             std::chrono::seconds idle, BenchClock::duration frame_limit);

struct Whole {
    double wall = Missing;
    double rss_mb = Missing;
    std::size_t err_bytes = 0;
};

// The whole run with all seven line ends already waiting on standard input.
Whole RunWhole(const Program& p, const Place& place);

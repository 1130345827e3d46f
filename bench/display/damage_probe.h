// SPDX-License-Identifier: MIT
// An X client that sees when pixels reach the X server: it watches the root
// window with the Damage extension and, after each damage report, reads back
// a few chosen screen pixels until they hold what is expected. The time of a
// frame is when the report that completed it arrived (CLOCK_MONOTONIC, as
// std::chrono::steady_clock on Linux).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using BenchClock = std::chrono::steady_clock;

struct PixelCheck {
    int x;
    int y;
    std::uint32_t rgb;  // 0xRRGGBB
};

class DamageProbe {
public:
    // Connects to `display` (e.g. ":57"); ok() is false, with error() set,
    // when it cannot or the server has no Damage extension.
    explicit DamageProbe(const std::string& display);
    ~DamageProbe();
    DamageProbe(const DamageProbe&) = delete;
    DamageProbe& operator=(const DamageProbe&) = delete;

    bool ok() const { return display_ != nullptr; }
    const std::string& error() const { return error_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Waits until every check holds (or, with `hold` false, until not all
    // do), at most until `deadline` and while `give_up_fd`, when given, is
    // not readable (a pidfd: while that program runs). On success `when` is
    // the arrival of the damage report after which they held (or now, if
    // they already held). False on timeout or giving up.
    bool WaitFor(const std::vector<PixelCheck>& checks, BenchClock::time_point deadline,
                 BenchClock::time_point& when, int give_up_fd = -1, bool hold = true);

    // Whether a window manager has announced itself on the root window.
    bool WindowManagerRunning();

    // Whether the window manager takes new windows yet: a window mapped while
    // it is still starting can be left unmapped for good. Maps a small window
    // of its own until it is reparented, at most until `deadline`.
    bool WindowManagerManages(BenchClock::time_point deadline);

    // Whether some client has interned the atom `name` since the server
    // started (atoms are never forgotten).
    bool AtomExists(const std::string& name);

private:
    bool Holds(const std::vector<PixelCheck>& checks);
    bool DrainDamage();  // true when a damage report was among the queued events

    // Xlib's own name for Display, so that this header needs no Xlib.
    struct _XDisplay* display_ = nullptr;  // NOLINT(bugprone-reserved-identifier)
    unsigned long root_ = 0;
    unsigned long damage_ = 0;
    int damage_event_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::string error_;
};

// SPDX-License-Identifier: MIT
// The monitors of an X screen, and the one the window covers: the primary,
// else the first. From RandR 1.5's monitors, else Xinerama's screens, else
// the whole screen. The questions are sent without waiting and their answers
// taken later, so that the start asks them within a batch it waits for
// anyway, and a change while running never blocks the wait for input.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

namespace graphics::x11 {

// A part of the screen, in root window pixels.
struct ScreenArea {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    bool operator==(const ScreenArea&) const = default;
};

class Monitors {
public:
    // Asks whether the server has RandR and Xinerama, without waiting: for
    // the first batch.
    static void Prefetch(xcb_connection_t* c);

    // Asks for the monitors of the screen whose root is `root`, without
    // waiting; the extensions' presence must be known (Prefetch answered).
    // `watch`: also have the server report monitor changes to the root, as
    // RandR screen change events.
    void Ask(xcb_connection_t* c, xcb_window_t root, bool watch);

    // Whether the answers to the last Ask have all come; never waits, but
    // may ask more (Xinerama, where RandR told no monitors: the caller
    // sends what is queued). Once they have, Covered() is the monitor to
    // cover on a screen of the given size (the whole screen when the server
    // knows no monitors).
    bool Answered(xcb_connection_t* c, std::uint16_t screen_width, std::uint16_t screen_height);

    // Whether `e` says the monitors may have changed (then Ask again).
    bool IsChange(const xcb_generic_event_t& e) const;

    ScreenArea Covered() const { return covered_; }
    // Its place in the list the server gave (a manager's monitor index), and
    // how many monitors there are.
    int Index() const { return index_; }
    int Count() const { return count_; }

private:
    void AskXinerama(xcb_connection_t* c);

    xcb_connection_t* c_ = nullptr;  // where the extensions below were found
    std::uint8_t randr_event_ = 0;   // the first RandR event code; 0 without RandR
    bool randr_ = false;
    bool xinerama_ = false;
    bool xinerama_asked_ = false;  // for the last Ask
    // Sequence numbers of the questions awaiting answers; 0 when none.
    unsigned version_ = 0;
    unsigned monitors_ = 0;
    unsigned active_ = 0;
    unsigned screens_ = 0;
    // What the answers said so far.
    bool have_monitors_ = false;
    bool randr_told_ = false;  // RandR's last answer named monitors
    bool xinerama_active_ = false;
    ScreenArea from_monitors_{};
    ScreenArea from_screens_{};
    int monitors_index_ = 0;
    int monitors_count_ = 0;
    int screens_index_ = 0;
    int screens_count_ = 0;

    ScreenArea covered_{};
    int index_ = 0;
    int count_ = 1;
};

}  // namespace graphics::x11

// SPDX-License-Identifier: MIT
// The keys pressed in the window, read through the server's own keyboard
// map (XKB, fetched by xkbcommon-x11) and judged by display/keys.h.
#pragma once

#include <xcb/xcb.h>

#include <bitset>
#include <cstdint>

#include "display/keys.h"

namespace graphics::x11 {

class Keys {
public:
    Keys() = default;
    ~Keys() { Forget(); }
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;

    // Asks whether the server has XKB, in the first batch of the start.
    static void Prefetch(xcb_connection_t* c);

    // Asks for XKB's view of the keyboard (the layout in each key event's
    // state, no repeats without releases, word of keymap changes). Sends
    // only: nothing is awaited. Needs the extension's data at hand.
    void Start(xcb_connection_t* c);

    // What a key press means. The map is read at the first press that needs
    // it, which waits on the server (after the start, not during it).
    KeyMeaning Press(const xcb_key_press_event_t& event);
    void Release(const xcb_key_release_event_t& event);

    // Takes note of `event` if it is one of XKB's: a changed map is read
    // again at the next press. Any other event is left alone.
    void Handle(const xcb_generic_event_t& event);

    // Frees the map without a word to the server.
    void Forget();

private:
    bool Load();

    xcb_connection_t* c_ = nullptr;
    std::uint8_t first_event_ = 0;  // 0: no XKB
    std::int32_t device_ = -1;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    std::bitset<256> down_;
};

}  // namespace graphics::x11

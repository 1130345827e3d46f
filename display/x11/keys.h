// SPDX-License-Identifier: MIT
// What a key pressed in the window means, read through the server's own
// keyboard map (XKB, by xkbcommon): Return and KP_Enter end a line; Control
// with the key that types "c", or with Pause, interrupts. Where the active
// layout types no "c" (Russian, Greek), the key that types it in the first
// layout that does counts, as desktop shortcuts do; where none does, the key
// in the place of a US keyboard's "c".
#pragma once

#include <xcb/xcb.h>

#include <bitset>
#include <cstdint>

struct xkb_context;
struct xkb_keymap;

namespace graphics::x11 {

enum class KeyMeaning { None, LineEnd, Interrupt };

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

    // True when `event` is one of XKB's (it is then handled: a changed map
    // is read again at the next press).
    bool Handle(const xcb_generic_event_t& event);

    // Frees the map without a word to the server.
    void Forget();

private:
    bool Load();
    bool TypesC(std::uint32_t key, std::uint32_t layout) const;
    std::uint32_t Sym(std::uint32_t key, std::uint32_t layout) const;

    xcb_connection_t* c_ = nullptr;
    std::uint8_t first_event_ = 0;  // 0: no XKB
    std::int32_t device_ = -1;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    std::bitset<256> down_;
};

}  // namespace graphics::x11

// SPDX-License-Identifier: MIT
// The seat: its keyboard, read through the keymap the compositor sends and
// judged by display/keys.h, and its pointer, hidden over the window. Its
// listeners reach it through their data pointer.
#pragma once

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>

namespace graphics::wayland {

// What the user asked for in the window, not yet taken by a wait.
struct Asked {
    int enters = 0;          // Enter (or keypad Enter) presses
    bool interrupt = false;  // Ctrl-C or Ctrl-Pause, or the window closed
};

struct Seat {
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;  // while the seat has one
    wl_pointer* pointer = nullptr;    // while the seat has one
    xkb_context* xkb = nullptr;
    xkb_keymap* keymap = nullptr;  // the last one the compositor sent that could be read
    xkb_state* keys = nullptr;
    Asked* asked = nullptr;  // where the keys' meanings go
};

// Binds the seat the registry offers as `name` (at version `offered`) and
// follows its keyboard and pointer; what the keys mean goes to `asked`.
// `seat` and `asked` stay where they are until DropSeat.
void BindSeat(Seat& seat, wl_registry* registry, std::uint32_t name, std::uint32_t offered,
              Asked& asked);

// Forgets the seat's objects (nothing is sent) and frees its keymap.
void DropSeat(Seat& seat);

}  // namespace graphics::wayland

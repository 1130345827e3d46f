// SPDX-License-Identifier: MIT
// What a key pressed in the window means, read through the keyboard's map
// (libxkbcommon), so that the back ends that get their keymap from the
// display (Wayland's wl_keyboard, X11's XKB) read it alike and answer alike.
#pragma once

#include <xkbcommon/xkbcommon.h>

namespace graphics {

enum class KeyMeaning {
    None,
    LineEnd,    // Return or KP_Enter
    Interrupt,  // Control with "c", or with Pause
};

// A context for keymaps that come whole from the display (as text, or read
// from the server): no include paths, no names from the environment, and
// no messages, as the program's reasons are its own. Null when there is no
// memory for it.
xkb_context* NewKeymapContext();

// What pressing `key` means with layout `active` in force and Control held
// or not. The "c" that counts is the key that types it in the active layout;
// where that layout types no "c" (Russian, Greek), the key that types it in
// the first layout that does, as desktop shortcuts do; where none does, the
// key in the place of a US keyboard's "c".
KeyMeaning MeaningOfKey(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t active,
                        bool control);

}  // namespace graphics

// SPDX-License-Identifier: MIT
#include "display/wayland/keyboard.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "display/keys.h"

namespace graphics::wayland {

namespace {

// Turns what the user does at the seat into a count of Enter presses and an interrupt flag.
// BindSeat starts it: capability events then create or destroy the keyboard and pointer, a keymap
// event builds the xkb state, modifier events update that state, and key presses are read against
// it. The Seat handed over as listener data carries all of this between events, and the results go
// to the Asked it points to. DropSeat releases the lot.
void OnKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    Seat& s = *static_cast<Seat*>(data);
    if (s.xkb == nullptr) s.xkb = NewKeymapContext();
    xkb_keymap* keymap = nullptr;
    // Reading past the end of the file would end the run by SIGBUS.
    struct stat file {};
    // The smaller size wins: 4096 announced for a file of 100 bytes maps 100.
    if (fstat(fd, &file) == 0 && file.st_size >= 0) {
        size = static_cast<std::uint32_t>(std::min<off_t>(size, file.st_size));
    }
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && s.xkb != nullptr && size > 0) {
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            // The text ends at its NUL, or at the end of the mapping if it has none.
            keymap =
                xkb_keymap_new_from_buffer(s.xkb, static_cast<const char*>(text),
                                           strnlen(static_cast<const char*>(text), size),
                                           XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
            munmap(text, size);
        }
    }
    // The descriptor is ours with each event, so it is closed whether or not the keymap could be
    // read.
    close(fd);
    if (keymap == nullptr) return;  // the keys of the old one, if any, stay
    xkb_state* keys = xkb_state_new(keymap);
    if (keys == nullptr) {
        xkb_keymap_unref(keymap);
        return;
    }
    // Released only once both replacements exist, so a failure above leaves the old pair working.
    // On the first keymap both are null, which xkbcommon accepts.
    xkb_state_unref(s.keys);
    xkb_keymap_unref(s.keymap);
    s.keymap = keymap;
    s.keys = keys;
}

// Needed though empty: libwayland aborts on an event whose listener entry is null.
void OnKeyboardEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void OnKeyboardLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}

void OnKey(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
           std::uint32_t state) {
    Seat& s = *static_cast<Seat*>(data);
    // Releases are skipped so that a press counts once; before the first keymap no key has a
    // meaning.
    if (state != WL_KEYBOARD_KEY_STATE_PRESSED || s.keys == nullptr) return;
    // Wayland's key numbers are the kernel's; XKB's are 8 more.
    const xkb_layout_index_t layout =
        xkb_state_serialize_layout(s.keys, XKB_STATE_LAYOUT_EFFECTIVE);
    // The call gives -1 when the keymap has no such modifier, hence > 0 and not != 0.
    const bool control =
        xkb_state_mod_name_is_active(s.keys, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
    // The kernel's Enter, 28, is looked up as 36.
    switch (MeaningOfKey(s.keymap, key + 8, layout, control)) {
        case KeyMeaning::LineEnd:
            ++s.asked->enters;
            break;
        case KeyMeaning::Interrupt:
            s.asked->interrupt = true;
            break;
        case KeyMeaning::None:
            break;
    }
}

void OnModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                 std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
    Seat& s = *static_cast<Seat*>(data);
    // The compositor sends a single layout number; it goes in as the locked layout, and OnKey
    // reads the effective one back.
    if (s.keys != nullptr) xkb_state_update_mask(s.keys, depressed, latched, locked, 0, 0, group);
}

// Repeating a held key is left to the client, and none is done here: holding Enter counts once.
void OnRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

const wl_keyboard_listener KeyboardListener{OnKeymap, OnKeyboardEnter, OnKeyboardLeave,
                                            OnKey,    OnModifiers,     OnRepeatInfo};

// No pointer over the picture.
void OnPointerEnter(void*, wl_pointer* pointer, std::uint32_t serial, wl_surface*, wl_fixed_t,
                    wl_fixed_t) {
    // A null surface hides the cursor. It takes the serial of this enter, so it is done anew each
    // time the pointer comes in.
    wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
}
void OnPointerLeave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}
void OnPointerMotion(void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
void OnPointerButton(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t,
                     std::uint32_t) {}
void OnPointerAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void OnPointerFrame(void*, wl_pointer*) {}
void OnPointerAxisSource(void*, wl_pointer*, std::uint32_t) {}
void OnPointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void OnPointerAxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
void OnPointerAxisValue120(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

const wl_pointer_listener PointerListener{
    OnPointerEnter,        OnPointerLeave,       OnPointerMotion,     OnPointerButton,
    OnPointerAxis,         OnPointerFrame,       OnPointerAxisSource, OnPointerAxisStop,
    OnPointerAxisDiscrete, OnPointerAxisValue120};

void OnSeatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    Seat& s = *static_cast<Seat*>(data);
    const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    const bool pointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
    // Capabilities may be announced again at any time; the null test keeps a repeat from making a
    // second keyboard.
    if (keyboard && s.keyboard == nullptr) {
        s.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(s.keyboard, &KeyboardListener, &s);
    } else if (!keyboard && s.keyboard != nullptr) {
        wl_keyboard_destroy(s.keyboard);
        s.keyboard = nullptr;
    }
    if (pointer && s.pointer == nullptr) {
        s.pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(s.pointer, &PointerListener, nullptr);
    } else if (!pointer && s.pointer != nullptr) {
        wl_pointer_destroy(s.pointer);
        s.pointer = nullptr;
    }
}

void OnSeatName(void*, wl_seat*, const char*) {}

const wl_seat_listener SeatListener{OnSeatCapabilities, OnSeatName};

}  // namespace

void BindSeat(Seat& seat, wl_registry* registry, std::uint32_t name, std::uint32_t offered,
              Asked& asked) {
    // Asking for more than is offered is a protocol error: offered 9 binds 5, offered 3 binds 3.
    seat.seat = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, std::min<std::uint32_t>(offered, 5)));
    // Set before events are dispatched, as OnKey uses it without a null test.
    seat.asked = &asked;
    wl_seat_add_listener(seat.seat, &SeatListener, &seat);
}

void DropSeat(Seat& seat) {
    // The wl_ destroy calls need the null tests, as Close also runs with no seat bound; the xkb
    // ones take null.
    if (seat.keyboard != nullptr) wl_keyboard_destroy(seat.keyboard);
    if (seat.pointer != nullptr) wl_pointer_destroy(seat.pointer);
    if (seat.seat != nullptr) wl_seat_destroy(seat.seat);
    xkb_state_unref(seat.keys);
    xkb_keymap_unref(seat.keymap);
    xkb_context_unref(seat.xkb);
    // Makes a second call harmless and lets OnGlobal bind a seat again.
    seat = Seat{};
}

}  // namespace graphics::wayland

// SPDX-License-Identifier: MIT
#include "display/x11/keyboard.h"

// xcb/xkb.h names a structure field "explicit", which C++ does not allow.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#include <xkbcommon/xkbcommon-x11.h>

#include <cstdlib>

#include "display/x11/connect.h"

namespace graphics::x11 {

// Sends the extension query without waiting, so that Start, which needs the answer, blocks only if
// it has not come yet.
void Keys::Prefetch(xcb_connection_t* c) { xcb_prefetch_extension_data(c, &xcb_xkb_id); }

void Keys::Start(xcb_connection_t* c) {
    c_ = c;
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
    // Load and Handle read a first_event_ of 0 as a server without XKB.
    if (xkb == nullptr || xkb->present == 0) return;
    first_event_ = xkb->first_event;
    // Goes out before the other XKB requests: the server refuses those from a client that has not
    // asked for the extension.
    xcb_discard_reply(
        c, xcb_xkb_use_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION)
               .sequence);
    // A held key then repeats as presses with no release between them. With the usual release
    // before each repeat, down_ would be cleared and every repeat would pass for a new press.
    xcb_discard_reply(
        c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD,
                                    XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                    XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0)
               .sequence);
    const std::uint16_t which =
        XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    // Both events are selected with all their details, so no detail list follows.
    xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, which, 0, which, 0, 0, nullptr);
}

// Builds the keymap at the first press that needs it and keeps it until Handle or Forget drops it.
// A failure is not remembered: the next new press tries again.
bool Keys::Load() {
    if (keymap_ != nullptr) return true;
    if (first_event_ == 0) return false;
    if (context_ == nullptr) context_ = NewKeymapContext();
    if (context_ == nullptr) return false;
    // xkbcommon waits for its replies without a bound: a display silent
    // for the limit meanwhile is taken as lost.
    const Watched watched;
    if (device_ < 0) device_ = xkb_x11_get_core_keyboard_device_id(c_);
    if (device_ < 0) return false;
    keymap_ = xkb_x11_keymap_new_from_device(context_, c_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
    return keymap_ != nullptr;
}

KeyMeaning Keys::Press(const xcb_key_press_event_t& event) {
    const std::uint8_t key = event.detail;
    const bool repeat = down_.test(key);
    down_.set(key);
    if (repeat || !Load()) return KeyMeaning::None;  // one press, one line
    // XKB puts the active layout in bits 13 and 14 of the state.
    return MeaningOfKey(keymap_, key, (event.state >> 13) & 3u,
                        (event.state & XCB_MOD_MASK_CONTROL) != 0);
}

void Keys::Release(const xcb_key_release_event_t& event) { down_.reset(event.detail); }

void Keys::Handle(const xcb_generic_event_t& event) {
    // The top bit only marks an event sent by another client.
    if (first_event_ == 0 || (event.response_type & 0x7f) != first_event_) return;
    // XKB's own event code is the second byte.
    const auto kind = reinterpret_cast<const std::uint8_t*>(&event)[1];
    if (kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY) {
        xkb_keymap_unref(keymap_);
        keymap_ = nullptr;
        // A changed map leaves the device id valid; a new keyboard may bring another.
        if (kind == XCB_XKB_NEW_KEYBOARD_NOTIFY) device_ = -1;
    }
}

void Keys::Forget() {
    xkb_keymap_unref(keymap_);
    keymap_ = nullptr;
    xkb_context_unref(context_);
    context_ = nullptr;
    device_ = -1;
    first_event_ = 0;
    down_.reset();
}

}  // namespace graphics::x11

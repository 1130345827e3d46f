// SPDX-License-Identifier: MIT
#include "display/keys.h"

#include <cstdarg>

namespace graphics {

namespace {

// The key's first-level symbol in `layout`, or 0.
xkb_keysym_t Sym(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t layout) {
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap, key, layout, 0, &syms);
    return n > 0 ? syms[0] : 0;
}

bool TypesC(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t layout) {
    const xkb_keysym_t sym = Sym(keymap, key, layout);
    return sym == XKB_KEY_c || sym == XKB_KEY_C;
}

void KeepQuiet(xkb_context*, xkb_log_level, const char*, va_list) {}

}  // namespace

xkb_context* NewKeymapContext() {
    xkb_context* context = xkb_context_new(static_cast<xkb_context_flags>(
        XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (context != nullptr) xkb_context_set_log_fn(context, KeepQuiet);
    return context;
}

KeyMeaning MeaningOfKey(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t active,
                        bool control) {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap);
    if (layouts == 0) return KeyMeaning::None;
    active %= layouts;
    const xkb_keysym_t sym = Sym(keymap, key, active);
    if (!control) {
        return sym == XKB_KEY_Return || sym == XKB_KEY_KP_Enter ? KeyMeaning::LineEnd
                                                                : KeyMeaning::None;
    }
    if (sym == XKB_KEY_Pause || sym == XKB_KEY_Break) return KeyMeaning::Interrupt;
    // The layout whose "c" counts: the active one when it has one, else the
    // first that has.
    const xkb_keycode_t low = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t high = xkb_keymap_max_keycode(keymap);
    for (xkb_layout_index_t i = 0; i <= layouts; ++i) {
        const xkb_layout_index_t layout = i == 0 ? active : i - 1;
        for (xkb_keycode_t k = low; k <= high; ++k) {
            if (TypesC(keymap, k, layout)) {
                return k == key ? KeyMeaning::Interrupt : KeyMeaning::None;
            }
        }
    }
    // No layout types "c": the key where a US keyboard has it.
    return xkb_keymap_key_by_name(keymap, "AB03") == key ? KeyMeaning::Interrupt : KeyMeaning::None;
}

}  // namespace graphics

// SPDX-License-Identifier: MIT
// What a key pressed in the window means, through real keymaps compiled from
// the system's layouts: the "c" that interrupts moves with the layout, and a
// non-Latin layout still has one.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "display/keys.h"

using graphics::KeyMeaning;
using graphics::MeaningOfKey;

namespace {

struct KeymapFree {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
using Keymap = std::unique_ptr<xkb_keymap, KeymapFree>;

// A keymap of `layouts` ("ru,us") and `variants` (",dvorak"), one per group.
Keymap Compile(const std::string& layouts, const std::string& variants) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (context == nullptr) return nullptr;
    const xkb_rule_names names{"evdev", "pc105", layouts.c_str(), variants.c_str(), nullptr};
    Keymap keymap(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    xkb_context_unref(context);
    return keymap;
}

struct Press {
    const char* what;
    const char* layouts;
    const char* variants;
    xkb_layout_index_t active;
    const char* key;  // XKB's name of the key's place: AB03 is "c" on a US keyboard
    bool control;
    KeyMeaning meaning;
};

void PrintTo(const Press& p, std::ostream* os) { *os << p.what; }

class KeyMeaningTest : public testing::TestWithParam<Press> {};

TEST_P(KeyMeaningTest, IsReadThroughTheLayout) {
    const Press& p = GetParam();
    const Keymap keymap = Compile(p.layouts, p.variants);
    ASSERT_NE(keymap, nullptr) << "no keymap for " << p.layouts;
    const xkb_keycode_t key = xkb_keymap_key_by_name(keymap.get(), p.key);
    ASSERT_NE(key, XKB_KEYCODE_INVALID) << p.key;
    EXPECT_EQ(MeaningOfKey(keymap.get(), key, p.active, p.control), p.meaning);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyMeaningTest,
    testing::Values(
        Press{"CtrlC", "us", "", 0, "AB03", true, KeyMeaning::Interrupt},
        Press{"CWithoutControl", "us", "", 0, "AB03", false, KeyMeaning::None},
        Press{"ControlWithAnotherLetter", "us", "", 0, "AB02", true, KeyMeaning::None},
        Press{"CtrlPause", "us", "", 0, "PAUS", true, KeyMeaning::Interrupt},
        Press{"Return", "us", "", 0, "RTRN", false, KeyMeaning::LineEnd},
        Press{"KeypadEnter", "us", "", 0, "KPEN", false, KeyMeaning::LineEnd},
        // Dvorak types "c" where QWERTY has "i", and "j" in QWERTY's "c" place.
        Press{"DvorakC", "us", "dvorak", 0, "AD08", true, KeyMeaning::Interrupt},
        Press{"DvorakJ", "us", "dvorak", 0, "AB03", true, KeyMeaning::None},
        // Russian active: the "c" of the first Latin layout counts.
        Press{"RussianThenDvorak", "ru,us", ",dvorak", 0, "AD08", true, KeyMeaning::Interrupt},
        Press{"RussianThenDvorakNotQwertyPlace", "ru,us", ",dvorak", 0, "AB03", true,
              KeyMeaning::None},
        Press{"UsThenRussianActive", "us,ru", "", 1, "AB03", true, KeyMeaning::Interrupt},
        Press{"DvorakActiveBesideUs", "us,us", ",dvorak", 1, "AD08", true, KeyMeaning::Interrupt},
        // No layout types "c": the key in a US keyboard's place.
        Press{"RussianAlone", "ru", "", 0, "AB03", true, KeyMeaning::Interrupt}),
    [](const testing::TestParamInfo<Press>& p) { return p.param.what; });

}  // namespace

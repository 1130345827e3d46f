// SPDX-License-Identifier: MIT
// What the X11 start reads from others, on arbitrary bytes: the first byte
// picks the reader. A set-up answer that is accepted must be one XCB can
// walk whole (formats, screens, depths, visuals) without reading past its
// bytes, which sit in a block of exactly their size so that the address
// sanitizer sees any read beyond; a refusal's reason must be printable. An
// authority file's cookie must be MIT-MAGIC-COOKIE-1's, or none.
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "display/x11/setup.h"
#include "fuzz/check.h"

using graphics::x11::Cookie;
using graphics::x11::FindCookieIn;
using graphics::x11::JudgeSetUpAnswer;
using graphics::x11::SetUpVerdict;

namespace {

// Every byte XCB's walks of the answer reach, summed, so that none is
// skipped.
unsigned WalkAsXcb(const xcb_setup_t* setup) {
    unsigned sum = setup->maximum_request_length;
    const char* vendor = xcb_setup_vendor(setup);
    for (int i = 0; i < xcb_setup_vendor_length(setup); ++i)
        sum += static_cast<unsigned char>(vendor[i]);
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
        sum += f.data->depth + f.data->bits_per_pixel + f.data->scanline_pad;
    }
    for (auto s = xcb_setup_roots_iterator(setup); s.rem > 0; xcb_screen_next(&s)) {
        sum += s.data->root + s.data->root_visual + s.data->width_in_pixels + s.data->root_depth;
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem > 0; xcb_depth_next(&d)) {
            sum += d.data->depth;
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
                sum += v.data->visual_id + v.data->_class + v.data->red_mask + v.data->blue_mask;
            }
        }
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) != 0) {
        const Cookie cookie = FindCookieIn(bytes, graphics::x11::FamilyLocal, "host", "0");
        Check(cookie.name.empty() ? cookie.data.empty() : cookie.name == "MIT-MAGIC-COOKIE-1",
              "a cookie of another kind");
        Check(cookie.data.size() <= bytes.size(), "a cookie longer than the file");
        return 0;
    }
    const SetUpVerdict verdict = JudgeSetUpAnswer(bytes);
    if (verdict.kind == SetUpVerdict::Refused) {
        Check(!verdict.text.empty(), "a refusal without a reason");
        for (const char c : verdict.text) Check(c >= ' ' && c <= '~', "an unprintable reason");
    } else if (verdict.kind == SetUpVerdict::Malformed) {
        Check(!verdict.text.empty(), "a malformed answer without a word on what is wrong");
    } else {
        void* exact = std::malloc(bytes.size());
        std::memcpy(exact, bytes.data(), bytes.size());
        const auto* setup = static_cast<const xcb_setup_t*>(exact);
        Check(setup->status == 1, "accepted without status 1");
        Check(setup->maximum_request_length >= 4096, "a request length under the protocol's");
        volatile unsigned sum = WalkAsXcb(setup);
        (void)sum;
        std::free(exact);
    }
    return 0;
}

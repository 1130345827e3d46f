// SPDX-License-Identifier: MIT
// What the X11 start reads from others, judged before it is trusted: the
// server's answer to the connection set-up and the authority file's
// entries. Plain functions on bytes, with no socket or file (so that they
// can be fed anything: fuzz/x11_setup_fuzz.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace graphics::x11 {

// The MIT-MAGIC-COOKIE-1 for a display: the name and the data, as the
// set-up sends them; both empty when there is none.
struct Cookie {
    std::string name;
    std::string data;
};

// The authority file's address families (as in X11/Xauth.h).
inline constexpr std::uint16_t FamilyInternet = 0;
inline constexpr std::uint16_t FamilyInternet6 = 6;
inline constexpr std::uint16_t FamilyLocal = 256;
inline constexpr std::uint16_t FamilyWild = 65535;

// The first MIT-MAGIC-COOKIE-1 entry of an authority file's bytes for
// `family` and `address` (an entry of the wild family matches any) and the
// display `number` (an entry without one matches any), as libXau picks it.
// An entry cut short ends the search, as there.
Cookie FindCookieIn(std::string_view file, std::uint16_t family, std::string_view address,
                    std::string_view number);

// What a set-up answer comes to. `answer` is all that came: 8 bytes, then
// as many words as they say, in the byte order the request asked for (our
// own).
struct SetUpVerdict {
    enum Kind { Accepted, Refused, Malformed };
    Kind kind = Malformed;
    // Refused: the server's reason, control characters as '?'.
    // Malformed: what is wrong with it.
    std::string text;
};

// Accepted only when every length and count in the answer lies within its
// bytes (so that XCB's walks of it stay inside) and the limits XCB relies
// on are at least the protocol's (a request length of 4096 words, a
// resource-id mask of 18 bits in a row): below them XCB starts waits of its
// own that nothing bounds.
SetUpVerdict JudgeSetUpAnswer(std::string_view answer);

}  // namespace graphics::x11

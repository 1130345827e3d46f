// SPDX-License-Identifier: MIT
#include "display/x11/setup.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace graphics::x11 {

namespace {

// One entry of an authority file: a family, then address, display number,
// name and data, each a 16-bit big-endian length and its bytes. False at
// the end of the bytes, or where an entry is cut short (as libXau, the
// entries before it still count).
struct AuthorityEntry {
    std::uint16_t family = 0;
    std::string_view address, number, name, data;
};

bool NextEntry(std::string_view& bytes, AuthorityEntry& entry) {
    const auto u16 = [&](std::uint16_t& v) {
        if (bytes.size() < 2) return false;
        v = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) << 8 |
                                       static_cast<unsigned char>(bytes[1]));
        bytes.remove_prefix(2);
        return true;
    };
    const auto field = [&](std::string_view& v) {
        std::uint16_t length = 0;
        if (!u16(length) || bytes.size() < length) return false;
        v = bytes.substr(0, length);
        bytes.remove_prefix(length);
        return true;
    };
    return u16(entry.family) && field(entry.address) && field(entry.number) && field(entry.name) &&
           field(entry.data);
}

// The server's own words, for a reason: what a terminal would take as
// control (an escape sequence) becomes '?', trailing padding goes.
std::string Printable(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.remove_suffix(1);
    std::string out(text);
    for (char& c : out) {
        if (c < ' ' || c > '~') c = '?';
    }
    return out.empty() ? "no reason given" : out;
}

// Reads a field of the answer, in our own byte order (the set-up asked
// for it).
template <typename T>
T At(std::string_view answer, std::size_t offset) {
    T v{};
    std::memcpy(&v, answer.data() + offset, sizeof v);
    return v;
}

constexpr std::size_t Pad4(std::size_t n) { return (n + 3) / 4 * 4; }

// What is wrong with an answer of status 1 (accepted), empty when nothing.
// A request length under 4096 words would send XCB into a wait for
// BIG-REQUESTS, a resource-id mask of few bits into one for more ids.
std::string CheckAccepted(std::string_view answer) {
    constexpr std::size_t Fixed = 40;
    if (answer.size() < Fixed) return "it ends within its fixed part";
    if (At<std::uint16_t>(answer, 2) != 11) {
        return "protocol version " + std::to_string(At<std::uint16_t>(answer, 2)) + ", not 11";
    }
    const auto base = At<std::uint32_t>(answer, 12);
    const auto mask = At<std::uint32_t>(answer, 16);
    const std::uint32_t low = mask >> std::countr_zero(mask | 0x80000000u);
    if (std::popcount(mask) < 18 || (low & (low + 1)) != 0 || (base & mask) != 0) {
        return "a resource-id mask that is not 18 or more bits in a row";
    }
    const auto request_words = At<std::uint16_t>(answer, 26);
    if (request_words < 4096) {
        return "a maximum request length of " + std::to_string(request_words) +
               " words, under the protocol's 4096";
    }
    std::size_t at = Fixed + Pad4(At<std::uint16_t>(answer, 24));
    if (at > answer.size()) return "the vendor's name runs past its end";
    at += std::size_t{8} * At<std::uint8_t>(answer, 29);
    if (at > answer.size()) return "the pixmap formats run past its end";
    const int screens = At<std::uint8_t>(answer, 28);
    if (screens == 0) return "no screen";
    for (int s = 0; s < screens; ++s) {
        const std::string which = "screen " + std::to_string(s);
        constexpr std::size_t ScreenBytes = 40;
        if (at + ScreenBytes > answer.size()) return which + " runs past its end";
        const int depths = At<std::uint8_t>(answer, at + 39);
        at += ScreenBytes;
        for (int d = 0; d < depths; ++d) {
            constexpr std::size_t DepthBytes = 8;
            if (at + DepthBytes > answer.size()) return which + "'s depths run past its end";
            at += DepthBytes + std::size_t{24} * At<std::uint16_t>(answer, at + 2);
            if (at > answer.size()) return which + "'s visuals run past its end";
        }
    }
    return "";
}

}  // namespace

Cookie FindCookieIn(std::string_view file, std::uint16_t family, std::string_view address,
                    std::string_view number) {
    Cookie cookie;
    for (AuthorityEntry entry; NextEntry(file, entry);) {
        const bool here =
            entry.family == FamilyWild || (entry.family == family && entry.address == address);
        const bool display = entry.number.empty() || entry.number == number;
        if (here && display && entry.name == "MIT-MAGIC-COOKIE-1") {
            cookie.name = entry.name;
            cookie.data = entry.data;
            break;
        }
    }
    return cookie;
}

SetUpVerdict JudgeSetUpAnswer(std::string_view answer) {
    if (answer.size() < 8) return {SetUpVerdict::Malformed, "it ends within its fixed part"};
    const auto status = static_cast<unsigned char>(answer[0]);
    if (status == 0 || status == 2) {  // failed; more authentication wanted
        const std::size_t length =
            status == 0 ? static_cast<unsigned char>(answer[1]) : answer.size() - 8;
        if (8 + length > answer.size()) {
            return {SetUpVerdict::Malformed, "its reason runs past its end"};
        }
        return {SetUpVerdict::Refused, Printable(answer.substr(8, length))};
    }
    if (status != 1) return {SetUpVerdict::Malformed, "status " + std::to_string(status)};
    std::string wrong = CheckAccepted(answer);
    if (!wrong.empty()) return {SetUpVerdict::Malformed, std::move(wrong)};
    return {SetUpVerdict::Accepted, ""};
}

}  // namespace graphics::x11

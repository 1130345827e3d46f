// SPDX-License-Identifier: MIT
#include "driver/runtime_error.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace {

void PutDecimal3(char* out, unsigned value) {
    out[0] = static_cast<char>('0' + value / 100);
    out[1] = static_cast<char>('0' + value / 10 % 10);
    out[2] = static_cast<char>('0' + value % 10);
}

void PutHex4(char* out, unsigned value) {
    constexpr char Digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 4; ++i) out[i] = Digits[(value >> (12 - 4 * i)) & 0xF];
}

// The address relative to the start of the executable it lies in, so that the
// same fault reports the same location whatever address the program was
// loaded at.
std::uint32_t LoadRelative(std::uintptr_t address) {
    Dl_info info{};
    // The address is a code address handed in as a number; dladdr wants it back.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (dladdr(reinterpret_cast<const void*>(address), &info) != 0 && info.dli_fbase != nullptr) {
        address -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
    return static_cast<std::uint32_t>(address);
}

}  // namespace

std::size_t FormatRuntimeError(char (&text)[RuntimeErrorTextSize], int error,
                               std::uint32_t location) {
    constexpr char Pattern[] = "Runtime error 000 at 0000:0000.\r\n";
    static_assert(sizeof Pattern == RuntimeErrorTextSize + 1);
    for (std::size_t i = 0; i < RuntimeErrorTextSize; ++i) text[i] = Pattern[i];
    PutDecimal3(text + 14, static_cast<unsigned>(error) & 0xFF);
    PutHex4(text + 21, location >> 16);
    PutHex4(text + 26, location & 0xFFFF);
    return RuntimeErrorTextSize;
}

void RuntimeError(int error, std::uintptr_t code_address) {
    char text[RuntimeErrorTextSize];
    const std::size_t length = FormatRuntimeError(text, error, LoadRelative(code_address));

    // Closing the streams closes descriptors 0 and 1 as well, yet the report
    // must still reach whatever standard output was: keep a copy of it.
    std::fflush(stdout);
    const int out = dup(STDOUT_FILENO);
    std::fclose(stdin);
    std::fclose(stdout);
    for (std::size_t i = 0; i < length; ++i) {
        [[maybe_unused]] const ssize_t n = write(out, &text[i], 1);
    }
    std::exit(error & 0xFF);
}

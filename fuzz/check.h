// SPDX-License-Identifier: MIT
// What a fuzz target does when a property does not hold: says which, under
// the target's name, and aborts, so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void Broken(const char* what) {
    std::fprintf(stderr, "%s: %s\n", FUZZ_TARGET, what);
    std::abort();
}

inline void Check(bool holds, const char* what) {
    if (!holds) Broken(what);
}

// SPDX-License-Identifier: MIT
// The run-time error report that ends the run after a failed read.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest report: "Runtime error NNN at XXXX:XXXX." CR LF.
inline constexpr std::size_t RuntimeErrorTextSize = 33;

// Writes the report for `error` at `location` into `text`; returns its length.
// The error is given by its low 8 bits, the location as its two 16-bit halves.
std::size_t FormatRuntimeError(char (&text)[RuntimeErrorTextSize], int error,
                               std::uint32_t location);

// Writes out pending standard output, closes standard input and output, writes
// the report unbuffered, one character at a time, to the original standard
// output, and ends the process with the low 8 bits of `error` as its status.
// `code_address` is the failing error test's; the report gives it relative to
// the executable's load address.
[[noreturn]] void RuntimeError(int error, std::uintptr_t code_address);

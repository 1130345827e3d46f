// SPDX-License-Identifier: MIT
#include "graphics/failure.h"

#include <cstdarg>
#include <cstdio>

namespace graphics {

namespace {

// Long enough for a path and a line of a driver file; longer text is cut.
char Reason[512];

}  // namespace

void NoteFailure(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(Reason, sizeof Reason, format, args);
    va_end(args);
}

void ReportFailure(const char* fallback) {
    std::fprintf(stderr, "morph: %s\n", Reason[0] != '\0' ? Reason : fallback);
    std::fflush(stderr);
    ClearFailure();
}

void ClearFailure() { Reason[0] = '\0'; }

const char* NotedFailure() { return Reason; }

}  // namespace graphics

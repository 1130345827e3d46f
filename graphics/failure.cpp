// SPDX-License-Identifier: MIT
#include "graphics/failure.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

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

namespace {

void WriteAll(int fd, const char* text) {
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void AbandonStart(const char* reason) {
    WriteAll(STDERR_FILENO, "morph: ");
    WriteAll(STDERR_FILENO, reason);
    WriteAll(STDERR_FILENO, "\n");
    WriteAll(STDOUT_FILENO, NotInitializedLine);
    _exit(1);
}

}  // namespace graphics

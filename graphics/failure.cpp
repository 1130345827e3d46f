// SPDX-License-Identifier: MIT
#include "graphics/failure.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>

namespace graphics {

namespace {

// Long enough for a path and a line of a driver file, or for two displays'
// reasons on one line (each display's name is quoted cut to 255
// characters); longer text is cut.
char Reason[1024];

}  // namespace

void NoteFailure(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(Reason, sizeof Reason, format, args);
    va_end(args);
    // One line of text, whatever the environment or a file name holds: a line
    // end or an escape sequence would reach the user's terminal as it is.
    for (char& c : Reason) {
        if (c == '\0') break;
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = '?';
    }
}

void ReportFailure(const char* fallback) {
    std::fprintf(stderr, "morph: %s\n", Reason[0] != '\0' ? Reason : fallback);
    std::fflush(stderr);
    ClearFailure();
}

void ClearFailure() { Reason[0] = '\0'; }

const char* NotedFailure() { return Reason; }

const char* FileKind(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else";
}

}  // namespace graphics

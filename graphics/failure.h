// SPDX-License-Identifier: MIT
// Why InitGraph failed, in words for the user. Standard output keeps the
// layer's one fixed line; the reason goes to standard error, once, as
// "morph: <reason>" and LF, when InitGraph gives up.
#pragma once

#include <sys/types.h>

namespace graphics {

// The layer's one line on standard output while graphics is off.
inline constexpr char NotInitializedLine[] =
    "BGI Error: Graphics not initialized (use InitGraph)\r\n";

// Records the reason for the failure under way (printf-style, one line, no
// line end; a control character in it is kept as '?'). A later note replaces an earlier one: the last word is the one
// nearest the cause. Safe to call while graphics is off.
[[gnu::format(printf, 1, 2)]] void NoteFailure(const char* format, ...);

// Writes the recorded reason, or `fallback` when none was noted, to standard
// error and forgets it. Called by InitGraph when it fails.
void ReportFailure(const char* fallback);

// Forgets any recorded reason (InitGraph calls it as it starts).
void ClearFailure();

// What a file of `mode` is, for a reason that says what it is not ("a
// FIFO", "a directory"; "something else" for a kind not named).
const char* FileKind(mode_t mode);

// The recorded reason, empty when none is: for tests of the reasons.
const char* NotedFailure();

}  // namespace graphics

// SPDX-License-Identifier: MIT
#include "display/silence.h"

#include "graphics/failure.h"

namespace graphics {

// Turns the shared limit into whole seconds: 5000 ms reads as 5 s.
void NoteSilent(const char* display) {
    NoteFailure("the %s did not answer within %d s", display, SilenceLimitMs / 1000);
}

}  // namespace graphics

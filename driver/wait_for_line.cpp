// SPDX-License-Identifier: MIT
#include "driver/wait_for_line.h"

#include "driver/input.h"

namespace {

constexpr unsigned char CR = 0x0D;
constexpr unsigned char LF = 0x0A;
constexpr unsigned char CtrlZ = 0x1A;

constexpr int BufferSize = 128;

// Bytes read but not yet consumed are Buffer[Next] .. Buffer[Count - 1]; they
// are the first that the next wait sees.
unsigned char Buffer[BufferSize];
int Next;
int Count;

// The last line ended with a CR whose LF may still be on its way.
bool SkipLF;

}  // namespace

int WaitForLine() {
    for (;;) {
        if (Next == Count) {
            const InputRead got = ReadInput(Buffer, BufferSize);
            Next = 0;
            Count = got.count;
            // A failed read or Enter in the window stands between a CR and
            // what follows: an LF after it is a line end of its own.
            if (got.error != 0 || got.line_end) SkipLF = false;
            if (got.error != 0) return got.error;
            if (got.line_end) return 0;
            if (got.count == 0) return 0;  // end of input
        }
        const unsigned char byte = Buffer[Next];
        if (byte == CtrlZ) return 0;
        ++Next;
        const bool second_half_of_cr_lf = byte == LF && SkipLF;
        SkipLF = byte == CR;
        if (second_half_of_cr_lf) continue;
        if (byte == CR || byte == LF) return 0;
    }
}

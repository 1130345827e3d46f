// SPDX-License-Identifier: MIT
// The one real read of standard input.
#pragma once

struct InputRead {
    int count;      // bytes placed in the buffer; 0 at the end of input
    int error;      // error number of a failed read, else 0
    bool line_end;  // Enter pressed in the full-screen window; nothing read
};

// Shows what has been drawn, waits without using the CPU until standard input
// can be read (or Enter is pressed in the window), then reads up to `size`
// bytes once. An interrupt request during the wait ends the process.
InputRead ReadInput(unsigned char* buffer, int size);

// SPDX-License-Identifier: MIT
// The pictures of the display test program, one per step: drawn by the
// program on the real display and by the tests on the in-memory screen.
#pragma once

inline constexpr int DisplayShowSteps = 3;

// Draws step 0 .. DisplayShowSteps - 1 with the graphics operations, setting
// every colour and fill it uses.
void DrawDisplayStep(int step);

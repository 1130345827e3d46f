// SPDX-License-Identifier: MIT
// Test-facing entry of the graphics layer: graphics on an in-memory screen,
// with no display. The program itself has no way to reach it.
#pragma once

#include "graphics/graph.h"
#include "graphics/raster.h"
#include "graphics/state.h"

// Opens graphics as InitGraph does, on a screen of the given size in memory.
void InitGraphInMemory(int width = 640, int height = 480, int aspect = 10000);

// The screen that the operations draw into (pixels null while graphics is off).
// The caller may write into it too; the next ClearDevice then erases it all.
graphics::Surface GraphScreen();

const graphics::DrawState& GraphDrawState();

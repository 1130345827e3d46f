// SPDX-License-Identifier: MIT
#include "figure/frames.h"

#include <cassert>

#include "figure/components.h"
#include "graphics/graph.h"

// One frame a row.
// clang-format off
const FrameOperation Schedule[FrameCount][ComponentCount] = {
    {Head::Frame1, Body::Frame1, Legs::Frame1, Eye::Frame1, Ears::Frame1, Whiskers::Frame1, Tail::Frame1},
    {Head::Frame2, Body::Frame2, Legs::Frame2, Eye::Frame2, Ears::Frame2, Whiskers::Frame2, Tail::Frame2},
    {Head::Frame3, Body::Frame3, Legs::Frame3, Eye::Frame3, Ears::Frame3, Whiskers::Frame3, Tail::Frame3},
    {Head::Frame4, Body::Frame4, Legs::Frame4, Eye::Frame4, Ears::Frame4, Whiskers::Frame4, Tail::Frame4},
    {Head::Frame5, Body::Frame5, Legs::Frame5, Eye::Frame5, Ears::Frame5, Whiskers::Frame5, Tail::Frame5},
    {Head::Frame6, Body::Frame6, Legs::Frame6, Eye::Frame6, Ears::Frame6, Whiskers::Frame6, Tail::Frame6},
    {Head::Frame7, Body::Frame7, Legs::Frame7, Eye::Frame7, Ears::Frame7, Whiskers::Frame7, Tail::Frame7},
};
// clang-format on

void DrawFrame(int k) {
    // Checked only in builds without NDEBUG; elsewhere the caller must keep the range, since k = 0
    // would index row -1.
    assert(k >= 1 && k <= FrameCount);
    // Row order matters: a fill, such as that of Body's dome, wipes what earlier components left
    // beneath it.
    for (FrameOperation draw : Schedule[k - 1]) draw();
}

// Unlike RunSequence, which sets the colour once and clears after each wait, this relies on no
// earlier drawing state, so frames can be asked for in any order.
void RenderFrame(int k) {
    ClearDevice();
    SetColor(FigureColour);
    DrawFrame(k);
}

// SPDX-License-Identifier: MIT
// Eye: the cab's side window in frame 1, the mouse's eye in frame 7. One
// closed five-sided outline a frame, from the top-left corner clockwise.
#include "figure/components.h"
#include "figure/figure.h"

namespace Eye {
namespace {
// Shared by all seven frames. Each one writes elements 0 to 5 before its DrawPoly, so no point of
// an earlier frame is drawn again.
PointBuffer Buffer;
}

// The sixth point repeats the first because DrawPoly joins only the points it is given. The top
// edge keeps 5 pixels below Head's in every frame: 205 under 200 here, 240 under 235 in Frame7.
void Frame1() {
    Buffer[0] = {210, 205};
    Buffer[1] = {235, 205};
    Buffer[2] = {270, 230};
    Buffer[3] = {270, 240};
    Buffer[4] = {210, 240};
    Buffer[5] = {210, 205};
    DrawPoly(6, Buffer);
}

void Frame2() {
    Buffer[0] = {210, 215};
    Buffer[1] = {235, 215};
    Buffer[2] = {270, 231};
    Buffer[3] = {270, 240};
    Buffer[4] = {210, 240};
    Buffer[5] = {210, 215};
    DrawPoly(6, Buffer);
}

// The front edge moves in from x = 270 to 260, while Head's stays at 280.
void Frame3() {
    Buffer[0] = {210, 225};
    Buffer[1] = {235, 225};
    Buffer[2] = {260, 231};
    Buffer[3] = {260, 240};
    Buffer[4] = {210, 240};
    Buffer[5] = {210, 225};
    DrawPoly(6, Buffer);
}

void Frame4() {
    Buffer[0] = {210, 225};
    Buffer[1] = {235, 225};
    Buffer[2] = {250, 231};
    Buffer[3] = {250, 240};
    Buffer[4] = {210, 240};
    Buffer[5] = {210, 225};
    DrawPoly(6, Buffer);
}

void Frame5() {
    Buffer[0] = {210, 230};
    Buffer[1] = {235, 230};
    Buffer[2] = {240, 233};
    Buffer[3] = {240, 240};
    Buffer[4] = {210, 240};
    Buffer[5] = {210, 230};
    DrawPoly(6, Buffer);
}

// First frame to move the back edge, from x = 210 to 215.
void Frame6() {
    Buffer[0] = {215, 235};
    Buffer[1] = {235, 235};
    Buffer[2] = {240, 237};
    Buffer[3] = {240, 240};
    Buffer[4] = {215, 240};
    Buffer[5] = {215, 235};
    DrawPoly(6, Buffer);
}

// Only here does the bottom edge leave y = 240: with the top at 240, it drops to 245 to keep the
// 5-pixel height.
void Frame7() {
    Buffer[0] = {225, 240};
    Buffer[1] = {235, 240};
    Buffer[2] = {240, 242};
    Buffer[3] = {240, 245};
    Buffer[4] = {225, 245};
    Buffer[5] = {225, 240};
    DrawPoly(6, Buffer);
}

}  // namespace Eye

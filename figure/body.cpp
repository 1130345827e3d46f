// SPDX-License-Identifier: MIT
// Body: the truck's cargo bed in frame 1; from frame 2 on a box open at the
// top under a half-ellipse dome, which sinks 5 pixels a frame.
#include "figure/components.h"
#include "figure/figure.h"

namespace Body {
namespace {
PointBuffer Buffer;
}

// Closed box: right side down, bottom, left side up, top back to the start.
void Frame1() {
    Buffer[0] = {200, 230};
    Buffer[1] = {200, 260};
    Buffer[2] = {100, 260};
    Buffer[3] = {100, 230};
    Buffer[4] = {200, 230};
    DrawPoly(5, Buffer);
}

// From here on the box is left open at the top; the dome's two radii close
// it, and its empty fill wipes the inside of the dome.
void Frame2() {
    Buffer[0] = {200, 230};
    Buffer[1] = {200, 260};
    Buffer[2] = {100, 260};
    Buffer[3] = {100, 230};
    DrawPoly(4, Buffer);
    SetFillStyle(EmptyFill, 0);
    Sector(150, 230, 0, 180, 50, 30);
}

void Frame3() {
    Buffer[0] = {200, 235};
    Buffer[1] = {200, 260};
    Buffer[2] = {100, 260};
    Buffer[3] = {100, 235};
    DrawPoly(4, Buffer);
    SetFillStyle(EmptyFill, 0);
    Sector(150, 235, 0, 180, 50, 30);
}

void Frame4() {
    Buffer[0] = {200, 240};
    Buffer[1] = {200, 260};
    Buffer[2] = {100, 260};
    Buffer[3] = {100, 240};
    DrawPoly(4, Buffer);
    SetFillStyle(EmptyFill, 0);
    Sector(150, 240, 0, 180, 50, 30);
}

void Frame5() {
    Buffer[0] = {200, 245};
    Buffer[1] = {200, 260};
    Buffer[2] = {100, 260};
    Buffer[3] = {100, 245};
    DrawPoly(4, Buffer);
    SetFillStyle(EmptyFill, 0);
    Sector(150, 245, 0, 180, 50, 30);
}

void Frame6() {
    Buffer[0] = {200, 250};
    Buffer[1] = {200, 260};
    Buffer[2] = {100, 260};
    Buffer[3] = {100, 250};
    DrawPoly(4, Buffer);
    SetFillStyle(EmptyFill, 0);
    Sector(150, 250, 0, 180, 50, 30);
}

void Frame7() {
    Buffer[0] = {200, 255};
    Buffer[1] = {200, 260};
    Buffer[2] = {100, 260};
    Buffer[3] = {100, 255};
    DrawPoly(4, Buffer);
    SetFillStyle(EmptyFill, 0);
    Sector(150, 255, 0, 180, 50, 30);
}

}  // namespace Body

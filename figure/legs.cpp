// SPDX-License-Identifier: MIT
// Legs: the truck's wheels in frame 1, the mouse's legs in frame 7. Circles,
// then upright ovals, then facing arcs, then bent three-point lines. Rear leg
// before front leg; within a leg, the left line before the right one.
#include "figure/components.h"
#include "figure/figure.h"

namespace Legs {
namespace {
PointBuffer Buffer;
}

void Frame1() {
    Circle(145, 270, 10);
    Circle(244, 270, 10);
}

// Radii given outright, so the ovals ignore the aspect ratio.
void Frame2() {
    Ellipse(145, 274, 0, 360, 8, 14);
    Ellipse(244, 274, 0, 360, 8, 14);
}

// 320 to 55 runs through 0: the right side of the circle.
void Frame3() {
    Arc(155, 274, 125, 220, 18);
    Arc(136, 274, 320, 55, 18);
    Arc(254, 274, 125, 220, 18);
    Arc(235, 274, 320, 55, 18);
}

void Frame4() {
    Buffer[0] = {143, 260};
    Buffer[1] = {135, 273};
    Buffer[2] = {140, 285};
    DrawPoly(3, Buffer);
    Buffer[0] = {148, 260};
    Buffer[1] = {156, 273};
    Buffer[2] = {148, 285};
    DrawPoly(3, Buffer);
    Buffer[0] = {242, 260};
    Buffer[1] = {234, 273};
    Buffer[2] = {239, 285};
    DrawPoly(3, Buffer);
    Buffer[0] = {247, 260};
    Buffer[1] = {256, 273};
    Buffer[2] = {246, 285};
    DrawPoly(3, Buffer);
}

void Frame5() {
    Buffer[0] = {143, 260};
    Buffer[1] = {135, 273};
    Buffer[2] = {140, 285};
    DrawPoly(3, Buffer);
    Buffer[0] = {148, 260};
    Buffer[1] = {142, 273};
    Buffer[2] = {148, 285};
    DrawPoly(3, Buffer);
    Buffer[0] = {242, 260};
    Buffer[1] = {234, 273};
    Buffer[2] = {239, 285};
    DrawPoly(3, Buffer);
    Buffer[0] = {247, 260};
    Buffer[1] = {240, 273};
    Buffer[2] = {246, 285};
    DrawPoly(3, Buffer);
}

void Frame6() {
    Buffer[0] = {143, 260};
    Buffer[1] = {135, 273};
    Buffer[2] = {140, 285};
    DrawPoly(3, Buffer);
    Buffer[0] = {150, 260};
    Buffer[1] = {144, 273};
    Buffer[2] = {150, 285};
    DrawPoly(3, Buffer);
    Buffer[0] = {232, 260};
    Buffer[1] = {224, 273};
    Buffer[2] = {229, 285};
    DrawPoly(3, Buffer);
    Buffer[0] = {239, 260};
    Buffer[1] = {232, 273};
    Buffer[2] = {238, 285};
    DrawPoly(3, Buffer);
}

void Frame7() {
    Buffer[0] = {141, 260};
    Buffer[1] = {133, 273};
    Buffer[2] = {138, 285};
    DrawPoly(3, Buffer);
    Buffer[0] = {150, 260};
    Buffer[1] = {144, 273};
    Buffer[2] = {150, 285};
    DrawPoly(3, Buffer);
    Buffer[0] = {230, 260};
    Buffer[1] = {222, 273};
    Buffer[2] = {227, 285};
    DrawPoly(3, Buffer);
    Buffer[0] = {239, 260};
    Buffer[1] = {232, 273};
    Buffer[2] = {238, 285};
    DrawPoly(3, Buffer);
}

}  // namespace Legs

// SPDX-License-Identifier: MIT
// Tail: two sill lines at y = 256, rear then front. The rear one, always 90
// long, slides out behind the body and becomes the tail; the front one shrinks
// to a short line under the whiskers.
#include "figure/components.h"
#include "graphics/graph.h"

namespace Tail {

void Frame1() {
    Line(105, 256, 195, 256);
    Line(210, 256, 266, 256);
}

void Frame2() {
    Line(95, 256, 185, 256);
    Line(220, 256, 266, 256);
}

void Frame3() {
    Line(85, 256, 175, 256);
    Line(230, 256, 256, 256);
}

void Frame4() {
    Line(75, 256, 165, 256);
    Line(235, 256, 261, 256);
}

void Frame5() {
    Line(65, 256, 155, 256);
    Line(245, 256, 267, 256);
}

void Frame6() {
    Line(50, 256, 140, 256);
    Line(240, 256, 260, 256);
}

void Frame7() {
    Line(40, 256, 130, 256);
    Line(245, 256, 260, 256);
}

}  // namespace Tail

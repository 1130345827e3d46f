// SPDX-License-Identifier: MIT
// Head: the truck's cab in frame 1, the mouse's head in frame 7. Every frame
// is one closed outline: top edge from the back, sloping front, front edge,
// bottom edge, back edge up to the start again.
#include "figure/components.h"
#include "figure/figure.h"

namespace Head {
namespace {
PointBuffer Buffer;
}

void Frame1() {
    Buffer[0] = {200, 200};
    Buffer[1] = {240, 200};
    Buffer[2] = {280, 230};
    Buffer[3] = {280, 260};
    Buffer[4] = {200, 260};
    Buffer[5] = {200, 200};
    DrawPoly(6, Buffer);
}

void Frame2() {
    Buffer[0] = {200, 210};
    Buffer[1] = {240, 210};
    Buffer[2] = {280, 230};
    Buffer[3] = {280, 260};
    Buffer[4] = {200, 260};
    Buffer[5] = {200, 210};
    DrawPoly(6, Buffer);
}

void Frame3() {
    Buffer[0] = {200, 220};
    Buffer[1] = {240, 220};
    Buffer[2] = {280, 230};
    Buffer[3] = {280, 260};
    Buffer[4] = {200, 260};
    Buffer[5] = {200, 220};
    DrawPoly(6, Buffer);
}

void Frame4() {
    Buffer[0] = {200, 220};
    Buffer[1] = {240, 220};
    Buffer[2] = {270, 230};
    Buffer[3] = {270, 260};
    Buffer[4] = {200, 260};
    Buffer[5] = {200, 220};
    DrawPoly(6, Buffer);
}

void Frame5() {
    Buffer[0] = {200, 225};
    Buffer[1] = {240, 225};
    Buffer[2] = {270, 235};
    Buffer[3] = {270, 260};
    Buffer[4] = {200, 260};
    Buffer[5] = {200, 225};
    DrawPoly(6, Buffer);
}

void Frame6() {
    Buffer[0] = {200, 230};
    Buffer[1] = {240, 230};
    Buffer[2] = {260, 235};
    Buffer[3] = {260, 260};
    Buffer[4] = {200, 260};
    Buffer[5] = {200, 230};
    DrawPoly(6, Buffer);
}

// Low head sloping down to a short snout.
void Frame7() {
    Buffer[0] = {200, 235};
    Buffer[1] = {240, 235};
    Buffer[2] = {260, 243};
    Buffer[3] = {260, 260};
    Buffer[4] = {200, 260};
    Buffer[5] = {200, 235};
    DrawPoly(6, Buffer);
}

}  // namespace Head

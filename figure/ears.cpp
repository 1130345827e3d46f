// SPDX-License-Identifier: MIT
// Ears: the box on the cab roof in frame 1; a slot opens in its top and
// deepens until two ears stand on the head. Each outline starts with the base
// line on the head's top edge, from (200, b) to (240, b).
#include "figure/components.h"
#include "figure/figure.h"

namespace Ears {
namespace {
PointBuffer Buffer;
}

// Closed box with its top front corner cut off.
void Frame1() {
    Buffer[0] = {200, 200};
    Buffer[1] = {240, 200};
    Buffer[2] = {240, 190};
    Buffer[3] = {230, 180};
    Buffer[4] = {200, 180};
    Buffer[5] = {200, 200};
    DrawPoly(6, Buffer);
}

void Frame2() {
    Buffer[0] = {200, 210};
    Buffer[1] = {240, 210};
    Buffer[2] = {240, 190};
    Buffer[3] = {200, 190};
    Buffer[4] = {200, 210};
    DrawPoly(5, Buffer);
}

// Two open polylines that leave a 10-pixel gap in the top edge.
void Frame3() {
    Buffer[0] = {200, 220};
    Buffer[1] = {240, 220};
    Buffer[2] = {240, 200};
    Buffer[3] = {225, 200};
    DrawPoly(4, Buffer);
    Buffer[0] = {215, 200};
    Buffer[1] = {200, 200};
    Buffer[2] = {200, 220};
    DrawPoly(3, Buffer);
}

// The gap's sides run down into a slot; no floor is drawn across it.
void Frame4() {
    Buffer[0] = {200, 220};
    Buffer[1] = {240, 220};
    Buffer[2] = {240, 200};
    Buffer[3] = {225, 200};
    Buffer[4] = {225, 210};
    DrawPoly(5, Buffer);
    Buffer[0] = {215, 210};
    Buffer[1] = {215, 200};
    Buffer[2] = {200, 200};
    Buffer[3] = {200, 220};
    DrawPoly(4, Buffer);
}

void Frame5() {
    Buffer[0] = {200, 225};
    Buffer[1] = {240, 225};
    Buffer[2] = {240, 205};
    Buffer[3] = {225, 205};
    Buffer[4] = {225, 225};
    DrawPoly(5, Buffer);
    Buffer[0] = {215, 225};
    Buffer[1] = {215, 205};
    Buffer[2] = {200, 205};
    Buffer[3] = {200, 225};
    DrawPoly(4, Buffer);
}

// The left ear stands 5 pixels in from the head's back edge.
void Frame6() {
    Buffer[0] = {200, 230};
    Buffer[1] = {240, 230};
    Buffer[2] = {240, 210};
    Buffer[3] = {225, 210};
    Buffer[4] = {225, 230};
    DrawPoly(5, Buffer);
    Buffer[0] = {220, 230};
    Buffer[1] = {220, 210};
    Buffer[2] = {205, 210};
    Buffer[3] = {205, 230};
    DrawPoly(4, Buffer);
}

void Frame7() {
    Buffer[0] = {200, 235};
    Buffer[1] = {240, 235};
    Buffer[2] = {240, 215};
    Buffer[3] = {225, 215};
    Buffer[4] = {225, 235};
    DrawPoly(5, Buffer);
    Buffer[0] = {220, 235};
    Buffer[1] = {220, 215};
    Buffer[2] = {205, 215};
    Buffer[3] = {205, 235};
    DrawPoly(4, Buffer);
}

}  // namespace Ears

// SPDX-License-Identifier: MIT
// Whiskers: six grille bars at the cab's front in frame 1, two fans of three
// whiskers at the snout by frame 7. Every loop runs WhiskerIndex from 1 up to
// its bound; the rows are 4 pixels apart.
#include <cstdint>

#include "figure/components.h"
#include "graphics/graph.h"

namespace Whiskers {
namespace {
std::int16_t WhiskerIndex;
}

// Six bars, their right ends on the front edge.
void Frame1() {
    for (WhiskerIndex = 1;; ++WhiskerIndex) {
        Line(276, 4 * WhiskerIndex + 232, 280, 4 * WhiskerIndex + 232);
        if (WhiskerIndex == 6) break;
    }
}

// The lower three bars step out in front of the edge.
void Frame2() {
    for (WhiskerIndex = 1;; ++WhiskerIndex) {
        Line(276, 4 * WhiskerIndex + 232, 280, 4 * WhiskerIndex + 232);
        if (WhiskerIndex == 3) break;
    }
    for (WhiskerIndex = 1;; ++WhiskerIndex) {
        Line(280, 4 * WhiskerIndex + 244, 284, 4 * WhiskerIndex + 244);
        if (WhiskerIndex == 3) break;
    }
}

// Each group becomes a fan through one point on the front edge.
void Frame3() {
    for (WhiskerIndex = 1;; ++WhiskerIndex) {
        Line(272, 4 * WhiskerIndex + 232, 280, 240);
        if (WhiskerIndex == 3) break;
    }
    for (WhiskerIndex = 1;; ++WhiskerIndex) {
        Line(280, 252, 288, 4 * WhiskerIndex + 244);
        if (WhiskerIndex == 3) break;
    }
}

void Frame4() {
    for (WhiskerIndex = 1;; ++WhiskerIndex) {
        Line(263, 4 * WhiskerIndex + 240, 270, 248);
        if (WhiskerIndex == 3) break;
    }
    for (WhiskerIndex = 1;; ++WhiskerIndex) {
        Line(270, 252, 278, 4 * WhiskerIndex + 244);
        if (WhiskerIndex == 3) break;
    }
}

// From here both fans meet in one point; the inner fan's far ends sit one
// pixel lower than the outer fan's (+245 against +244), on purpose.
void Frame5() {
    for (WhiskerIndex = 1;; ++WhiskerIndex) {
        Line(262, 4 * WhiskerIndex + 245, 270, 252);
        if (WhiskerIndex == 3) break;
    }
    for (WhiskerIndex = 1;; ++WhiskerIndex) {
        Line(270, 252, 278, 4 * WhiskerIndex + 244);
        if (WhiskerIndex == 3) break;
    }
}

void Frame6() {
    for (WhiskerIndex = 1;; ++WhiskerIndex) {
        Line(251, 4 * WhiskerIndex + 245, 260, 252);
        if (WhiskerIndex == 3) break;
    }
    for (WhiskerIndex = 1;; ++WhiskerIndex) {
        Line(260, 252, 269, 4 * WhiskerIndex + 244);
        if (WhiskerIndex == 3) break;
    }
}

void Frame7() {
    for (WhiskerIndex = 1;; ++WhiskerIndex) {
        Line(250, 4 * WhiskerIndex + 245, 260, 252);
        if (WhiskerIndex == 3) break;
    }
    for (WhiskerIndex = 1;; ++WhiskerIndex) {
        Line(260, 252, 270, 4 * WhiskerIndex + 244);
        if (WhiskerIndex == 3) break;
    }
}

}  // namespace Whiskers

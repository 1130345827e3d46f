// SPDX-License-Identifier: MIT
#include "tests/display_steps.h"

#include "graphics/graph.h"

namespace {

// Every colour of the palette as a band, and the outermost pixels of the
// screen, where an offset or a scaling fault would show first.
void Palette() {
    for (int c = 1; c < 16; ++c) {
        SetColor(static_cast<std::uint16_t>(c));
        for (int dy = 0; dy < 12; ++dy) {
            const auto y = static_cast<std::int16_t>(20 + 28 * c + dy);
            Line(40, y, 400, y);
        }
    }
    SetColor(15);
    Line(0, 0, 639, 0);
    Line(639, 0, 639, 479);
    Line(639, 479, 0, 479);
    Line(0, 479, 0, 0);
    SetColor(14);
    Line(1, 1, 638, 478);  // one diagonal, one pixel per step
}

// Each kind of shape, solid and hatched fills, and the background-coloured
// fill the figure's body relies on.
void Shapes() {
    SetColor(2);
    Circle(100, 100, 60);
    Ellipse(300, 100, 0, 360, 90, 40);
    Arc(500, 100, 30, 240, 70);
    const Point zigzag[] = {{40, 300}, {80, 220}, {120, 300}, {160, 220}, {200, 300}, {40, 300}};
    DrawPoly(6, zigzag);
    SetFillStyle(1, 4);
    Sector(330, 300, 20, 160, 100, 70);
    SetFillStyle(8, 11);
    Sector(520, 300, 200, 10, 80, 90);
    SetColor(13);
    Line(250, 400, 620, 400);
    Line(250, 440, 620, 440);
    SetFillStyle(EmptyFill, 0);
    Sector(430, 440, 0, 180, 120, 50);
}

// Shapes cut by every edge of the screen.
void Clipped() {
    SetColor(10);
    Circle(0, 0, 80);
    Circle(639, 479, 80);
    Ellipse(320, 0, 180, 360, 200, 60);
    SetColor(12);
    Line(-200, 100, 900, 300);
    Line(600, -50, 700, 600);
    SetFillStyle(1, 9);
    Sector(0, 479, 0, 90, 150, 150);
}

}  // namespace

void DrawDisplayStep(int step) {
    switch (step) {
        case 0:
            Palette();
            break;
        case 1:
            Shapes();
            break;
        default:
            Clipped();
            break;
    }
}

// SPDX-License-Identifier: MIT
// The graphics layer: eleven operations on one full-screen device with global
// drawing state.
//
// The screen is an 8-bit indexed image held in memory, width x height bytes,
// row after row, no padding. (0, 0) is the top-left pixel, x grows to the
// right and y downwards. A pixel holds a palette index; 0 is the background.
// The display back end shows that image, scaled, through the driver's palette.
//
// Coordinates are signed 16-bit pixels; angles (degrees counter-clockwise
// from the positive x axis) and radii are unsigned 16-bit. Drawing is clipped
// at the edges of the viewport, which is the whole screen after InitGraph.
//
// Errors: InitGraph reports failure through its driver argument (the codes
// below) and leaves graphics off. Every other operation called while graphics
// is off prints "BGI Error: Graphics not initialized (use InitGraph)" and CR LF
// on standard output and ends the process with status 1; CloseGraph then does
// nothing.
#pragma once

#include <cstdint>

struct Point {
    std::int16_t x;
    std::int16_t y;
};

// Driver argument of InitGraph: pick driver and mode for the display found.
inline constexpr std::int16_t Detect = 0;

// Fill pattern that paints the background colour.
inline constexpr std::uint16_t EmptyFill = 0;

// Failure codes written into InitGraph's driver argument.
inline constexpr std::int16_t NoDisplay = -2;
inline constexpr std::int16_t DriverFileMissing = -3;
inline constexpr std::int16_t DriverFileInvalid = -4;
inline constexpr std::int16_t NoScreenMemory = -5;

// Opens graphics. With driver == Detect it finds the display, loads the
// driver file (driver name + ".BGI") from `path` (empty: the current
// directory), and writes the chosen driver and mode back.
void InitGraph(std::int16_t& driver, std::int16_t& mode, const char* path);

// Drawing colour from now on (low 8 bits used).
void SetColor(std::uint16_t colour);

// Straight line between the two points, both ends included.
void Line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);

// n - 1 lines joining each point to the next; the last is not joined back to
// the first. The points are read during the call only.
void DrawPoly(std::uint16_t n, const Point* points);

// Ellipse(x, y, 0, 360, r, r * aspect / 10000).
void Circle(std::int16_t x, std::int16_t y, std::uint16_t r);

// Ellipse(x, y, start, end, r, r * aspect / 10000).
void Arc(std::int16_t x, std::int16_t y, std::uint16_t start, std::uint16_t end, std::uint16_t r);

// Arc of the ellipse with radii rx, ry about (x, y), counter-clockwise from
// start to end; an end below the start runs on through 0.
void Ellipse(std::int16_t x, std::int16_t y, std::uint16_t start, std::uint16_t end,
             std::uint16_t rx, std::uint16_t ry);

// Fills the elliptic slice with the fill pattern and colour, then draws its
// arc and the two radii to the arc's ends in the drawing colour.
void Sector(std::int16_t x, std::int16_t y, std::uint16_t start, std::uint16_t end,
            std::uint16_t rx, std::uint16_t ry);

// Fill used by Sector. Patterns above 11 are ignored.
void SetFillStyle(std::uint16_t pattern, std::uint16_t colour);

// Whole screen to colour 0; colour and fill kept. (Nothing here draws from a
// current position, so none is kept.)
void ClearDevice();

// Leaves graphics and gives the display back as it was before InitGraph.
void CloseGraph();

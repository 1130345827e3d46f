// SPDX-License-Identifier: MIT
// What the figure components share: the point type and the buffer each
// polyline component fills before it calls DrawPoly.
#pragma once

#include "graphics/graph.h"

// Entries 1 to 10 of the buffer are elements 0 to 9.
using PointBuffer = Point[10];

// SPDX-License-Identifier: MIT
// A stand-in for the graphics layer that records every call instead of
// drawing. Link it in place of the `graphics` library.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "graphics/graph.h"

struct Call {
    std::string op;             // operation name, e.g. "DrawPoly"
    std::vector<long> args;     // scalar arguments in order (DrawPoly: the count)
    std::vector<Point> points;  // DrawPoly: the points, copied during the call

    bool operator==(const Call& other) const;
};

std::ostream& operator<<(std::ostream& out, const Call& call);

// Every call since the last ClearCalls, in order.
std::vector<Call>& RecordedCalls();
void ClearCalls();

// The mode InitGraph last wrote into its mode code (a new one each call: 1,
// 2, 3, ...), or 0 before the first call.
std::int16_t ModeLeftByInitGraph();

// Appends a call made by something other than the graphics layer (a test's
// stand-in for the input wait, say), so that the order of both shows.
void RecordCall(Call call);

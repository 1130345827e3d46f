// SPDX-License-Identifier: MIT
#include "tests/support/recorder.h"

#include <utility>

namespace {
// Filled by the graphics calls below and by outside callers through RecordCall. RecordedCalls
// returns this vector itself, so a reference to one entry may dangle after the next recorded call.
std::vector<Call> calls;
std::int16_t last_mode = 0;  // what InitGraph last wrote into the mode code
}  // namespace

bool Call::operator==(const Call& other) const {
    // Equal point counts are settled here, so the loop can index both lists by the same i.
    if (op != other.op || args != other.args || points.size() != other.points.size()) return false;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].x != other.points[i].x || points[i].y != other.points[i].y) return false;
    }
    return true;
}

std::ostream& operator<<(std::ostream& out, const Call& call) {
    out << call.op << "(";
    for (std::size_t i = 0; i < call.args.size(); ++i) out << (i ? ", " : "") << call.args[i];
    // Points follow the arguments without a comma: a two-point DrawPoly prints as DrawPoly(2 (0,
    // 0) (5, 7)).
    for (const Point& p : call.points) out << " (" << p.x << ", " << p.y << ")";
    return out << ")";
}

std::vector<Call>& RecordedCalls() { return calls; }
// Leaves last_mode alone, so the mode sequence runs on across a clear.
void ClearCalls() { calls.clear(); }
void RecordCall(Call call) { calls.push_back(std::move(call)); }

void InitGraph(std::int16_t& driver, std::int16_t& mode, const char*) {
    // Recorded before the two codes are overwritten, so the entry holds what the caller passed in.
    RecordCall({"InitGraph", {driver, mode}, {}});
    // A new mode each call, so that a caller that assigns the code itself shows.
    last_mode = static_cast<std::int16_t>(last_mode % 1000 + 1);
    driver = 9;
    mode = last_mode;
}

// Modes run from 1 to 1000 and then return to 1 (1000 % 1000 + 1), so 0 can only mean that
// InitGraph has not run.
std::int16_t ModeLeftByInitGraph() { return last_mode; }
void SetColor(std::uint16_t colour) { RecordCall({"SetColor", {colour}, {}}); }
void Line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    RecordCall({"Line", {x1, y1, x2, y2}, {}});
}
void DrawPoly(std::uint16_t n, const Point* points) {
    // Reads exactly n points from the caller's array, which may change or go once the call
    // returns.
    RecordCall({"DrawPoly", {n}, std::vector<Point>(points, points + n)});
}
void Circle(std::int16_t x, std::int16_t y, std::uint16_t r) {
    RecordCall({"Circle", {x, y, r}, {}});
}
void Arc(std::int16_t x, std::int16_t y, std::uint16_t start, std::uint16_t end, std::uint16_t r) {
    RecordCall({"Arc", {x, y, start, end, r}, {}});
}
void Ellipse(std::int16_t x, std::int16_t y, std::uint16_t start, std::uint16_t end,
             std::uint16_t rx, std::uint16_t ry) {
    RecordCall({"Ellipse", {x, y, start, end, rx, ry}, {}});
}
void Sector(std::int16_t x, std::int16_t y, std::uint16_t start, std::uint16_t end,
            std::uint16_t rx, std::uint16_t ry) {
    RecordCall({"Sector", {x, y, start, end, rx, ry}, {}});
}
void SetFillStyle(std::uint16_t pattern, std::uint16_t colour) {
    RecordCall({"SetFillStyle", {pattern, colour}, {}});
}
void ClearDevice() { RecordCall({"ClearDevice", {}, {}}); }
void CloseGraph() { RecordCall({"CloseGraph", {}, {}}); }

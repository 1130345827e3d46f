// SPDX-License-Identifier: MIT
// The display benchmarks' tables, in markdown: each row a figure for morph,
// for the floor of its display system and for the bare SDL program, the
// ratios of morph to each, and the targets it is held to.
#pragma once

#include <string>
#include <vector>

#include "bench/display/run.h"

struct Value {
    double v = Missing;
    std::string unit;  // "ms", "s", "MB", "KiB", "ticks", "bytes", "" (a count)
    std::string text;  // when not empty, shown instead of the number
};

// One target, already judged: `known` is false when a figure it needs is
// missing.
struct Condition {
    std::string text;
    bool known = false;
    bool holds = false;
};

// morph <= factor x reference (named `against`).
Condition AtMostTimes(double morph, double reference, double factor, const std::string& against);
// morph <= reference + add (in `unit`).
Condition AtMostPlus(double morph, double reference, double add, const std::string& unit,
                     const std::string& against);
// morph <= limit, or >= limit.
Condition AtMost(double morph, double limit, const std::string& unit);
Condition AtLeast(double morph, double limit, const std::string& unit);

struct Row {
    std::string figure;
    Value morph;
    Value floor;
    Value sdl;
    std::vector<Condition> target;  // empty: only reported
};

struct Table {
    std::string title;
    std::string floor_name;  // the floor column's heading
    std::vector<Row> rows;
    // The third column's heading, and the two headings' short forms, for
    // the ratios'.
    std::string sdl_name = "bare SDL";
    std::string floor_short = "floor";
    std::string sdl_short = "SDL";
};

// The tables as markdown, each under its title in bold.
std::string Markdown(const std::vector<Table>& tables);

// Replaces what lies between the lines "<!-- begin NAME -->" and
// "<!-- end NAME -->" of `path` with `text`; false, with a note, when the
// file or the lines are not there.
bool WriteSection(const std::string& path, const std::string& name, const std::string& text);

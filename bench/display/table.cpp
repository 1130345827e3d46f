// SPDX-License-Identifier: MIT
#include "bench/display/table.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Counts, ticks and bytes print whole; other units get two decimals below 10 and one from 10 up.
// The choice precedes rounding, so 9.996 ms prints as "10.00 ms".
std::string Number(double v, const std::string& unit) {
    char b[64];
    if (unit.empty() || unit == "ticks" || unit == "bytes") {
        std::snprintf(b, sizeof b, "%.0f", v);
    } else if (v < 10) {
        std::snprintf(b, sizeof b, "%.2f", v);
    } else {
        std::snprintf(b, sizeof b, "%.1f", v);
    }
    return unit.empty() ? b : std::string(b) + " " + unit;
}

// A set text wins even over a missing number; otherwise NaN must be caught here, before Number
// would print it as "nan".
std::string Shown(const Value& v) {
    if (!v.text.empty()) return v.text;
    return std::isnan(v.v) ? "n/a" : Number(v.v, v.unit);
}

// morph's figure as a multiple of another; only for times and memory.
std::string Ratio(const Value& morph, const Value& other) {
    // Only morph's unit is tested, so both values must be in the same unit for the ratio to mean
    // anything.
    const bool measure =
        morph.unit == "ms" || morph.unit == "s" || morph.unit == "MB" || morph.unit == "KiB";
    if (!measure || std::isnan(morph.v) || std::isnan(other.v) || other.v <= 0) return "—";
    char b[32];
    std::snprintf(b, sizeof b, "%.2f ×", morph.v / other.v);
    return b;
}

// Unlike Number, %g drops trailing zeros, so a limit of 30 reads "30 ms" and 0.5 reads "0.5 ms".
std::string Limit(double v, const std::string& unit) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return unit.empty() ? b : std::string(b) + " " + unit;
}

}  // namespace

// The text rounds the factor to two significant digits, while the comparison uses it in full. It
// is cut at 63 bytes, so `against` has to be short.
Condition AtMostTimes(double morph, double reference, double factor, const std::string& against) {
    char b[64];
    std::snprintf(b, sizeof b, "≤ %.2g × %s", factor, against.c_str());
    const bool known = !std::isnan(morph) && !std::isnan(reference);
    return {b, known, known && morph <= factor * reference};
}

Condition AtMostPlus(double morph, double reference, double add, const std::string& unit,
                     const std::string& against) {
    const bool known = !std::isnan(morph) && !std::isnan(reference);
    return {"≤ " + against + " + " + Limit(add, unit), known, known && morph <= reference + add};
}

Condition AtMost(double morph, double limit, const std::string& unit) {
    // A NaN figure compares false, so `holds` is false as well whenever `known` is.
    return {"≤ " + Limit(limit, unit), !std::isnan(morph), morph <= limit};
}

Condition AtLeast(double morph, double limit, const std::string& unit) {
    return {"≥ " + Limit(limit, unit), !std::isnan(morph), morph >= limit};
}

std::string Markdown(const std::vector<Table>& tables) {
    std::ostringstream out;
    for (const Table& t : tables) {
        out << "**" << t.title << "**\n\n";
        out << "| figure | morph | " << t.floor_name << " | morph ÷ " << t.floor_short << " | "
            << t.sdl_name << " | morph ÷ " << t.sdl_short << " | target | met |\n";
        out << "|---|---:|---:|---:|---:|---:|---|---|\n";
        for (const Row& r : t.rows) {
            std::string target;
            // "no" outranks "n/a", which outranks "yes", whatever the order of the conditions: an
            // unknown one replaces only "yes", a failed one replaces either.
            std::string met = r.target.empty() ? "—" : "yes";
            for (const Condition& c : r.target) {
                target += (target.empty() ? "" : ", ") + c.text;
                if (!c.known && met == "yes") met = "n/a";
                if (c.known && !c.holds) met = "no";
            }
            out << "| " << r.figure << " | " << Shown(r.morph) << " | " << Shown(r.floor) << " | "
                << Ratio(r.morph, r.floor) << " | " << Shown(r.sdl) << " | "
                << Ratio(r.morph, r.sdl) << " | " << (target.empty() ? "report" : target) << " | "
                << met << " |\n";
        }
        // The blank line ends the table, so the next title is not read as another row.
        out << "\n";
    }
    return out.str();
}

bool WriteSection(const std::string& path, const std::string& name, const std::string& text) {
    std::ifstream in(path);
    std::stringstream whole;
    // The file is read whole before the output stream opens, because opening that truncates it.
    whole << in.rdbuf();
    const std::string s = whole.str();
    const std::string begin = "<!-- begin " + name + " -->\n";
    const std::string end = "<!-- end " + name + " -->";
    const std::size_t b = s.find(begin);
    // Searching from the begin line ignores an end marker standing earlier in the file.
    const std::size_t e = b == std::string::npos ? b : s.find(end, b);
    if (!in || e == std::string::npos) {
        Note("cannot write " + path + ": it has no \"" + begin.substr(0, begin.size() - 1) +
             "\" line followed by \"" + end + "\"");
        return false;
    }
    std::ofstream out(path);
    // Both marker lines are kept, so the section can be replaced again. `text` should end with a
    // newline, as Markdown's tables do, to leave the end marker on its own line.
    out << s.substr(0, b + begin.size()) << text << s.substr(e);
    return static_cast<bool>(out);
}

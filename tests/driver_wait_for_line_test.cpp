// SPDX-License-Identifier: MIT
// WaitForLine against scripted reads: each input stream is cut into reads of
// one byte, two bytes and a full buffer, and every wait must end where the
// stream says, having read no further than it had to.
#include "driver/wait_for_line.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/input.h"
#include "tests/support/process.h"

namespace {

constexpr int BufferSize = 128;

// A stretch of the input: bytes, a failed read, or Enter in the window.
// Every byte and every non-byte piece counts as one item of the stream;
// beyond the last item, each read finds the end of input, one item each.
struct Piece {
    std::string bytes;
    int error = 0;
    bool enter = false;
};

Piece Bytes(std::string bytes) { return {std::move(bytes)}; }
Piece Failure(int error) { return {"", error, false}; }
Piece Enter() { return {"", 0, true}; }
Piece EndOfInput() { return {}; }

struct Read {
    Piece piece;     // what this read delivers
    int first_item;  // its first item in the stream
};

// The reads that the scripted input makes of the pieces, at most `chunk`
// bytes each (and never more than the buffer holds).
std::vector<Read> CutIntoReads(const std::vector<Piece>& pieces, std::size_t chunk) {
    std::vector<Read> reads;
    int item = 0;
    for (const Piece& piece : pieces) {
        if (piece.bytes.empty()) {
            reads.push_back({piece, item++});
            continue;
        }
        for (std::size_t at = 0, n = 0; at < piece.bytes.size();
             at += n, item += static_cast<int>(n)) {
            n = std::min({chunk, piece.bytes.size() - at, std::size_t{BufferSize}});
            reads.push_back({Bytes(piece.bytes.substr(at, n)), item});
        }
    }
    return reads;
}

// Number of reads needed to deliver the stream up to and including `item`.
int ReadsThrough(const std::vector<Read>& reads, int item) {
    int end = 0;  // items delivered by the reads so far
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const Piece& p = reads[i].piece;
        end = reads[i].first_item + (p.bytes.empty() ? 1 : static_cast<int>(p.bytes.size()));
        if (item < end) return static_cast<int>(i) + 1;
    }
    return static_cast<int>(reads.size()) + (item - end) + 1;
}

const std::vector<Read>* Script;
int ReadsMade;

}  // namespace

// The scripted stand-in for the one real read.
InputRead ReadInput(unsigned char* buffer, int size) {
    if (size != BufferSize) _exit(90);
    if (ReadsMade > 100000) _exit(91);  // a wait that never ends
    const int index = ReadsMade++;
    if (index >= static_cast<int>(Script->size())) return {0, 0, false};
    const Piece& piece = (*Script)[static_cast<std::size_t>(index)].piece;
    if (piece.error != 0) return {0, piece.error, false};
    if (piece.enter) return {0, 0, true};
    piece.bytes.copy(reinterpret_cast<char*>(buffer), piece.bytes.size());
    return {static_cast<int>(piece.bytes.size()), 0, false};
}

namespace {

// How one wait ends: its result, and the stream item that ended it.
struct Ending {
    int result;
    int item;
    bool operator==(const Ending&) const = default;
};

struct Observed {
    int result;
    int reads;  // reads made so far
    bool operator==(const Observed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Observed& o) {
    return out << "{result " << o.result << ", after " << o.reads << " reads}";
}

// Runs the waits in a child process, so that each case starts with the
// buffer empty as at process start.
std::vector<Observed> RunWaits(const std::vector<Read>& reads, std::size_t waits) {
    const ProcessResult r = RunFunction(
        [&] {
            Script = &reads;
            for (std::size_t i = 0; i < waits; ++i) {
                const Observed o{WaitForLine(), ReadsMade};
                if (write(STDOUT_FILENO, &o, sizeof o) != sizeof o) _exit(92);
            }
        },
        -1, std::chrono::seconds(30));
    EXPECT_TRUE(r.exited && r.code == 0) << "child status " << r.code << " signal " << r.signal;
    std::vector<Observed> seen(r.out.size() / sizeof(Observed));
    r.out.copy(reinterpret_cast<char*>(seen.data()), seen.size() * sizeof(Observed));
    return seen;
}

struct Case {
    const char* name;
    std::vector<Piece> input;
    std::vector<Ending> waits;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::string LongLine(1000, 'x');

const Case Cases[] = {
    {"CR", {Bytes("ab\r\rc\r")}, {{0, 2}, {0, 3}, {0, 5}, {0, 6}}},
    {"LF", {Bytes("ab\n\nc\n")}, {{0, 2}, {0, 3}, {0, 5}, {0, 6}}},
    // The LF of CR LF is no line of its own; a second LF is.
    {"CR_LF", {Bytes("ab\r\n\nc\r\n")}, {{0, 2}, {0, 4}, {0, 6}, {0, 8}}},
    {"CR_then_LF_in_the_next_read",
     {Bytes("a\r"), Bytes("\nb\r"), Bytes("\nc\r")},
     {{0, 1}, {0, 4}, {0, 7}, {0, 8}}},
    {"long_line", {Bytes(LongLine + "\ry\r")}, {{0, 1000}, {0, 1002}, {0, 1003}}},
    // Nothing after the Ctrl-Z is read, and it stops every later wait.
    {"ctrl_z", {Bytes("a\r\x1A"), Bytes("b\r")}, {{0, 1}, {0, 2}, {0, 2}, {0, 2}}},
    {"ctrl_z_within_a_line", {Bytes("ab\x1A\r")}, {{0, 2}, {0, 2}}},
    // Each wait at the end of input reads once more.
    {"empty_input", {}, {{0, 0}, {0, 1}, {0, 2}}},
    {"unfinished_last_line", {Bytes("a\rbc")}, {{0, 1}, {0, 4}, {0, 5}}},
    {"input_that_goes_on_after_its_end",
     {Bytes("a"), EndOfInput(), Bytes("b\r")},
     {{0, 1}, {0, 3}}},
    {"several_lines_in_one_read",
     {Bytes("a\rb\nc\r\nd\r")},
     {{0, 1}, {0, 3}, {0, 5}, {0, 8}, {0, 9}}},
    // The failing read leaves nothing behind: the next wait reads afresh.
    {"failed_read",
     {Bytes("a\rb"), Failure(EIO), Bytes("c\r")},
     {{0, 1}, {EIO, 3}, {0, 5}, {0, 6}}},
    // Nor does it leave a CR behind: the LF after the failure is a line end.
    {"failed_read_between_cr_and_lf",
     {Bytes("a\r"), Failure(EIO), Bytes("\nb\r")},
     {{0, 1}, {EIO, 2}, {0, 3}, {0, 5}}},
    // Enter in the window is a line end of its own, in stream order.
    {"window_enter", {Bytes("a"), Enter(), Enter(), Bytes("b\r")}, {{0, 1}, {0, 2}, {0, 4}}},
    {"window_enter_between_cr_and_lf",
     {Bytes("a\r"), Enter(), Bytes("\nb\r")},
     {{0, 1}, {0, 2}, {0, 3}, {0, 5}}},
};

class WaitForLineOn : public ::testing::TestWithParam<std::tuple<Case, std::size_t>> {};

TEST_P(WaitForLineOn, EndsEachWaitWhereTheStreamSaysAndReadsNoFurther) {
    const auto& [c, chunk] = GetParam();
    const std::vector<Read> reads = CutIntoReads(c.input, chunk);
    std::vector<Observed> expected;
    for (const Ending& e : c.waits) expected.push_back({e.result, ReadsThrough(reads, e.item)});
    EXPECT_EQ(RunWaits(reads, c.waits.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Streams, WaitForLineOn,
                         ::testing::Combine(::testing::ValuesIn(Cases),
                                            ::testing::Values(std::size_t{1}, std::size_t{2},
                                                              std::size_t{BufferSize})),
                         [](const auto& param_info) {
                             return std::string(std::get<0>(param_info.param).name) + "_by_" +
                                    std::to_string(std::get<1>(param_info.param));
                         });

}  // namespace

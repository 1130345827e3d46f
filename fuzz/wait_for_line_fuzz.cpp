// SPDX-License-Identifier: MIT
// WaitForLine over arbitrary input: the fuzzer's bytes are a script of reads
// (bytes cut at arbitrary sizes, failed reads, Enter in the window, the end
// of input), served by a stand-in for the one real read. Each wait is held to
// the wait's rules, written out below as a model over the whole stream:
//   - one line end consumed per wait (CR, CR LF, a lone LF, or Enter);
//   - nothing read once a Ctrl-Z has been read, which is never consumed;
//   - reads only when the buffer is used up, into the buffer, never past it;
//   - a failed read ends the wait with its error number and leaves nothing.
//
// The wait keeps its buffer at module scope for the whole run, so the target
// compiles the wait's source into itself to start every input afresh.
#include "driver/wait_for_line.cpp"  // NOLINT(bugprone-suspicious-include): on purpose, see above

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/check.h"

namespace {

// One item of the input stream. A read delivers one non-byte item, or one
// to 128 bytes; past the script every read finds the end of input.
enum class Kind { Byte, Failure, Enter, End };

struct Item {
    Kind kind;
    int value;  // the byte, or the error number
    int read;   // the read that delivers it, from 0
};

// The script, decoded from the fuzzer's bytes: each read starts with a
// control byte, 0xFF a failed read (error number 1 + the next byte), 0xFE
// Enter, 0xFD or a length of 0 the end of input, else c % 129 bytes follow.
std::vector<Item> Decode(const unsigned char* data, std::size_t size, int& reads) {
    std::vector<Item> items;
    reads = 0;
    for (std::size_t i = 0; i < size; ++reads) {
        const unsigned char c = data[i++];
        if (c == 0xFF) {
            const int error = 1 + (i < size ? data[i++] : 0);
            items.push_back({Kind::Failure, error, reads});
        } else if (c == 0xFE) {
            items.push_back({Kind::Enter, 0, reads});
        } else if (c == 0xFD || c % 129 == 0 || i == size) {
            items.push_back({Kind::End, 0, reads});
        } else {
            const std::size_t n = std::min<std::size_t>(c % 129, size - i);
            for (std::size_t k = 0; k < n; ++k) items.push_back({Kind::Byte, data[i++], reads});
        }
    }
    return items;
}

const std::vector<Item>* Script;
int ScriptReads;
int ReadsMade;
bool CtrlZRead;
std::size_t Delivered;  // stream items delivered so far

Item ItemAt(std::size_t at) {
    if (at < Script->size()) return (*Script)[at];
    // Past the script: one end of input per read.
    return {Kind::End, 0, ScriptReads + static_cast<int>(at - Script->size())};
}

// How one wait ends by the rules: its result, the item that ends it, and the
// stream position after it (the next wait starts there).
struct Ending {
    int result;
    std::size_t item;
    std::size_t next;
};

// The wait's rules over the stream, from `at`. `after_cr`: the last item
// consumed was a CR byte, so an LF right after it is that line end's second
// half (the end of input between them changes nothing; a failed read or
// Enter does).
Ending ModelWait(std::size_t at, bool& after_cr) {
    for (;; ++at) {
        const Item item = ItemAt(at);
        switch (item.kind) {
            case Kind::Failure:
                after_cr = false;
                return {item.value, at, at + 1};
            case Kind::Enter:
                after_cr = false;
                return {0, at, at + 1};
            case Kind::End:
                return {0, at, at + 1};
            case Kind::Byte:
                break;
        }
        if (item.value == CtrlZ) return {0, at, at};  // stays unconsumed
        const bool second_half = item.value == LF && after_cr;
        after_cr = item.value == CR;
        if (second_half) continue;
        if (item.value == CR || item.value == LF) return {0, at, at + 1};
    }
}

}  // namespace

// The stand-in for the one real read: the script, one read at a time.
InputRead ReadInput(unsigned char* buffer, int size) {
    Check(buffer == Buffer && size == BufferSize, "a read outside the wait's buffer");
    Check(Next == Count, "a read before the buffer is used up");
    Check(!CtrlZRead, "a read after a Ctrl-Z");
    Check(ReadsMade <= ScriptReads + 4, "a wait that never ends");
    const int read = ReadsMade++;
    const Item first = ItemAt(Delivered);
    Check(first.read == read, "the script out of step");
    switch (first.kind) {
        case Kind::Failure:
            ++Delivered;
            return {0, first.value, false};
        case Kind::Enter:
            ++Delivered;
            return {0, 0, true};
        case Kind::End:
            ++Delivered;
            return {0, 0, false};
        case Kind::Byte:
            break;
    }
    int n = 0;
    while (Delivered < Script->size() && (*Script)[Delivered].read == read) {
        Check(n < size, "the script holds more than a read can");
        buffer[n] = static_cast<unsigned char>((*Script)[Delivered++].value);
        CtrlZRead = CtrlZRead || buffer[n] == CtrlZ;
        ++n;
    }
    return {n, 0, false};
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    // The buffer as at process start.
    std::memset(Buffer, 0x5A, sizeof Buffer);
    Next = 0;
    Count = 0;
    SkipLF = false;

    const std::vector<Item> items = Decode(data, size, ScriptReads);
    Script = &items;
    ReadsMade = 0;
    CtrlZRead = false;
    Delivered = 0;

    std::size_t at = 0;
    bool after_cr = false;
    int stuck = 0;  // waits in a row that ended at a Ctrl-Z
    // Past the script every wait ends at the end of input; two of them are enough.
    while (at <= items.size() + 1 && stuck < 3) {
        const Ending expected = ModelWait(at, after_cr);
        const int result = WaitForLine();

        Check(0 <= Next && Next <= Count && Count <= BufferSize, "buffer bounds broken");
        Check(result == expected.result, "wrong result");
        Check(ReadsMade == ItemAt(expected.item).read + 1, "read too far or not far enough");
        // Consumed: what was delivered, less what is still in the buffer.
        Check(Delivered - static_cast<std::size_t>(Count - Next) == expected.next,
              "consumed other than one line");
        if (result != 0) Check(Next == Count, "a failed read left bytes behind");

        stuck = expected.next == at ? stuck + 1 : 0;
        at = expected.next;
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// Driver files: the shipped VGA file, the strict parser on a table of bad
// inputs, and the loader on things under the file's name that are not
// regular files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "graphics/driver_file.h"
#include "graphics/failure.h"
#include "graphics/graph.h"
#include "tests/support/scratch_dir.h"

using graphics::DriverInfo;
using graphics::LoadDriverFile;
using graphics::MaxDriverFileSize;
using graphics::NotedFailure;
using graphics::ParseDriverFile;
using graphics::Rgb;

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
// which the parser then rejects as "empty".
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so the
// bytes are written out before a test loads the file.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Parses `text` as the file of driver `name`, into `info`.
std::int16_t Parse(const std::string& text, const char* name, DriverInfo& info) {
    // The size goes along with the pointer, so a NUL byte inside `text` reaches the parser instead
    // of ending the input early.
    return ParseDriverFile(reinterpret_cast<const unsigned char*>(text.data()), text.size(), name,
                           info);
}

// For tests that look only at the status and the noted reason; what was parsed is dropped.
std::int16_t Parse(const std::string& text, const char* name = "VGA") {
    DriverInfo info{};
    return Parse(text, name, info);
}

// A mode as its line in the file reads.
std::string ModeLine(const graphics::DriverMode& m) {
    // Comparing one string checks all five fields at once, and a failure prints the whole mode.
    return "mode " + std::to_string(m.number) + " " + std::to_string(m.width) + " " +
           std::to_string(m.height) + " " + std::to_string(m.colours) + " " +
           std::to_string(m.aspect);
}

// A small valid file; the cases below change one thing in it.
const std::string Valid =
    "BGI-DRIVER 1\n"
    "driver VGA 9\n"
    "mode 2 640 480 2 10000\n"
    "colour 0 0 0 0\n"
    "colour 1 10 20 30\n";

// Changes only the first match, so `from` must be long enough to hit the place meant: "10000"
// first occurs as the aspect of the mode line in `Valid`. A `from` that is not there is reported,
// and then std::string::replace throws, so no case can go on with an unchanged file.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(DriverFileTest, ShippedVgaFileHoldsTheStandardMode) {
    const std::string text = ReadFile(VGA_DRIVER_FILE);
    DriverInfo info{};
    ASSERT_EQ(Parse(text, "VGA", info), 0);
    EXPECT_EQ(info.code, 9);
    // ASSERT, not EXPECT, because modes[0] means something only if a mode was read.
    ASSERT_EQ(info.mode_count, 1);
    EXPECT_EQ(ModeLine(info.modes[0]), "mode 2 640 480 16 10000");
    // In the index, bit 0 is blue, bit 1 green and bit 2 red, each worth 170; bit 3 adds 85 to all
    // three. So 5 is {170, 0, 170} and 13 is {255, 85, 255}. Index 6 is the one exception: its
    // green is 85, not 170, which makes it brown.
    const Rgb standard[16] = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                              {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                              {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                              {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(info.palette[i].r, standard[i].r) << i;
        EXPECT_EQ(info.palette[i].g, standard[i].g) << i;
        EXPECT_EQ(info.palette[i].b, standard[i].b) << i;
    }
}

TEST(DriverFileTest, CommentsBlankLinesAndSeveralModes) {
    DriverInfo info{};
    // The mode with more colours comes first, so a parser that sized the palette by the last mode
    // would expect 3 colours and reject the line for colour 3. Mode 1 also stands at the upper
    // limits of width, height and aspect, and the name holds a digit and an underscore.
    const std::string text =
        "BGI-DRIVER 1\n"
        "# two modes; the palette serves the one with more colours\n"
        "\n"
        "driver EGA_2 3\n"
        "mode 0 320 200 4 8333\n"
        "mode 1 4096 4096 3 65535\n"
        "colour 0 0 0 0\n"
        "# comments may stand between entries\n"
        "colour 1 1 2 3\n"
        "colour 2 255 255 255\n"
        "colour 3 7 8 9\n";
    ASSERT_EQ(Parse(text, "EGA_2", info), 0);
    EXPECT_EQ(info.code, 3);
    ASSERT_EQ(info.mode_count, 2);
    EXPECT_EQ(ModeLine(info.modes[0]), "mode 0 320 200 4 8333");
    EXPECT_EQ(ModeLine(info.modes[1]), "mode 1 4096 4096 3 65535");
    // Entry 3 exists only because mode 0 has four colours.
    EXPECT_EQ(info.palette[3].b, 9);
}

// One row of the table: `what` names the case and becomes its test name, and `text` is the whole
// file given to the parser.
struct BadFile {
    const char* what;
    std::string text;
    std::string why;  // the reason noted for the user, after "VGA.BGI: "
};

// GoogleTest finds this by the argument's type when it prints a parameter, so a failure shows the
// short name and not the file's text.
void PrintTo(const BadFile& file, std::ostream* out) { *out << file.what; }

class InvalidDriverFileTest : public testing::TestWithParam<BadFile> {};

// Each case must fail for its own reason: checking the status alone would let a file pass that was
// rejected for some other fault. The text is parsed under the default name, VGA, hence the prefix.
TEST_P(InvalidDriverFileTest, IsRejectedWithItsReason) {
    EXPECT_EQ(Parse(GetParam().text), DriverFileInvalid);
    EXPECT_EQ(std::string(NotedFailure()), "VGA.BGI: " + GetParam().why);
}

std::string NineModes() {
    std::string modes;
    for (int i = 0; i < 9; ++i) modes += "mode " + std::to_string(i) + " 640 480 2 10000\n";
    return Replace(Valid, "mode 2 640 480 2 10000\n", modes);
}

// The excess is one long comment line, so nothing but the size is wrong. `Valid` must stay defined
// above this, since constants in one file are built in order.
const std::string TooBig = Valid + "#" + std::string(MaxDriverFileSize, 'x') + "\n";

INSTANTIATE_TEST_SUITE_P(
    Table, InvalidDriverFileTest,
    testing::Values(
        BadFile{"empty", "", "empty"}, BadFile{"magic only", "BGI-DRIVER 1\n", "no driver line"},
        BadFile{"truncated in a line", Valid.substr(0, Valid.size() - 4),
                "line 5: cut short, with no line end"},
        BadFile{"no line end at the end", Valid.substr(0, Valid.size() - 1),
                "line 5: cut short, with no line end"},
        BadFile{"no palette", Valid.substr(0, Valid.find("colour")),
                "the palette ends after 0 of the 2 colours of the widest mode"},
        BadFile{"wrong magic", Replace(Valid, "BGI-DRIVER", "BGI-DRIVES"),
                "line 1: \"BGI-DRIVES 1\" where \"BGI-DRIVER 1\" belongs: not a driver file of "
                "this version"},
        BadFile{"other version", Replace(Valid, "BGI-DRIVER 1", "BGI-DRIVER 2"),
                "line 1: \"BGI-DRIVER 2\" where \"BGI-DRIVER 1\" belongs: not a driver file of "
                "this version"},
        BadFile{"comment before the magic", "# x\n" + Valid,
                "line 1: \"# x\" where \"BGI-DRIVER 1\" belongs: not a driver file of this "
                "version"},
        BadFile{"CR LF line ends", Replace(Valid, "driver VGA 9\n", "driver VGA 9\r\n"),
                "line 2: byte 0x0D, where only printable ASCII belongs"},
        BadFile{"a tab", Replace(Valid, "driver VGA", "driver\tVGA"),
                "line 2: byte 0x09, where only printable ASCII belongs"},
        BadFile{"a NUL byte", Replace(Valid, "VGA 9", std::string("VGA\0 9", 6)),
                "line 2: byte 0x00, where only printable ASCII belongs"},
        BadFile{"two spaces", Replace(Valid, "driver VGA", "driver  VGA"),
                "line 2: an empty field (two spaces, or a space at an end)"},
        BadFile{"trailing space", Replace(Valid, "VGA 9\n", "VGA 9 \n"),
                "line 2: an empty field (two spaces, or a space at an end)"},
        BadFile{"another driver's name", Replace(Valid, "driver VGA", "driver EGA"),
                "line 2: driver \"EGA\", but the file is for VGA"},
        BadFile{"driver code 0", Replace(Valid, "VGA 9", "VGA 0"),
                "line 2: driver code 0 out of range 1..32767"},
        BadFile{"driver code too big", Replace(Valid, "VGA 9", "VGA 32768"),
                "line 2: driver code 32768 out of range 1..32767"},
        BadFile{"signed number", Replace(Valid, "VGA 9", "VGA +9"),
                "line 2: driver code \"+9\" is not a number of 1 to 5 digits"},
        // In range but for its length: the digit limit is what keeps long
        // numbers from overflowing.
        BadFile{"six digits", Replace(Valid, "VGA 9", "VGA 000009"),
                "line 2: driver code \"000009\" is not a number of 1 to 5 digits"},
        BadFile{"overlong number", Replace(Valid, "VGA 9", "VGA 0000000009"),
                "line 2: driver code \"0000000009\" is not a number of 1 to 5 digits"},
        BadFile{"driver line twice",
                Replace(Valid, "driver VGA 9\n", "driver VGA 9\ndriver VGA 9\n"),
                "line 3: a second driver line"},
        BadFile{"driver code missing", Replace(Valid, "VGA 9", "VGA"),
                "line 2: a driver line is \"driver <name> <code>\""},
        BadFile{"no driver line", Replace(Valid, "driver VGA 9\n", ""),
                "line 2: a driver line should come next"},
        BadFile{"no mode", Replace(Valid, "mode 2 640 480 2 10000\n", ""),
                "line 3: a colour line before any mode"},
        BadFile{"width 0", Replace(Valid, "640 480", "0 480"),
                "line 3: mode width 0 out of range 1..4096"},
        BadFile{"height 4097", Replace(Valid, "640 480", "640 4097"),
                "line 3: mode height 4097 out of range 1..4096"},
        BadFile{"1 colour", Replace(Valid, "480 2 ", "480 1 "),
                "line 3: mode colours 1 out of range 2..256"},
        BadFile{"257 colours", Replace(Valid, "480 2 ", "480 257 "),
                "line 3: mode colours 257 out of range 2..256"},
        BadFile{"aspect 0", Replace(Valid, "10000", "0"),
                "line 3: mode aspect 0 out of range 1..65535"},
        BadFile{"aspect 65536", Replace(Valid, "10000", "65536"),
                "line 3: mode aspect 65536 out of range 1..65535"},
        BadFile{"mode field missing", Replace(Valid, " 10000", ""),
                "line 3: mode line with 4 numbers, not 5"},
        BadFile{"mode field extra", Replace(Valid, "10000", "10000 1 2"),
                "line 3: mode line with 7 numbers, not 5"},
        BadFile{"mode number twice",
                Replace(Valid, "mode 2 640 480 2 10000\n",
                        "mode 2 640 480 2 10000\nmode 2 320 200 2 10000\n"),
                "line 4: mode number 2 twice"},
        BadFile{"nine modes", NineModes(), "line 11: more than 8 modes"},
        BadFile{"palette value 256", Replace(Valid, "10 20 30", "10 256 30"),
                "line 5: colour green 256 out of range 0..255"},
        BadFile{"colour entry missing", Replace(Valid, "colour 1 10 20 30\n", ""),
                "the palette ends after 1 of the 2 colours of the widest mode"},
        BadFile{"colour entry twice", Valid + "colour 1 10 20 30\n",
                "line 6: a colour line after all 2 colours of the widest mode"},
        BadFile{"colour entry beyond the colours",
                Replace(Valid, "colour 1 10 20 30\n", "colour 2 10 20 30\n"),
                "line 5: colour 2 beyond the 2 colours of the widest mode"},
        BadFile{"colours out of order",
                Replace(Valid, "colour 0 0 0 0\ncolour 1 10 20 30\n",
                        "colour 1 10 20 30\ncolour 0 0 0 0\n"),
                "line 4: colour 1 where 0 is next"},
        BadFile{"mode after the palette", Valid + "mode 3 640 480 2 10000\n",
                "line 6: a mode line after the palette"},
        BadFile{"unknown line", Valid + "font 8x8\n",
                "line 6: \"font\" is no line of a driver file"},
        BadFile{"too big", TooBig,
                std::to_string(TooBig.size()) + " bytes, more than the " +
                    std::to_string(MaxDriverFileSize) + " a driver file can hold"}),
    [](const testing::TestParamInfo<BadFile>& param) {
        // GoogleTest takes only letters, digits and underscores in a test name, so "1 colour"
        // becomes "1_colour". Names must also be unique: two `what` texts that differ only in
        // punctuation would clash.
        std::string name;
        // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
        for (const char c : std::string(param.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(DriverFileTest, NameMustMatchAndBeAPlainWord) {
    EXPECT_EQ(Parse(Valid, "VGA"), 0);
    EXPECT_EQ(Parse(Valid, "vga"), DriverFileInvalid);
    EXPECT_STREQ(NotedFailure(), "vga.BGI: line 2: driver \"VGA\", but the file is for vga");
    // The file names the same driver as the caller, so only the form of the name can be at fault.
    // The name becomes part of a file name, where "../" would lead out of the directory. The
    // reason has no "<name>.BGI: " prefix here.
    EXPECT_EQ(Parse(Replace(Valid, "VGA", "../X"), "../X"), DriverFileInvalid);
    EXPECT_STREQ(NotedFailure(), "\"../X\" is no driver name (up to 8 letters, digits or _)");
    // Nine letters, one more than a name may have.
    EXPECT_EQ(Parse(Replace(Valid, "VGA", "ABCDEFGHI"), "ABCDEFGHI"), DriverFileInvalid);
}

// Every number as wide as it may be written, the longest name, eight modes
// and 256 colours: the largest file that means anything must be readable.
std::string LargestFile() {
    // Each number is padded with zeros to the five digits allowed. The sizes add up to 13 bytes
    // for the magic, 22 for the driver line, 8 modes of 35 and 256 colours of 31: 8251 in all. A
    // mode's number is four zeros and one digit, so the width holds for up to ten modes.
    std::string text = "BGI-DRIVER 1\ndriver ABCDEFGH 32767\n";
    for (int i = 0; i < graphics::MaxDriverModes; ++i) {
        text += "mode 0000" + std::to_string(i) + " 04096 04096 00256 65535\n";
    }
    for (int i = 0; i < 256; ++i) {
        char line[64];
        // Green repeats the index, so a test can tell that an entry landed in its own place. A
        // line is 31 characters, well within the buffer.
        std::snprintf(line, sizeof line, "colour %05d 00255 00%03d 00000\n", i, i);
        text += line;
    }
    return text;
}

TEST(DriverFileTest, TheLargestFileFitsTheCap) {
    const std::string text = LargestFile();
    // Equal, not merely within: the cap is exactly this file's size. A change to the number of
    // modes, the length of a name or the digits of a number has to move the cap too.
    EXPECT_EQ(text.size(), MaxDriverFileSize);
    DriverInfo info{};
    ASSERT_EQ(Parse(text, "ABCDEFGH", info), 0) << NotedFailure();
    EXPECT_EQ(info.mode_count, 8);
    // 256 does not fit in one byte, so this also shows that the count is kept in a wider field.
    EXPECT_EQ(info.modes[7].colours, 256);
    EXPECT_EQ(info.palette[255].g, 255);
    EXPECT_EQ(info.palette[200].g, 200);
}

// The loader, in a fresh directory of its own.
class LoadDriverFileTest : public testing::Test {
protected:
    // With an empty path, dir_ / "VGA.BGI" would be a relative name and the tests would write into
    // the current directory. A fatal failure in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }

    // `info_` is shared by the loads of one test, so look at it only right after a load that
    // returned 0.
    std::int16_t Load(const std::string& dir) { return LoadDriverFile(dir.c_str(), "VGA", info_); }

    // The reason for a file missing from `dir`, as the user reads it.
    static std::string MissingIn(const fs::path& dir) {
        // Holds the directory just as given, so callers pass it without a trailing slash.
        return "VGA.BGI: no such file in " + dir.string() +
               " (start morph where its driver file is, or use the installed command)";
    }

    ScratchDir scratch_{"driver_file_test"};
    // Initialised from `scratch_`, which must therefore stay declared above it: members are set up
    // in the order of their declaration.
    const fs::path& dir_ = scratch_.path();
    DriverInfo info_{};
};

TEST_F(LoadDriverFileTest, FindsTheFileWithOrWithoutATrailingSlashAndInTheCurrentDirectory) {
    EXPECT_EQ(Load(dir_.string()), DriverFileMissing);
    EXPECT_EQ(NotedFailure(), MissingIn(dir_));
    // The slash must neither be doubled in the path nor show up in the reason, which is the same
    // as without it.
    EXPECT_EQ(Load(dir_.string() + "/"), DriverFileMissing);
    EXPECT_EQ(NotedFailure(), MissingIn(dir_));
    WriteFile(dir_ / "VGA.BGI", Valid);
    EXPECT_EQ(Load(dir_.string()), 0);
    EXPECT_EQ(Load(dir_.string() + "/"), 0);
    EXPECT_EQ(info_.palette[1].g, 20);

    // The current directory belongs to the whole process, so it is kept here and put back below;
    // otherwise later tests in this run would start in the scratch directory.
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    EXPECT_EQ(Load(""), 0);
    fs::remove(dir_ / "VGA.BGI");
    EXPECT_EQ(Load(""), DriverFileMissing);
    // Compared with current_path() and not with dir_, because the system reports the directory
    // with symbolic links resolved, and the two may be spelled differently.
    EXPECT_EQ(NotedFailure(), MissingIn(fs::current_path()));  // absolute, not ""
    WriteFile(dir_ / "VGA.BGI", Valid);
    fs::current_path(before);
    EXPECT_EQ(Load((dir_ / "absent").string()), DriverFileMissing);
    // The path exists but cannot be entered as a directory. That counts as a missing file, not an
    // invalid one, although the file itself would parse.
    EXPECT_EQ(Load((dir_ / "VGA.BGI").string()), DriverFileMissing);  // a file used as a directory
}

TEST_F(LoadDriverFileTest, WhatIsNotARegularFileIsInvalidAndNeverBlocks) {
    const fs::path file = dir_ / "VGA.BGI";
    // Each case below puts something else under the same name, so each has to remove its own
    // before the next.
    fs::create_directory(file);
    EXPECT_EQ(Load(dir_.string()), DriverFileInvalid);
    EXPECT_STREQ(NotedFailure(), "VGA.BGI: a directory, not a regular file");
    fs::remove(file);

    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);  // no writer: a blocking open would hang here
    EXPECT_EQ(Load(dir_.string()), DriverFileInvalid);
    EXPECT_STREQ(NotedFailure(), "VGA.BGI: a FIFO, not a regular file");
    fs::remove(file);

    // Reading this to its end would never finish, so the kind of file has to be settled before its
    // contents are read. The reason names both the link and what it leads to. fs::remove then
    // deletes the link, not its target.
    fs::create_symlink("/dev/zero", file);
    EXPECT_EQ(Load(dir_.string()), DriverFileInvalid);
    EXPECT_STREQ(NotedFailure(), "VGA.BGI: a link to a character device, not a regular file");
    fs::remove(file);

    // A link that leads nowhere is reported like a file that is not there, with the same text,
    // since there is nothing to open behind it.
    fs::create_symlink(dir_ / "nowhere", file);
    EXPECT_EQ(Load(dir_.string()), DriverFileMissing);
    EXPECT_EQ(NotedFailure(), MissingIn(dir_));
    fs::remove(file);
}

TEST_F(LoadDriverFileTest, TheLargestFileLoadsAndOneByteMoreIsInvalid) {
    const std::string largest = LargestFile();
    // The file carries the longest name allowed, so these tests call LoadDriverFile directly: Load
    // asks for VGA only.
    const fs::path file = dir_ / "ABCDEFGH.BGI";
    WriteFile(file, largest);
    // The cap is inclusive: a file of exactly MaxDriverFileSize bytes loads.
    EXPECT_EQ(LoadDriverFile(dir_.c_str(), "ABCDEFGH", info_), 0) << NotedFailure();
    EXPECT_EQ(info_.palette[255].r, 255);

    WriteFile(file, largest + "\n");  // an empty line more: valid but for its size
    // The loader must notice the extra byte. Had it read up to the cap and stopped, it would have
    // parsed a complete, valid file and returned 0.
    EXPECT_EQ(LoadDriverFile(dir_.c_str(), "ABCDEFGH", info_), DriverFileInvalid);
    EXPECT_EQ(NotedFailure(), "ABCDEFGH.BGI: " + std::to_string(MaxDriverFileSize + 1) +
                                  " bytes, more than the " + std::to_string(MaxDriverFileSize) +
                                  " a driver file can hold");
}

TEST_F(LoadDriverFileTest, AHugeFileIsInvalidUnread) {
    const fs::path file = dir_ / "VGA.BGI";
    // The file begins with valid contents and is then stretched with zero bytes, so a loader that
    // parsed before checking the size would give a different reason.
    WriteFile(file, Valid);
    fs::resize_file(file, std::uintmax_t{1} << 30);  // sparse: costs no disk
    EXPECT_EQ(Load(dir_.string()), DriverFileInvalid);
    // 1073741824 is 1 << 30: the reason gives the file's full size, not the number of bytes at
    // which a reader would have given up.
    EXPECT_EQ(NotedFailure(), "VGA.BGI: 1073741824 bytes, more than the " +
                                  std::to_string(MaxDriverFileSize) + " a driver file can hold");
}

}  // namespace

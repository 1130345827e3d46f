// Driver files: the shipped VGA file, the strict parser on a table of bad
// inputs, and the loader on things under the file's name that are not
// regular files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "graphics/driver_file.h"
#include "graphics/graph.h"
#include "tests/support/scratch_dir.h"

using graphics::DriverInfo;
using graphics::LoadDriverFile;
using graphics::ParseDriverFile;
using graphics::Rgb;

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Parses `text` as the file of driver `name`, into `info`.
std::int16_t Parse(const std::string& text, const char* name, DriverInfo& info) {
    return ParseDriverFile(reinterpret_cast<const unsigned char*>(text.data()), text.size(), name,
                           info);
}

std::int16_t Parse(const std::string& text, const char* name = "VGA") {
    DriverInfo info{};
    return Parse(text, name, info);
}

// A mode as its line in the file reads.
std::string ModeLine(const graphics::DriverMode& m) {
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
    ASSERT_EQ(info.mode_count, 1);
    EXPECT_EQ(ModeLine(info.modes[0]), "mode 2 640 480 16 10000");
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
    EXPECT_EQ(info.palette[3].b, 9);
}

struct BadFile {
    const char* what;
    std::string text;
};

class InvalidDriverFileTest : public testing::TestWithParam<BadFile> {};

TEST_P(InvalidDriverFileTest, IsRejected) { EXPECT_EQ(Parse(GetParam().text), DriverFileInvalid); }

std::string EightModes() {
    std::string modes;
    for (int i = 0; i < 9; ++i) modes += "mode " + std::to_string(i) + " 640 480 2 10000\n";
    return Replace(Valid, "mode 2 640 480 2 10000\n", modes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InvalidDriverFileTest,
    testing::Values(
        BadFile{"empty", ""}, BadFile{"magic only", "BGI-DRIVER 1\n"},
        BadFile{"truncated in a line", Valid.substr(0, Valid.size() - 4)},
        BadFile{"no line end at the end", Valid.substr(0, Valid.size() - 1)},
        BadFile{"no palette", Valid.substr(0, Valid.find("colour"))},
        BadFile{"wrong magic", Replace(Valid, "BGI-DRIVER", "BGI-DRIVES")},
        BadFile{"other version", Replace(Valid, "BGI-DRIVER 1", "BGI-DRIVER 2")},
        BadFile{"comment before the magic", "# x\n" + Valid},
        BadFile{"CR LF line ends", Replace(Valid, "driver VGA 9\n", "driver VGA 9\r\n")},
        BadFile{"a tab", Replace(Valid, "driver VGA", "driver\tVGA")},
        BadFile{"a NUL byte", Replace(Valid, "VGA 9", std::string("VGA\0 9", 6))},
        BadFile{"two spaces", Replace(Valid, "driver VGA", "driver  VGA")},
        BadFile{"trailing space", Replace(Valid, "VGA 9\n", "VGA 9 \n")},
        BadFile{"another driver's name", Replace(Valid, "driver VGA", "driver EGA")},
        BadFile{"driver code 0", Replace(Valid, "VGA 9", "VGA 0")},
        BadFile{"driver code too big", Replace(Valid, "VGA 9", "VGA 32768")},
        BadFile{"signed number", Replace(Valid, "VGA 9", "VGA +9")},
        BadFile{"overlong number", Replace(Valid, "VGA 9", "VGA 0000000009")},
        BadFile{"driver line twice",
                Replace(Valid, "driver VGA 9\n", "driver VGA 9\ndriver VGA 9\n")},
        BadFile{"no mode", Replace(Valid, "mode 2 640 480 2 10000\n", "")},
        BadFile{"width 0", Replace(Valid, "640 480", "0 480")},
        BadFile{"height 4097", Replace(Valid, "640 480", "640 4097")},
        BadFile{"1 colour", Replace(Valid, "480 2 ", "480 1 ")},
        BadFile{"257 colours", Replace(Valid, "480 2 ", "480 257 ")},
        BadFile{"aspect 0", Replace(Valid, "10000", "0")},
        BadFile{"aspect 65536", Replace(Valid, "10000", "65536")},
        BadFile{"mode field missing", Replace(Valid, " 10000", "")},
        BadFile{"mode field extra", Replace(Valid, "10000", "10000 1")},
        BadFile{"mode number twice", Replace(Valid, "mode 2 640 480 2 10000\n",
                                             "mode 2 640 480 2 10000\nmode 2 320 200 2 10000\n")},
        BadFile{"nine modes", EightModes()},
        BadFile{"palette value 256", Replace(Valid, "10 20 30", "10 256 30")},
        BadFile{"colour entry missing", Replace(Valid, "colour 1 10 20 30\n", "")},
        BadFile{"colour entry twice", Valid + "colour 1 10 20 30\n"},
        BadFile{"colour entry beyond the colours", Valid + "colour 2 10 20 30\n"},
        BadFile{"colours out of order", Replace(Valid, "colour 0 0 0 0\ncolour 1 10 20 30\n",
                                                "colour 1 10 20 30\ncolour 0 0 0 0\n")},
        BadFile{"mode after the palette", Valid + "mode 3 640 480 2 10000\n"},
        BadFile{"unknown line", Valid + "font 8x8\n"},
        BadFile{"too big", Valid + "#" + std::string(4096, 'x') + "\n"}),
    [](const testing::TestParamInfo<BadFile>& param) {
        std::string name;
        for (const char c : std::string(param.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(DriverFileTest, NameMustMatchAndBeAPlainWord) {
    EXPECT_EQ(Parse(Valid, "VGA"), 0);
    EXPECT_EQ(Parse(Valid, "vga"), DriverFileInvalid);
    EXPECT_EQ(Parse(Replace(Valid, "VGA", "../X"), "../X"), DriverFileInvalid);
}

// The loader, in a fresh directory of its own.
class LoadDriverFileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }

    std::int16_t Load(const std::string& dir) { return LoadDriverFile(dir.c_str(), "VGA", info_); }

    ScratchDir scratch_{"driver_file_test"};
    const fs::path& dir_ = scratch_.path();
    DriverInfo info_{};
};

TEST_F(LoadDriverFileTest, FindsTheFileWithOrWithoutATrailingSlashAndInTheCurrentDirectory) {
    EXPECT_EQ(Load(dir_.string()), DriverFileMissing);
    WriteFile(dir_ / "VGA.BGI", Valid);
    EXPECT_EQ(Load(dir_.string()), 0);
    EXPECT_EQ(Load(dir_.string() + "/"), 0);
    EXPECT_EQ(info_.palette[1].g, 20);

    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    EXPECT_EQ(Load(""), 0);
    fs::current_path(before);
    EXPECT_EQ(Load((dir_ / "absent").string()), DriverFileMissing);
    EXPECT_EQ(Load((dir_ / "VGA.BGI").string()), DriverFileMissing);  // a file used as a directory
}

TEST_F(LoadDriverFileTest, WhatIsNotARegularFileIsInvalidAndNeverBlocks) {
    const fs::path file = dir_ / "VGA.BGI";
    fs::create_directory(file);
    EXPECT_EQ(Load(dir_.string()), DriverFileInvalid);
    fs::remove(file);

    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);  // no writer: a blocking open would hang here
    EXPECT_EQ(Load(dir_.string()), DriverFileInvalid);
    fs::remove(file);

    fs::create_symlink("/dev/zero", file);
    EXPECT_EQ(Load(dir_.string()), DriverFileInvalid);
    fs::remove(file);

    fs::create_symlink(dir_ / "nowhere", file);
    EXPECT_EQ(Load(dir_.string()), DriverFileMissing);
    fs::remove(file);
}

TEST_F(LoadDriverFileTest, FilesPastTheSizeCapAreInvalid) {
    const fs::path file = dir_ / "VGA.BGI";
    WriteFile(file, Valid);
    fs::resize_file(file, std::uintmax_t{1} << 30);  // sparse: costs no disk
    EXPECT_EQ(Load(dir_.string()), DriverFileInvalid);
    fs::remove(file);

    WriteFile(file, Valid + std::string(4096, '#'));
    EXPECT_EQ(Load(dir_.string()), DriverFileInvalid);
}

}  // namespace

// SPDX-License-Identifier: MIT
// morph-frames as a command: its usage, its exit statuses, its error reports,
// and the files it writes.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"
#include "tools/icon.h"
#include "tools/png_io.h"

namespace {

namespace fs = std::filesystem;

// What one finished run left behind. Frames fills all three members by position, so the order
// status, out, err must match its return statement.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Googletest builds a new fixture object for each test, so each test constructs its own ScratchDir
// and starts the command through Frames.
class FramesCommand : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running. With an empty path, scratch_ / "file"
    // would name a file in the working directory instead.
    void SetUp() override { ASSERT_FALSE(scratch_.empty()); }

    // Runs the command with the arguments and an empty standard input.
    static Outcome Frames(std::vector<std::string> args) {
        ProcessRequest request;
        request.argv = {MORPH_FRAMES};
        request.argv.insert(request.argv.end(), args.begin(), args.end());
        request.env = EnvironmentWith({});
        const ProcessResult r = RunProcess(request, "", std::chrono::seconds(60));
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. After a signal the test is marked failed but still gets an Outcome.
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        return {r.code, r.out, r.err};
    }

    ScratchDir dir_{"figure_frames_tool_test"};
    // A reference into dir_, so dir_ has to stay declared above it: members are initialised in
    // declaration order.
    const fs::path& scratch_ = dir_.path();
};

// The help test expects this text at the start of the output, the wrong-arguments test expects it
// as the whole of standard error.
const char* const UsageLine =
    "usage: morph-frames [-h | --help | --version] DIR\n"
    "       morph-frames --icon SIZE FILE\n";

TEST_F(FramesCommand, HelpAndVersionGoToStandardOutputAndSucceed) {
    for (const char* args : {"-h", "--help"}) {
        SCOPED_TRACE(args);
        const Outcome run = Frames({args});
        EXPECT_EQ(run.status, 0);
        // rfind with position 0 can match only at the start: it gives 0 when the output begins
        // with the usage and npos otherwise, even if the usage comes later.
        EXPECT_EQ(run.out.rfind(UsageLine, 0), 0u) << run.out;
        EXPECT_NE(run.out.find("morph.gif"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    }
    const Outcome run = Frames({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("morph-frames ") + MORPH_VERSION + "\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(FramesCommand, WrongArgumentsPrintUsageToStandardErrorAndExit2) {
    // Besides wrong counts, the list has near misses of real options (--helpme, -version), an
    // option followed by one argument too many, and sizes that are out of range (0, 1281), only
    // partly a number (4x) or empty.
    const std::vector<std::vector<std::string>> wrong = {{},
                                                         {"one", "two"},
                                                         {"-x"},
                                                         {"-h", "extra"},
                                                         {"--help", "extra"},
                                                         {"--version", "2"},
                                                         {"--helpme"},
                                                         {"-version"},
                                                         {"--icon", "48"},
                                                         {"--icon", "0", "one"},
                                                         {"--icon", "1281", "one"},
                                                         {"--icon", "4x", "one"},
                                                         {"--icon", "", "one"},
                                                         {"--icon", "48", "one", "two"}};
    for (const std::vector<std::string>& args : wrong) {
        // The empty() test comes first because the first case has no args[0] to print.
        SCOPED_TRACE(testing::Message()
                     << args.size() << " arguments" << (args.empty() ? "" : ", first " + args[0]));
        const Outcome run = Frames(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, UsageLine);
    }
    // The names are relative, so a refused command that wrote anyway would leave them in the
    // working directory. A leftover file or directory of either name fails this check too.
    EXPECT_FALSE(fs::exists("one") || fs::exists("two"));
}

TEST_F(FramesCommand, ReportsWhatItCouldNotWriteAndWhy) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // command runs. As a regular file it can't be the parent of "sub".
    std::ofstream(scratch_ / "file") << "x";
    // A directory already standing under the output's name makes opening it for writing fail,
    // while the directory around it stays usable.
    fs::create_directories(scratch_ / "taken" / "frame-1.png");
    fs::create_directories(scratch_ / "gif-taken" / "morph.gif");
    fs::create_directories(scratch_ / "full");
    // On Linux /dev/full can be opened for writing, but each write to it fails with "No space left
    // on device". This reaches the errors that come after a successful open.
    fs::create_symlink("/dev/full", scratch_ / "full" / "morph.gif");
    // A frame this small waits in the stdio buffer: only its close fails.
    fs::create_directories(scratch_ / "png-full");
    fs::create_symlink("/dev/full", scratch_ / "png-full" / "frame-1.png");
    struct Case {
        fs::path dir;
        std::string error;
    };
    const Case cases[] = {
        {scratch_ / "file" / "sub", "morph-frames: cannot create directory " +
                                        (scratch_ / "file" / "sub").string() +
                                        ": Not a directory\n"},
        {scratch_ / "taken", "morph-frames: cannot write " +
                                 (scratch_ / "taken" / "frame-1.png").string() +
                                 ": Is a directory\n"},
        {scratch_ / "gif-taken", "morph-frames: cannot write " +
                                     (scratch_ / "gif-taken" / "morph.gif").string() +
                                     ": Is a directory\n"},
        {scratch_ / "png-full", "morph-frames: cannot write " +
                                    (scratch_ / "png-full" / "frame-1.png").string() +
                                    ": No space left on device\n"},
        {scratch_ / "full", "morph-frames: cannot write " +
                                (scratch_ / "full" / "morph.gif").string() +
                                ": No space left on device\n"},
    };
    for (const Case& c : cases) {
        const Outcome run = Frames({c.dir.string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // The whole of standard error is compared, so a second message, say for a later frame,
        // would fail the case as well.
        EXPECT_EQ(run.err, c.error);
    }
}

// The colours of the shipped driver file, read here from its "colour i r g b"
// lines without the program's parser.
Palette DriverFileColours() {
    std::ifstream in(VGA_DRIVER_SOURCE);
    Palette palette{};
    int seen = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string word;
        int index = 0, r = 0, g = 0, b = 0;
        // A line counts only if it is a word followed by four integers, the word is "colour" and
        // the index is below 16. For example "colour 2 0 170 0" sets entry 2 to red 0, green 170,
        // blue 0.
        if (!(fields >> word >> index >> r >> g >> b) || word != "colour" || index >= 16) continue;
        palette[static_cast<std::size_t>(index)] = {static_cast<std::uint8_t>(r),
                                                    static_cast<std::uint8_t>(g),
                                                    static_cast<std::uint8_t>(b)};
        ++seen;
    }
    // A file that can't be opened yields no lines, leaves seen at 0 and is reported here with its
    // path.
    EXPECT_GE(seen, 16) << VGA_DRIVER_SOURCE;
    return palette;
}

// Colours are compared as text so that a failure shows readable numbers. to_string promotes the
// components to int, giving "0 170 0" and not raw characters.
std::string Text(const graphics::Rgb& c) {
    return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b);
}

std::string Text(const Palette& palette) {
    std::string text;
    for (const graphics::Rgb& c : palette) text += Text(c) + ", ";
    return text;
}

IndexedImage Golden(int k) {
    IndexedImage golden;
    std::string error;
    // A golden image that can't be read is reported here without stopping the caller, which goes
    // on with whatever ReadPng left in golden.
    EXPECT_TRUE(ReadPng(std::string(FIGURE_GOLDEN_DIR) + "/frame-" + std::to_string(k) + ".png",
                        golden, error))
        << error;
    return golden;
}

// The single frames are the golden frames, so that the contact sheet and the
// animation, made in the same run from the same screens, show what the tests
// check.
TEST_F(FramesCommand, WritesTheSevenFramesAndTheSheetIntoANewDirectory) {
    // Neither "new" nor "frames" exists yet, so the command has to create both levels.
    const fs::path dir = scratch_ / "new" / "frames";
    const Outcome run = Frames({dir.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const Palette colours = DriverFileColours();
    std::string error;
    for (int k = 1; k <= 7; ++k) {
        SCOPED_TRACE(testing::Message() << "frame " << k);
        const std::string name = "frame-" + std::to_string(k) + ".png";
        IndexedImage written;
        Palette palette{};
        ASSERT_TRUE(ReadPng((dir / name).string(), written, error, &palette)) << error;
        EXPECT_EQ(written.width, 640);
        EXPECT_EQ(written.height, 480);
        // The pixel list carries no shape: 480 x 640 would hold as many entries as 640 x 480,
        // which is why width and height are checked separately above.
        EXPECT_TRUE(written.pixels == Golden(k).pixels);
        EXPECT_EQ(Text(palette), Text(colours));
    }
    IndexedImage sheet;
    Palette palette{};
    ASSERT_TRUE(ReadPng((dir / "frames.png").string(), sheet, error, &palette)) << error;
    // Lower bounds only: wider than 996 and higher than 218 pixels. The sheet's palette is
    // compared, its pixels are not.
    EXPECT_GT(sheet.width, 4 * 249);
    EXPECT_GT(sheet.height, 2 * 109);
    EXPECT_EQ(Text(palette), Text(colours));
}

// Frame k of the animation is the figure's part of golden frame k (x 32 to
// 296, y 172 to 296) at twice the size.
TEST_F(FramesCommand, WritesTheMorphAsALoopingAnimation) {
    const fs::path dir = scratch_ / "pictures";
    ASSERT_EQ(Frames({dir.string()}).status, 0);
    const fs::path gif_path = dir / "morph.gif";
    // The GIF must get the same permission bits as the PNG files; one created readable by its
    // owner only, beside world-readable frames, fails here.
    EXPECT_EQ(fs::status(gif_path).permissions(), fs::status(dir / "frame-1.png").permissions());

    int code = 0;
    GifFileType* gif = DGifOpenFileName(gif_path.c_str(), &code);
    ASSERT_NE(gif, nullptr) << GifErrorString(code);
    // DGifSlurp reads the whole file into gif; the images, extension blocks and rasters used below
    // are filled in by it.
    ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
    // Both ends of the cropped ranges count: 296 - 32 + 1 = 265 and 296 - 172 + 1 = 125, doubled
    // to 530 x 250.
    constexpr int Width = 265 * 2, Height = 125 * 2;
    EXPECT_EQ(gif->SWidth, Width);
    EXPECT_EQ(gif->SHeight, Height);
    // Fatal, because SavedImages is indexed from 0 to 6 below.
    ASSERT_EQ(gif->ImageCount, 7);

    const Palette colours = DriverFileColours();
    ASSERT_NE(gif->SColorMap, nullptr);
    ASSERT_EQ(gif->SColorMap->ColorCount, 16);
    for (int i = 0; i < 16; ++i) {
        const GifColorType c = gif->SColorMap->Colors[i];
        EXPECT_EQ(Text(graphics::Rgb{c.Red, c.Green, c.Blue}),
                  Text(colours[static_cast<std::size_t>(i)]))
            << "colour " << i;
    }

    // Loops for ever: the NETSCAPE2.0 block with a loop count of 0.
    bool loops = false;
    // giflib keeps extension blocks with the image that follows them, so a loop block written
    // ahead of the first frame is found in image 0.
    const SavedImage& first = gif->SavedImages[0];
    // Looks at neighbouring pairs, the application name and then its data. With fewer than two
    // blocks the body never runs and loops stays false.
    for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
        const ExtensionBlock& name = first.ExtensionBlocks[i];
        const ExtensionBlock& data = first.ExtensionBlocks[i + 1];
        // The byte counts are tested before the bytes are read. The data is a 1 followed by the
        // loop count as two bytes, low byte first.
        loops |= name.Function == APPLICATION_EXT_FUNC_CODE && name.ByteCount == 11 &&
                 std::string(reinterpret_cast<const char*>(name.Bytes), 11) == "NETSCAPE2.0" &&
                 data.ByteCount == 3 && data.Bytes[0] == 1 && data.Bytes[1] == 0 &&
                 data.Bytes[2] == 0;
    }
    EXPECT_TRUE(loops);

    for (int k = 1; k <= 7; ++k) {
        SCOPED_TRACE(testing::Message() << "frame " << k);
        const SavedImage& image = gif->SavedImages[k - 1];
        GraphicsControlBlock control{};
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, k - 1, &control), GIF_OK);
        // GIF delays are in hundredths of a second: frames 1 to 6 stay for one second and frame 7
        // for three, nine seconds a round.
        EXPECT_EQ(control.DelayTime, k == 7 ? 300 : 100);
        // The size must be right before the loop below, which finds a pixel at y * Width + x.
        ASSERT_EQ(image.ImageDesc.Width, Width);
        ASSERT_EQ(image.ImageDesc.Height, Height);
        const IndexedImage golden = Golden(k);
        int differing = 0;
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                // Halving maps each 2 x 2 block to one golden pixel: x 528 and 529 both give 32 +
                // 264 = 296. Colour indices are compared, which works because the colour map was
                // checked entry by entry. Mismatches are counted so that a bad frame gives one
                // failure, not up to 132500.
                differing += image.RasterBits[y * Width + x] != golden.at(32 + x / 2, 172 + y / 2);
            }
        }
        EXPECT_EQ(differing, 0);
    }
    DGifCloseFile(gif, &code);
}

// The icon is golden frame 1 made into an icon, in the driver file's colours.
TEST_F(FramesCommand, WritesFrameOneAsAnIconOfTheAskedSize) {
    // The TruckIcon test holds the lit span of frame 1 above 48 and at most 256, so the first size
    // has to shrink the figure and the second does not.
    for (const int size : {48, 256}) {
        SCOPED_TRACE(size);
        const fs::path file = scratch_ / ("icon-" + std::to_string(size) + ".png");
        const Outcome run = Frames({"--icon", std::to_string(size), file.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out + run.err, "");
        IndexedImage icon;
        Palette palette{};
        std::string error;
        ASSERT_TRUE(ReadPng(file.string(), icon, error, &palette)) << error;
        EXPECT_EQ(icon.width, size);
        EXPECT_EQ(icon.height, size);
        // The expected picture comes from FrameIcon itself, so this checks what the command feeds
        // in and writes out; the scaling has its own tests with drawn results.
        EXPECT_TRUE(icon.pixels == FrameIcon(Golden(1), size).pixels);
        EXPECT_EQ(Text(palette), Text(DriverFileColours()));
    }
    const Outcome full = Frames({"--icon", "48", "/dev/full"});
    // A failed write exits with 1, as for a directory of frames, while a bad size exits with 2 and
    // the usage.
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "morph-frames: cannot write /dev/full: No space left on device\n");
}

}  // namespace

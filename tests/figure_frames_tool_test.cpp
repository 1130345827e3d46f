// morph-frames as a command: its usage, its exit statuses, its error reports,
// and the files it writes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"
#include "tools/png_io.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class FramesCommand : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(scratch_.empty()); }

    // Runs the command with the arguments and an empty standard input.
    static Outcome Frames(std::vector<std::string> args) {
        ProcessRequest request;
        request.argv = {MORPH_FRAMES};
        request.argv.insert(request.argv.end(), args.begin(), args.end());
        request.env = EnvironmentWith({});
        const ProcessResult r = RunProcess(request, "", std::chrono::seconds(60));
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        return {r.code, r.out, r.err};
    }

    ScratchDir dir_{"figure_frames_tool_test"};
    const fs::path& scratch_ = dir_.path();
};

const char* const UsageLine = "usage: morph-frames [-h] DIR\n";

TEST_F(FramesCommand, HelpGoesToStandardOutputAndSucceeds) {
    const Outcome run = Frames({"-h"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind(UsageLine, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(FramesCommand, WrongArgumentsPrintUsageToStandardErrorAndExit2) {
    const std::vector<std::vector<std::string>> wrong = {
        {}, {"one", "two"}, {"-x"}, {"-h", "extra"}};
    for (const std::vector<std::string>& args : wrong) {
        SCOPED_TRACE(testing::Message()
                     << args.size() << " arguments" << (args.empty() ? "" : ", first " + args[0]));
        const Outcome run = Frames(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, UsageLine);
    }
    EXPECT_FALSE(fs::exists("one") || fs::exists("two"));
}

TEST_F(FramesCommand, ReportsWhatItCouldNotWriteAndWhy) {
    std::ofstream(scratch_ / "file") << "x";
    fs::create_directories(scratch_ / "taken" / "frame-1.png");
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
    };
    for (const Case& c : cases) {
        const Outcome run = Frames({c.dir.string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.error);
    }
}

// The single frames are the golden frames, so that the contact sheet, made in
// the same run from the same screens, shows what the tests check.
TEST_F(FramesCommand, WritesTheSevenFramesAndTheSheetIntoANewDirectory) {
    const fs::path dir = scratch_ / "new" / "frames";
    const Outcome run = Frames({dir.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    std::string error;
    for (int k = 1; k <= 7; ++k) {
        SCOPED_TRACE(testing::Message() << "frame " << k);
        const std::string name = "frame-" + std::to_string(k) + ".png";
        IndexedImage written;
        IndexedImage golden;
        ASSERT_TRUE(ReadPng((dir / name).string(), written, error)) << error;
        ASSERT_TRUE(ReadPng(std::string(FIGURE_GOLDEN_DIR) + "/" + name, golden, error)) << error;
        EXPECT_EQ(written.width, 640);
        EXPECT_EQ(written.height, 480);
        EXPECT_TRUE(written.pixels == golden.pixels);
    }
    IndexedImage sheet;
    ASSERT_TRUE(ReadPng((dir / "frames.png").string(), sheet, error)) << error;
    EXPECT_GT(sheet.width, 4 * 249);
    EXPECT_GT(sheet.height, 2 * 109);
}

}  // namespace

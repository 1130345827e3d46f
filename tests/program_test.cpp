// SPDX-License-Identifier: MIT
// The program itself, run as a child process where no display can be
// reached: graphics cannot open, and the first drawing operation ends the run.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;

const std::string ProgramPath = MORPH_EXECUTABLE;
// Its driver file is there: only the display is missing.
const std::string ProgramDir = MORPH_EXECUTABLE_DIR;
const std::string NotInitialized = "BGI Error: Graphics not initialized (use InitGraph)\r\n";
const auto Timeout = 60s;

TEST(ProgramWithoutDisplay, EndsWithTheGraphicsMessageBeforeReadingAnyInput) {
    const InputPipe input("x\r\n");
    // Arguments are ignored.
    const ProcessResult r = RunProcess({.argv = {ProgramPath, "--help", "7"},
                                        .cwd = ProgramDir,
                                        .env = EnvironmentWith({}, {"DISPLAY", "WAYLAND_DISPLAY"}),
                                        .stdin_fd = input.read_end(),
                                        .inherit_fds = {}},
                                       "", Timeout);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, NotInitialized);
    EXPECT_EQ(input.Unread(), "x\r\n");
}

}  // namespace

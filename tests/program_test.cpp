// The program itself, run as a child process where no display can be
// reached: graphics cannot open, and the first drawing operation ends the run.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;

const std::string ProgramPath = MORPH_EXECUTABLE;
// Its driver file is there: only the display is missing.
const std::string ProgramDir = MORPH_EXECUTABLE_DIR;
const std::string NotInitialized = "BGI Error: Graphics not initialized (use InitGraph)\r\n";
const auto Timeout = 60s;

std::string Unread(int fd) {
    std::string left;
    char chunk[256];
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        left.append(chunk, static_cast<std::size_t>(n));
    return left;
}

TEST(ProgramWithoutDisplay, EndsWithTheGraphicsMessageBeforeReadingAnyInput) {
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(write(input[1], "x\r\n", 3), 3);
    close(input[1]);
    // Arguments are ignored.
    const ProcessResult r = RunProcess({.argv = {ProgramPath, "--help", "7"},
                                        .cwd = ProgramDir,
                                        .env = EnvironmentWith({}, {"DISPLAY", "WAYLAND_DISPLAY"}),
                                        .stdin_fd = input[0],
                                        .inherit_fds = {}},
                                       "", Timeout);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, NotInitialized);
    EXPECT_EQ(Unread(input[0]), "x\r\n");
    close(input[0]);
}

}  // namespace

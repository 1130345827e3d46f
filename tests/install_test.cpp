// SPDX-License-Identifier: MIT
// What a user installs: the tree `cmake --install` writes under a fresh
// prefix, and the Debian package CPack makes, unpacked with dpkg-deb (never
// installed on this machine). Either way the installed command, started from
// `/`, shows frame 1 pixel for pixel on a private X server and ends with 0
// after seven lines.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "figure/frames.h"
#include "graphics/driver_file.h"
#include "graphics/graph.h"
#include "graphics/testing.h"
#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/screen_capture.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sanitized builds on a slow CI machine still get this far well within it.
constexpr auto Limit = 60s;

// Relative to the prefix, as the build lays the tree out.
const fs::path CommandDir = MORPH_INSTALL_COMMANDDIR;

ProcessResult RunCommand(std::vector<std::string> argv, std::string cwd = "") {
    ProcessRequest request;
    request.argv = std::move(argv);
    request.cwd = std::move(cwd);
    // DESTDIR would send the install elsewhere.
    request.env = EnvironmentWith({}, {"DESTDIR"});
    return RunProcess(request, "", Limit);
}

// "ok" when the command ran and ended with 0; otherwise what it said.
std::string Succeeded(const ProcessResult& r) {
    if (r.exited && r.code == 0) return "ok";
    return "status " + std::to_string(r.code) + (r.timed_out ? " (timed out)" : "") + ": " + r.out +
           r.err;
}

// Frame 1 as a 640 x 480 display shows it: the in-memory rendering seen
// through the shipped driver file's palette.
ScreenImage FrameOne() {
    std::ifstream in(VGA_DRIVER_SOURCE, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    static graphics::DriverInfo driver;
    EXPECT_EQ(graphics::ParseDriverFile(reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size(), "VGA", driver),
              0);
    InitGraphInMemory();
    RenderFrame(1);
    const ScreenView screen = ViewScreen();
    ScreenImage image;
    image.width = screen.width;
    image.height = screen.height;
    for (int i = 0; i < screen.width * screen.height; ++i) {
        const graphics::Rgb c = driver.palette[screen.pixels[i]];
        image.pixels.push_back(std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b);
    }
    CloseGraph();
    return image;
}

// Empty once the display shows `want` exactly; otherwise how it differs.
std::string AwaitScreen(const std::string& display, const ScreenImage& want) {
    std::string last = "nothing captured";
    for (auto until = std::chrono::steady_clock::now() + Limit;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
        ScreenImage got;
        if (!CaptureScreen(display, got, last)) continue;
        if (got.width != want.width || got.height != want.height) {
            last = "screen is " + std::to_string(got.width) + "x" + std::to_string(got.height);
            continue;
        }
        long differing = 0;
        for (std::size_t i = 0; i < got.pixels.size(); ++i)
            differing += got.pixels[i] != want.pixels[i];
        if (differing == 0) return "";
        last = std::to_string(differing) + " pixels differ from frame 1";
    }
    return last;
}

// Starts `command` from `/` (with an argument it must ignore) on a private
// 640 x 480 X server, checks frame 1 on the screen, then sends seven lines.
void ExpectTheShowFromRoot(const fs::path& command) {
    Xvfb x(640, 480);
    ASSERT_TRUE(x.started()) << x.error();
    ProcessRequest request;
    request.argv = {command.string(), "--help"};
    request.cwd = "/";
    request.env = EnvironmentWith({{"DISPLAY", x.display()}}, {"WAYLAND_DISPLAY"});
    Child child(request);
    ASSERT_TRUE(child.started()) << child.error();
    EXPECT_EQ(AwaitScreen(x.display(), FrameOne()), "");
    child.WriteInput("\n\n\n\n\n\n\n");
    const ProcessResult r = child.Wait(Limit);
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

class InstalledTree : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        ASSERT_EQ(Succeeded(RunCommand(
                      {CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix().string()})),
                  "ok");
    }
    fs::path prefix() const { return scratch_.path() / "prefix"; }
    fs::path command() const { return prefix() / CommandDir / "morph"; }

    ScratchDir scratch_{"install_test"};
};

TEST_F(InstalledTree, HoldsTheCommandsTheProgramItsDriverFileAndTheDocumentation) {
    for (const fs::path& file :
         {CommandDir / "morph", CommandDir / "morph-frames", fs::path("libexec/morph/morph"),
          fs::path("share/morph/VGA.BGI"), fs::path("share/man/man6/morph.6.gz"),
          fs::path("share/man/man1/morph-frames.1.gz"), fs::path("share/doc/morph/README.gz"),
          fs::path("share/doc/morph/copyright"), fs::path("share/applications/morph.desktop")}) {
        EXPECT_TRUE(fs::is_regular_file(prefix() / file)) << file;
    }
    std::ifstream shipped(VGA_DRIVER_SOURCE), installed(prefix() / "share/morph/VGA.BGI");
    EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(shipped), {},
                           std::istreambuf_iterator<char>(installed), {}));
}

// Width and height from a PNG's header, 0 x 0 when it is not one.
std::pair<unsigned, unsigned> PngSize(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    if (!in || std::string(reinterpret_cast<char*>(head) + 12, 4) != "IHDR") return {0, 0};
    auto word = [&](int at) {
        return unsigned{head[at]} << 24 | unsigned{head[at + 1]} << 16 |
               unsigned{head[at + 2]} << 8 | head[at + 3];
    };
    return {word(16), word(20)};
}

// The menu starts the installed command in a terminal and finds its icon in
// the hicolor theme at both sizes.
TEST_F(InstalledTree, TheMenuEntryIsValidAndFindsTheCommandAndTheIcon) {
    const fs::path entry = prefix() / "share/applications/morph.desktop";
    // desktop-file-validate: Debian package desktop-file-utils, which ./dev test installs.
    EXPECT_EQ(Succeeded(RunCommand({"desktop-file-validate", entry.string()})), "ok");
    std::ifstream in(entry);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (const char* line : {"Exec=morph", "Icon=morph", "Terminal=true"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    EXPECT_TRUE(fs::is_regular_file(prefix() / CommandDir / "morph"));
    for (const unsigned size : {48u, 256u}) {
        const std::string dim = std::to_string(size) + "x" + std::to_string(size);
        const fs::path icon = prefix() / "share/icons/hicolor" / dim / "apps/morph.png";
        EXPECT_EQ(PngSize(icon), std::make_pair(size, size)) << icon;
    }
}

TEST_F(InstalledTree, TheCommandShowsTheMorphFromAnyDirectory) { ExpectTheShowFromRoot(command()); }

// The tree works wherever it is moved: the command finds the rest from its
// own place, not from the prefix it was installed under, and a place longer
// than the first guess at its length is read whole.
TEST_F(InstalledTree, TheCommandStillWorksWhenTheTreeIsMoved) {
    const fs::path moved = scratch_.path() / std::string(150, 'm') / std::string(150, 'n');
    fs::create_directories(moved.parent_path());
    fs::rename(prefix(), moved);
    ASSERT_GE((moved / CommandDir / "morph").string().size(), 300u);
    ExpectTheShowFromRoot(moved / CommandDir / "morph");
}

// A broken installation: the command says what is missing on standard error
// and ends with 127, as a shell does for a program it cannot run.
TEST_F(InstalledTree, ACommandThatCannotStartTheProgramSaysWhyAndEndsWith127) {
    struct Case {
        fs::path removed;
        std::string said;
    };
    const Case cases[] = {
        {"libexec/morph",
         "morph: cannot start " + (prefix() / "libexec/morph/morph").string() + ": "},
        {"share/morph", "morph: cannot enter " + (prefix() / "share/morph").string() + ", "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        fs::remove_all(prefix() / c.removed);
        const ProcessResult r = RunCommand({command().string()}, "/");
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 127);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("No such file or directory\n"), std::string::npos) << r.err;
    }
}

bool Installed(const char* tool) {
    const ProcessResult r = RunCommand({"sh", "-c", std::string("command -v ") + tool});
    return r.exited && r.code == 0;
}

// The package, made from this build tree by CPack into a scratch directory.
TEST(DebianPackage, HoldsTheProgramAndRunsUnpackedFromAnyDirectory) {
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "file"}) {
        if (!Installed(tool))
            GTEST_SKIP() << tool << " is not installed (Debian packages cmake, dpkg-dev, file)";
    }
    ScratchDir scratch{"install_test"};
    ASSERT_FALSE(scratch.path().empty());
    const fs::path out = scratch.path() / "package";
    ASSERT_EQ(
        Succeeded(RunCommand({CPACK_COMMAND, "-G", "DEB", "--config",
                              std::string(BUILD_DIR) + "/CPackConfig.cmake", "-B", out.string()})),
        "ok");
    const fs::path deb = out / ("morph_" MORPH_VERSION "_" + [] {
                             const ProcessResult r = RunCommand({"dpkg", "--print-architecture"});
                             return r.out.substr(0, r.out.find('\n'));
                         }() + ".deb");
    ASSERT_TRUE(fs::is_regular_file(deb)) << deb;

    const ProcessResult fields = RunCommand(
        {"dpkg-deb", "--field", deb.string(), "Package", "Version", "Section", "Depends"});
    ASSERT_EQ(Succeeded(fields), "ok");
    EXPECT_NE(fields.out.find("Package: morph\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("Version: " MORPH_VERSION "\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("Section: games\n"), std::string::npos) << fields.out;
    // Each display system through its own client library, and no SDL.
    for (const char* library : {"libxcb1", "libwayland-client0", "libdrm2"}) {
        EXPECT_NE(fields.out.find(library), std::string::npos) << fields.out;
    }
    EXPECT_EQ(fields.out.find("libsdl2"), std::string::npos) << fields.out;

    const fs::path root = scratch.path() / "root";
    ASSERT_EQ(Succeeded(RunCommand({"dpkg-deb", "-x", deb.string(), root.string()})), "ok");
    const fs::path usr = root / "usr";
    for (const fs::path& file :
         {CommandDir / "morph", fs::path("libexec/morph/morph"), fs::path("share/morph/VGA.BGI"),
          fs::path("share/man/man6/morph.6.gz"), fs::path("share/doc/morph/copyright")}) {
        EXPECT_TRUE(fs::is_regular_file(usr / file)) << file;
    }
    ExpectTheShowFromRoot(usr / CommandDir / "morph");
}

}  // namespace

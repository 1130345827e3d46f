// SPDX-License-Identifier: MIT
// ./dev refuses a command line it cannot run before it installs or builds
// anything: it names what was wrong and gives the one line of usage, exit 2.
// Its help and its usage name the same commands.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

ProcessResult RunDev(const std::vector<std::string>& args) {
    ProcessRequest request;
    request.argv = {DEV_SCRIPT};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = EnvironmentWith({});
    return RunProcess(request, "", std::chrono::seconds(30));
}

struct Wrong {
    std::vector<std::string> args;
    std::string reason;  // the first line, after "dev: "
};

void PrintTo(const Wrong& wrong, std::ostream* os) {
    *os << "./dev";
    for (const std::string& a : wrong.args) *os << ' ' << a;
}

class DevScript : public testing::TestWithParam<Wrong> {};

TEST_P(DevScript, SaysWhatWasWrongAndGivesOneLineOfUsage) {
    const ProcessResult r = RunDev(GetParam().args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    const std::string first = "dev: " + GetParam().reason + "\n";
    EXPECT_EQ(r.err.substr(0, first.size()), first) << r.err;
    const std::string usage = r.err.substr(std::min(first.size(), r.err.size()));
    EXPECT_EQ(usage.rfind("usage: ./dev run | test | ", 0), 0u) << usage;
    EXPECT_EQ(usage.find('\n'), usage.size() - 1) << "one line: " << usage;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, DevScript,
    testing::Values(Wrong{{}, "no command given (./dev help lists them)"},
                    Wrong{{"nonsense"}, "unknown command: nonsense (./dev help lists them)"},
                    Wrong{{"run", "extra"}, "run takes no arguments (extra: extra)"},
                    Wrong{{"package", "a", "b"}, "package takes no arguments (extra: a b)"},
                    Wrong{{"frames", "a", "b"}, "frames takes at most 1 argument (extra: b)"},
                    Wrong{{"fuzz", "ten"}, "fuzz takes a number of seconds, not: ten"},
                    Wrong{{"build"}, "build needs a preset: release, test, bench or package"},
                    Wrong{{"build", "debug"},
                          "unknown preset: debug (release, test, bench or package)"},
                    Wrong{{"bench", "paint"}, "unknown benchmark set: paint (draw or display)"}),
    [](const testing::TestParamInfo<Wrong>& line) {
        std::string name = line.param.args.empty() ? "Nothing" : "";
        for (const std::string& a : line.param.args) {
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(a[0])));
            name += a.substr(1);
        }
        return name;
    });

// The usage line's commands ("a | b [x | y] | c" names a, b and c) and the
// help's ("  ./dev a ..." lines), each once.
TEST(DevScriptHelp, NamesTheCommandsTheUsageLineNames) {
    const ProcessResult usage = RunDev({});
    const ProcessResult help = RunDev({"help"});
    ASSERT_EQ(help.code, 0) << help.err;
    std::string line = usage.err.substr(usage.err.find("usage: ./dev ") + 13);
    line = std::regex_replace(line, std::regex(R"(\[[^\]]*\])"), "");
    std::set<std::string> in_usage, in_help;
    std::istringstream items(line);
    for (std::string item; std::getline(items, item, '|');) {
        std::istringstream words(item);
        std::string command;
        words >> command;
        in_usage.insert(command);
    }
    const std::regex help_line(R"(^  \./dev (\S+))");
    std::istringstream lines(help.out);
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        if (std::regex_search(l, m, help_line)) in_help.insert(m[1]);
    }
    EXPECT_EQ(in_usage, in_help);
    EXPECT_TRUE(in_help.count("console-test")) << help.out;
}

// The console test's own help comes at once: nothing installed or built
// first, and no byte code left beside its modules.
TEST(DevScriptHelp, ConsoleTestHelpIsTheDriversOwnAndBuildsNothing) {
    namespace fs = std::filesystem;
    const fs::path cache = fs::path(DEV_SCRIPT).parent_path() / "tests" / "console" / "__pycache__";
    const bool cached_before = fs::exists(cache);
    const ProcessResult r = RunDev({"console-test", "--help"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("usage: run.py ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    if (!cached_before) {
        EXPECT_FALSE(fs::exists(cache));
    }
}

}  // namespace

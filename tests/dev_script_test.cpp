// SPDX-License-Identifier: MIT
// ./dev refuses a command line it cannot run before it installs or builds
// anything: it names what was wrong and gives the one line of usage, exit 2.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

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
    ProcessRequest request;
    request.argv = {DEV_SCRIPT};
    request.argv.insert(request.argv.end(), GetParam().args.begin(), GetParam().args.end());
    request.env = EnvironmentWith({});
    const ProcessResult r = RunProcess(request, "", std::chrono::seconds(30));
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

}  // namespace

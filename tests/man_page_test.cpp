// SPDX-License-Identifier: MIT
// The manual pages: groff reads them without a single warning, they name the
// project's version, and the exit statuses in morph(6) are the README's
// table, status for status and word for word.
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;

const std::string ManDir = MAN_DIR;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ManPage : public testing::TestWithParam<const char*> {};

TEST_P(ManPage, GroffWarnsAboutNothing) {
    ProcessRequest request;
    request.argv = {"groff", "-man", "-ww", "-z", ManDir + "/" + GetParam()};
    request.env = EnvironmentWith({});
    const ProcessResult r = RunProcess(request, "", 60s);
    if (r.exited && r.code == 127)
        GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
}

TEST_P(ManPage, NamesTheProjectVersion) {
    const std::string page = Slurp(ManDir + "/" + GetParam());
    // The title line comes first, after the licence comment.
    std::istringstream lines(page);
    std::string title;
    while (std::getline(lines, title) && title.rfind(".\\\"", 0) == 0) {}
    EXPECT_EQ(title.rfind(".TH ", 0), 0u) << title;
    EXPECT_NE(title.find("\"morph " MORPH_VERSION "\""), std::string::npos) << title;
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPage, testing::Values("morph.6", "morph-frames.1"),
                         [](const testing::TestParamInfo<const char*>& page) {
                             return std::regex_replace(page.param, std::regex("[^A-Za-z0-9]"), "_");
                         });

// The words of a text, lower case, markup and punctuation left out.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    const std::regex word("[A-Za-z0-9]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word);
         it != std::sregex_iterator(); ++it) {
        std::string w = it->str();
        for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        words.push_back(w);
    }
    return words;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

struct Status {
    std::string code;
    std::string text;  // its words, joined by single spaces
};

std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells;
    std::stringstream in(row.substr(1));
    for (std::string cell; std::getline(in, cell, '|');) cells.push_back(cell);
    return cells;
}

// The README's table under the "| Exit status |" header: per row the status
// and then, for each further column, the column's header and the cell, as
// the manual page says it ("When" is left unsaid there).
std::vector<Status> ReadmeStatuses(const std::string& readme) {
    std::vector<Status> statuses;
    std::istringstream in(readme);
    std::vector<std::string> header;
    for (std::string line; std::getline(in, line);) {
        if (header.empty()) {
            if (line.rfind("| Exit status |", 0) == 0) header = Cells(line);
            continue;
        }
        if (line.rfind('|', 0) != 0) break;
        if (line.rfind("|---", 0) == 0) continue;
        const std::vector<std::string> cells = Cells(line);
        Status status{Joined(Words(cells.at(0))), ""};
        std::vector<std::string> words;
        for (std::size_t i = 1; i < cells.size() && i < header.size(); ++i) {
            if (i > 1) {
                for (const std::string& w : Words(header[i])) words.push_back(w);
            }
            for (const std::string& w : Words(cells[i])) words.push_back(w);
        }
        status.text = Joined(words);
        statuses.push_back(status);
    }
    return statuses;
}

// The entries of the EXIT STATUS section of a man page: a .TP, the status
// on the next line, then its text up to the next .TP, .PP or section.
std::vector<Status> ManStatuses(const std::string& page) {
    std::vector<Status> statuses;
    std::istringstream in(page);
    bool inside = false;
    bool tag_next = false;
    std::string text;
    const auto finish = [&] {
        if (!statuses.empty() && statuses.back().text.empty())
            statuses.back().text = Joined(Words(text));
        text.clear();
    };
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH", 0) == 0) {
            if (inside) break;
            inside = line == ".SH EXIT STATUS";
            continue;
        }
        if (!inside) continue;
        // Escapes (\fB, \-, \(em, \&) and the font macros' names carry no words.
        line = std::regex_replace(line, std::regex(R"(\\f.|\\\(..|\\.)"), " ");
        line = std::regex_replace(line, std::regex(R"(^\.(B|I|BR|IR|RB|RI)\b)"), "");
        if (line == ".TP") {
            finish();
            tag_next = true;
        } else if (line.rfind('.', 0) == 0) {
            finish();
            if (statuses.empty() || !statuses.back().text.empty()) break;  // .PP: the table ended
        } else if (tag_next) {
            statuses.push_back({Joined(Words(line)), ""});
            tag_next = false;
        } else {
            text += " " + line;
        }
    }
    finish();
    return statuses;
}

TEST(ExitStatuses, TheManualPageSaysWhatTheReadmeSays) {
    const std::vector<Status> readme = ReadmeStatuses(Slurp(README_FILE));
    const std::vector<Status> man = ManStatuses(Slurp(ManDir + "/morph.6"));
    ASSERT_GE(readme.size(), 4u);
    ASSERT_EQ(man.size(), readme.size());
    for (std::size_t i = 0; i < readme.size(); ++i) {
        EXPECT_EQ(man[i].code, readme[i].code);
        EXPECT_EQ(man[i].text, readme[i].text) << "exit status " << readme[i].code;
    }
}

}  // namespace

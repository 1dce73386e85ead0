/*
 * Checks command-line splitting through the count call and then the list call. The two must agree,
 * because the count sizes the array that the list call fills.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/enapi.h"

namespace {

// Each list entry is a new[] string owned by the caller, so it is copied and then freed here.
std::vector<std::string> Split(const char* line) {
    int n = CountCommandLineArgs(line);
    std::vector<char*> list(static_cast<std::size_t>(n), nullptr);
    CreateCommandLineArgList(line, list.data());
    std::vector<std::string> out;
    for (char* a : list) {
        out.emplace_back(a);
        delete[] a;
    }
    return out;
}

TEST(CommandLine, SplitsAtBlanksOutsideQuotes) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    };
    // A leading or trailing blank yields an empty argument, and an empty line counts as one.
    const Case cases[] = {
        {"ardentix.exe /DBG=C:\\D.TXT -nbs", {"ardentix.exe", "/DBG=C:\\D.TXT", "-nbs"}},
        {"a   b\t c", {"a", "b", "c"}},
        {" a", {"", "a"}},
        {"a ", {"a", ""}},
        {"\"C:\\Program Files\\x.exe\" /IPE", {"C:\\Program Files\\x.exe", "/IPE"}},
        {"a\"b c\"d e", {"ab cd", "e"}},
        {"\"\"", {""}},
        {"\"open quote runs to the end", {"open quote runs to the end"}},
        {"", {""}},
    };
    for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.args) << c.line;
    EXPECT_EQ(CountCommandLineArgs(nullptr), 0);
}

}  // namespace

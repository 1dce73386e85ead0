// The command line split as the Session Manager's one string arrives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootexec/ardboot.h"

namespace {

// Runs SplitCommandLine over a table of lines and compares its result, its argument count and the
// arguments themselves.
struct SplitCase {
    const char* line;
    bool ok;
    std::vector<std::string> args;
};

// The last three cases mark the limit: ten arguments pass, even with blanks after them, and an
// eleventh gives false with the first ten kept.
TEST(ArdbootCommandLine, SplitsAtBlanksOnly) {
    const SplitCase cases[] = {
        {"ardboot /bat=x", true, {"ardboot", "/bat=x"}},
        {"ardboot   /bat=x    /log=y", true, {"ardboot", "/bat=x", "/log=y"}},
        {"ardboot /bat=x   ", true, {"ardboot", "/bat=x"}},
        {" ardboot", true, {"", "ardboot"}},
        {"ardboot", true, {"ardboot"}},
        {"", true, {""}},
        // Tabs and quotes are characters of an argument.
        {"a\tb \"c d\"", true, {"a\tb", "\"c", "d\""}},
        {"0 1 2 3 4 5 6 7 8 9", true, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {"0 1 2 3 4 5 6 7 8 9   ", true, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {"0 1 2 3 4 5 6 7 8 9 10", false, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
    };
    for (const SplitCase& c : cases) {
        // A writable copy, because the split puts its terminators into the line and argv points
        // into it.
        std::string line = c.line;
        // One slot more than the split may fill; it must still be null afterwards.
        char* argv[ARDBOOT_MAX_ARGS + 1] = {};
        int argc = -1;
        EXPECT_EQ(SplitCommandLine(line.data(), &argc, argv), c.ok) << '"' << c.line << '"';
        std::vector<std::string> got(argv, argv + (argc > 0 ? argc : 0));
        EXPECT_EQ(got, c.args) << '"' << c.line << '"';
        EXPECT_EQ(argv[ARDBOOT_MAX_ARGS], nullptr);
    }
}

}  // namespace

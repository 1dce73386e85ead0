// The executor's options: prefixes, case, the switches the engine takes
// itself, and values too long for their fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bootexec/bttymain.h"
#include "engine/enapi.h"

namespace {

// One row of the table: the arguments and what the parser must leave in each name field. Rows that
// omit the last three expect them empty.
struct OptionCase {
    std::vector<std::string> args;  // behind the program name
    KXRESULT result;
    std::string batch;  // the name field, which is also BatchFilePath
    std::string log = "";
    std::string pref = "";
    std::string debug = "";
};

// BatchFilePath is a global that outlives each BTTYMain, so the fixture frees it with delete[] and
// nulls it to keep tests apart.
class ArdbootOptions : public testing::Test {
protected:
    void TearDown() override {
        delete[] BatchFilePath;
        BatchFilePath = nullptr;
    }
    // Builds a writable argv as a C start-up would, with the program name first and a null at the
    // end that argc does not count. The pointers are taken only after the last insert, since
    // growing the vector could move the strings.
    static KXRESULT parse(BTTYMain& m, const std::vector<std::string>& args) {
        std::vector<std::string> all{"ardboot"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        return m.ParseOptions(static_cast<int>(all.size()), argv.data());
    }
};

TEST_F(ArdbootOptions, Table) {
    // These lengths straddle the limit: a value of 255 characters is accepted, one of 256 gives
    // 984.
    const std::string n255(255, 'n'), n256(256, 'n');
    // In these rows 955 stands for a missing batch name or an argument without a prefix, and 956
    // for an unknown switch. An overlong value gives 984 even with "/X" behind it, and an overlong
    // second /BAT= also empties the name the first one set. LOG, PREF and DBG values are cut at a
    // slash or dash before the length counts, so 255 characters and "/cut" pass.
    const OptionCase cases[] = {
        {{"/BAT=C:\\WINNT\\system32\\KX_AX20.KXB"}, 0, "C:\\WINNT\\system32\\KX_AX20.KXB"},
        {{"-bat=x.kxb"}, 0, "x.kxb"},
        {{"/bAt=x"}, 0, "x"},
        {{"bat=x"}, 955, ""},
        {{}, 955, ""},
        {{"/BAT="}, 955, ""},
        {{"/LOG=l"}, 955, "", "l"},
        {{"/BAT=x", "/NBS"}, 0, "x"},
        {{"/BAT=x", "-nbs"}, 0, "x"},
        {{"/BAT=x", "/NBSX"}, 956, "x"},
        {{"/BAT=x", "/CBS"}, 956, "x"},
        {{"/BAT=x", "NBS"}, 955, "x"},
        // The last invalid argument decides.
        {{"/BAT=x", "/X", "y"}, 955, "x"},
        {{"/BAT=x", "y", "/X"}, 956, "x"},
        {{"/BAT=x", "/LOG=C:\\kx.log", "/PREF=p-q", "/DBG=d/e"}, 0, "x", "C:\\kx.log", "p", "d"},
        // One batch name for the check, the reader and the tag: the whole value.
        {{"/BAT=C:\\my-dir\\a/b.kxb"}, 0, "C:\\my-dir\\a/b.kxb"},
        {{"/BAT=" + n255}, 0, n255},
        {{"/BAT=" + n256}, 984, ""},
        {{"/BAT=x", "/BAT=" + n256}, 984, ""},
        {{"/BAT=x", "/LOG=" + n256}, 984, "x"},
        {{"/BAT=x", "/DBG=" + n256 + "-cut"}, 984, "x"},
        {{"/BAT=x", "/PREF=" + n255 + "/cut"}, 0, "x", "", n255},
        {{"/BAT=" + n256, "/X"}, 984, ""},
    };
    for (const OptionCase& c : cases) {
        BTTYMain m;
        std::string label;
        for (const std::string& a : c.args) label += a.substr(0, 40) + " ";
        EXPECT_EQ(parse(m, c.args), c.result) << label;
        EXPECT_EQ(m.batchFileName, c.batch) << label;
        // A null pointer counts as an empty name, so a row with no batch accepts either.
        EXPECT_EQ(BatchFilePath ? std::string(BatchFilePath) : std::string(), c.batch.empty() ? "" : c.batch)
            << label;
        EXPECT_EQ(m.logFileName, c.log) << label;
        EXPECT_EQ(m.prefsName, c.pref) << label;
        EXPECT_EQ(m.debugFileName, c.debug) << label;
        // Without this the next row would start with the path of the row before it.
        delete[] BatchFilePath;
        BatchFilePath = nullptr;
    }
}

TEST(ArdbootCopyArgFileName, StopsAtBlanksSlashesAndDashes) {
    struct Case {
        std::string source;
        bool ok;
        std::string copied;
    };
    const Case cases[] = {
        {"abc def", true, "abc"}, {"a/b", true, "a"},   {"a-b", true, "a"},
        {"", true, ""},           {"C:\\x.log", true, "C:\\x.log"},
        {std::string(255, 'v'), true, std::string(255, 'v')},
        {std::string(255, 'v') + "-more", true, std::string(255, 'v')},
        {std::string(256, 'v'), false, ""},
    };
    for (const Case& c : cases) {
        // The eight spare bytes and the 'Z' fill make an overrun visible. The fill holds no
        // terminator, so the comparison below also relies on the copy ending its string, even when
        // it refuses the value.
        char out[BTTY_NAME_SIZE + 8];
        std::memset(out, 'Z', sizeof out);
        EXPECT_EQ(BTTYMain::CopyArgFileName(c.source.c_str(), out), c.ok) << c.source;
        EXPECT_EQ(std::string(out), c.copied) << c.source;
        // The first byte behind the name field must be untouched, whatever the source length.
        EXPECT_EQ(out[BTTY_NAME_SIZE], 'Z') << c.source;
    }
}

}  // namespace

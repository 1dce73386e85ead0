/*
 * Checks the boot screen's bridge through what it prints and stores: table texts, megabyte
 * rounding, progress lines, operation banners, unanswered questions and the saved error list. The
 * plain table tests call free functions, while the others use a fixture that reads the screen
 * transcript and returns just the part added since the last look. Progress and banner output
 * depend on earlier calls to the same bridge, so the order of the steps inside a test matters, and
 * tests that need a clean start make a bridge of their own.
 */
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bootexec/bttybridge.h"
#include "bootexec_fixture.h"
#include "core/badsect.h"
#include "core/kxerrormgr.h"
#include "fat/fat_check.h"
#include "fat/fat_move.h"
#include "model/errortable.h"

namespace {

using namespace bootexectest;

// Whitespace runs as one blank, to compare texts that differ in line breaks.
std::string Words(const std::string& s) {
    std::istringstream in(s);
    std::string w, out;
    while (in >> w) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Ids without an entry, negative ones included, must give an empty string and not a null pointer,
// because the results are compared and printed as text.
TEST(BttyTexts, StringTableEntriesAndTheEnginesLabels) {
    struct Case {
        int id;
        const char* text;
    } cases[] = {
        {0, ""},
        {96, "About to execute batchfile %s\n\n"},
        {116, "\n\nError %lu."},
        {128, "Current operation (%i of %i)"},
        {295, "Entire Process:"},
        {566, "Please manually reboot your computer."},
        {651, "Moving data"},
        {677, "      The operation completed successfully."},
        {1113, "Press Any Key to Continue"},
        {1261, ""},
        {1262, ""},
        {1476, ""},
        {-1, ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(BttyStringText(c.id), c.text) << c.id;

    // The engine names its step labels by the windowed program's ids.
    struct Label {
        u32 engineId;
        const char* text;
    } labels[] = {
        {1008, "Checking for bad sectors"}, {1017, "Creating structures"}, {1022, "Moving data"},
        {1027, "Creating partition"},       {1053, "Writing data"},        {226, "Extending the inode table"},
        {230, "Moving inode table"},
        // This program's own ids stay as they are.
        {637, "Checking for bad sectors"}, {646, "Creating structures"},
        // Neither program's label: nothing rather than another text.
        {5000, ""}, {0xFFFFFFFFu, ""},
    };
    for (const Label& l : labels) EXPECT_STREQ(BttyStringText(BttyLabelId(l.engineId)), l.text) << l.engineId;
}

// Mixes named constants of the engine layers with bare ids, so a constant whose value changes
// without a matching label shows up here.
TEST(BttyTexts, TheEngineLayersLabelsShowTheirTexts) {
    struct Label {
        u32 engineId;
        const char* text;
    } labels[] = {
        {TEXT_CHECKING_BAD_SECTORS, "Checking for bad sectors"},
        {TEXT_VERIFYING_DESTINATION, "Verifying destination"},
        {FAT_TEXT_CHECK, "Checking current integrity"},
        {TEXT_FIXING_TRUNCATED, "Changing structures"},
        // The move and resize entry points and the layout change's stages.
        {1033, "Moving partition"},
        {1034, "Resizing partition"},
        {1005, "Adjusting Extended Attributes"},
        {1006, "Aligning data"},
    };
    for (const Label& l : labels) EXPECT_STREQ(BttyStringText(BttyLabelId(l.engineId)), l.text) << l.engineId;
}

TEST(BttyTexts, ErrorTextsForTheEightyColumnScreen) {
    // These are the codes that have an entry in the override table. A new entry there needs its
    // code here as well, or its line widths go unchecked.
    const int broken[] = {9, 38, 58, 70, 73, 74, 122, 952, 953, 955, 978, 979, 1417, 2016};
    for (int code : broken) {
        std::string text = BttyErrorText(code);
        EXPECT_NE(text, GetErrorString(code)) << code;
        EXPECT_NE(text.find('\n'), std::string::npos) << code;
        int column = 0;
        for (char c : text) {
            if (c == '\n') {
                column = 0;
            } else {
                // A tab moves to the next multiple of 8: from column 13 it adds 8 - 5 = 3 and
                // lands on 16. Counting it as one character would let a line that is too wide
                // pass.
                column += c == '\t' ? 8 - column % 8 : 1;
            }
            EXPECT_LE(column, 80) << code;
        }
        // Only the breaks differ, except where this screen's text says more.
        if (code != 73 && code != 122 && code != 953) {
            EXPECT_EQ(Words(text), Words(GetErrorString(code))) << code;
        }
    }
    EXPECT_STREQ(BttyErrorText(73), BttyErrorText(74));
    EXPECT_EQ(Words(BttyErrorText(122)),
              std::string(GetErrorString(122)) + " The operation cannot be safely performed. No changes were made.");
    EXPECT_EQ(Words(BttyErrorText(953)), std::string(GetErrorString(953)) + " No change made.");
    EXPECT_STREQ(BttyErrorText(10), "At end of file");
    EXPECT_STREQ(BttyErrorText(2199), "");
    EXPECT_STREQ(BttyErrorText(2200), "");
    EXPECT_STREQ(BttyErrorText(-7), "");
}

// The edges of the rounding: 52428 bytes are just under half a tenth and give 0.0, while 52429 are
// just over and give 0.1. A negative size becomes 0, and 1e300 is capped at 4294967295 tenths,
// which splits into 429496729 and 5.
TEST(BttyTexts, MegabytesRoundHalfUpToTheTenth) {
    struct Case {
        double bytes;
        u32 whole, tenths;
    } cases[] = {
        {1572864, 1, 5}, {104857, 0, 1}, {0, 0, 0}, {1048575, 1, 0}, {52428, 0, 0},
        {52429, 0, 1},   {-5, 0, 0},     {1e300, 429496729, 5},
    };
    for (const Case& c : cases) {
        // Starting from 99 proves that both outputs are written, even where the expected value is
        // 0.
        u32 whole = 99, tenths = 99;
        FormatMBValues(c.bytes, &whole, &tenths);
        EXPECT_EQ(whole, c.whole) << c.bytes;
        EXPECT_EQ(tenths, c.tenths) << c.bytes;
    }
}

class BttyBridge : public BootTest {
protected:
    void SetUp() override {
        BootTest::SetUp();
        make("fat");
    }
    // What the screen showed since the last call.
    std::string Shown() {
        // The transcript keeps growing, so seen_ marks how much was already returned. Calling this
        // and dropping the result discards the output so far.
        std::string all = nt::testing::ScreenTranscript();
        std::string fresh = all.substr(seen_);
        seen_ = all.size();
        return fresh;
    }
    // Builds a report from pairs of label id and percentage. Levels not given stay zero, which
    // Progress reads as having no label, and pairs after the fourth are dropped.
    static progress_info_tag Report(u8 total, std::vector<std::pair<u32, u8>> levels = {}) {
        progress_info_tag r{};
        r.overall = total;
        for (std::size_t i = 0; i < levels.size() && i < 4; ++i) {
            r.levelText[i] = levels[i].first;
            r.levelPercent[i] = levels[i].second;
        }
        return r;
    }
    BTTY_UIBRIDGE bridge_{nullptr};
    std::size_t seen_ = 0;
};

// Each case is a sequence of reports to one bridge, with the exact output of each report. The
// leading character is the point of most of them: a line feed starts a line, a carriage return
// rewrites the current one. In the third case 1022 reaches 100 and is redrawn in place, which
// blanks the remembered label, so 1053 then opens a new line.
TEST_F(BttyBridge, ProgressLines) {
    const u32 redraw = UI_PROGRESS_REDRAW | UI_PROGRESS_CAN_CANCEL;
    const std::string done = "\n\n      The operation completed successfully.\n";
    struct Step {
        progress_info_tag report;
        u32 status;
        std::string expect;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"nothing to show", {{Report(0), redraw, ""}, {Report(100), redraw, ""}}},
        {"one step rewritten in place",
         {{Report(5, {{1022, 10}}), redraw, "\nMoving data: 10% Entire Process: 5%"},
          {Report(10, {{1022, 20}}), redraw, "\rMoving data: 20% Entire Process: 10%"},
          {Report(15, {{1022, 30}}), redraw, "\rMoving data: 30% Entire Process: 15%"}}},
        {"a finished step is shown at 100, the next one starts a line",
         {{Report(40, {{1022, 90}}), redraw, "\nMoving data: 90% Entire Process: 40%"},
          {Report(50, {{1022, 100}}), redraw, "\rMoving data: 100% Entire Process: 50%"},
          {Report(60, {{1053, 0}}), redraw, "\nWriting data: 0% Entire Process: 60%"},
          {Report(100, {{1053, 100}}), redraw, "\rWriting data: 100% Entire Process: 100%" + done}}},
        {"a new label starts a new line",
         {{Report(5, {{1016, 10}}), redraw, "\nCopying data: 10% Entire Process: 5%"},
          {Report(6, {{1052, 10}}), redraw, "\nVerifying destination: 10% Entire Process: 6%"}}},
        {"the first running level is drawn; this program's own ids as well",
         {{Report(7, {{1008, 100}, {646, 30}}), redraw, "\nCreating structures: 30% Entire Process: 7%"}}},
        {"a total-only line is started once and rewritten",
         {{Report(10), redraw, "\nEntire Process: 10%"},
          {Report(20), redraw, "\rEntire Process: 20%"},
          {Report(30, {{1029, 100}}), redraw, "\rEntire Process: 30%"},
          {Report(100), redraw, "\rEntire Process: 100%" + done}}},
        {"without the redraw bit only the end is shown",
         {{Report(50, {{1022, 50}}), UI_PROGRESS_CAN_CANCEL, ""},
          {Report(100, {{1022, 100}}), UI_PROGRESS_CAN_CANCEL, done}}},
        {"after the end the same step starts afresh",
         {{Report(100, {{1022, 100}}), redraw, ""},
          {Report(3, {{1022, 3}}), redraw, "\nMoving data: 3% Entire Process: 3%"},
          {Report(100, {{1022, 100}}), redraw, "\rMoving data: 100% Entire Process: 100%" + done},
          {Report(4, {{1022, 4}}), redraw, "\nMoving data: 4% Entire Process: 4%"}}},
    };
    for (Case& c : cases) {
        // A new bridge for each case, since the followed level and last label would otherwise
        // carry over from the case before.
        BTTY_UIBRIDGE bridge(nullptr);
        Shown();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(bridge.Progress(&c.steps[i].report, c.steps[i].status), 0);
            EXPECT_EQ(Shown(), c.steps[i].expect) << c.what << ", report " << i + 1;
        }
    }
    EXPECT_EQ(bridge_.Progress(nullptr, redraw), 0);
}

// Declared ahead because the next test builds a banner before the definition further down.
current_op_tag Record(u16 type, char letter, const char* label, u8 fs, u32 cls, u32 sectors);

// A banner ends the progress line before it: the next one starts on a line
// of its own, with its step label, whatever was drawn before the banner.
TEST_F(BttyBridge, ProgressAfterABannerStartsALineOfItsOwn) {
    const u32 redraw = UI_PROGRESS_REDRAW | UI_PROGRESS_CAN_CANCEL;
    struct Case {
        const char* what;
        progress_info_tag before, after;
        std::string expect;
    } cases[] = {
        {"the same step label", Report(40, {{1034, 50}}), Report(45, {{1034, 5}}),
         "\nResizing partition: 5% Entire Process: 45%"},
        {"a total-only line", Report(10), Report(20), "\nEntire Process: 20%"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        BTTY_UIBRIDGE bridge(nullptr);
        bridge.Progress(&c.before, redraw);
        current_op_tag banner = Record(10, 'D', "DATA", 1, 1, 2048);
        // The banner marks the line as closed. Without that, the unchanged label in the first case
        // would bring a carriage return and overwrite the banner.
        bridge.Operation(&banner);
        // Drops the first progress line and the banner, so that just the line drawn after them is
        // compared.
        Shown();
        bridge.Progress(&c.after, redraw);
        EXPECT_EQ(Shown(), c.expect);
    }
}

// Makes the second of three operations on disk 1 with an otherwise zeroed target, which the tests
// fill in as their type needs. With 512 bytes per sector, 2048 sectors are 1.0 MB.
current_op_tag Record(u16 type, char letter, const char* label, u8 fs, u32 cls, u32 sectors) {
    current_op_tag r{};
    r.opIndex = 2;
    r.opCount = 3;
    r.opType = type;
    r.source.driveLetter = letter;
    // Copies at most one byte less than the field into a zeroed record, so the label stays
    // terminated.
    std::strncpy(r.source.label.text, label, sizeof r.source.label.text - 1);
    r.source.fsKind = fs;
    r.source.partClass = cls;
    r.source.sectorCount = sectors;
    r.source.extra = 512;
    r.source.diskPlusOne = 1;
    return r;
}

// All these banners go through one bridge, so a name left in its buffer by one record can show in
// a later one.
TEST_F(BttyBridge, OperationBanners) {
    const std::string rule = "\n\n" + std::string(78, '-') + "\n";
    const std::string head = rule + "Current operation (2 of 3)\n";

    current_op_tag format = Record(6, 'C', "DATA", 16, 1, 3072);
    std::strcpy(format.target.label.text, "NEW");
    format.target.fsKind = 13;
    bridge_.Operation(&format);
    EXPECT_EQ(Shown(), head + "Formatting partition: C:DATA \n    (Not formated, Primary volume, 1.5 MB on Drive:1) "
                              "\n    New label and type: NEW (FAT32)");

    // 205 sectors are 104960 bytes, just over one tenth of a megabyte. Target type 0 has no
    // built-in name and takes its text from the string table.
    current_op_tag convert = Record(21, 'D', "", 1, 4, 205);
    convert.target.fsKind = 0;
    bridge_.Operation(&convert);
    EXPECT_EQ(Shown(), head + "Converting partition: D: \n    (FAT, Logical volume, 0.1 MB on Drive:1) \n    To type: "
                              "Unknown");

    // The target's extra is the distance here: 1024 sectors of 512 bytes are 0.5 MB. Its sector
    // count is the new size, 1.0 MB.
    current_op_tag move = Record(14, 'E', "X", 4, 2, 4096);
    move.target.extra = 1024;
    move.target.sectorCount = 2048;
    bridge_.Operation(&move);
    EXPECT_EQ(Shown(), head + "Moving partition: E:X \n    (NTFS, Extended volume, 2.0 MB on Drive:1) \n    Down by: "
                              "0.5 MB, and resizing to: 1.0 MB");

    // Volume class 7 is not among the known ones and falls back to "None".
    current_op_tag copy = Record(3, 'F', "L", 3, 7, 2048);
    copy.target.diskPlusOne = 2;
    bridge_.Operation(&copy);
    EXPECT_EQ(Shown(), head + "Copying partition: F:L \n    (Free space, None, 1.0 MB on Drive:1) \n    To free space on "
                              "Drive:2");

    current_op_tag letters = Record(22, 'G', "L", 1, 1, 1);
    letters.target.driveLetter = 'H';
    bridge_.Operation(&letters);
    EXPECT_EQ(Shown(), head + "Changing drive letter references from G: to H:");

    // A label filling its whole field without an end is cut at the field.
    current_op_tag full = Record(5, 'C', "", 10, 0, 2048);
    std::memset(full.source.label.text, 'A', sizeof full.source.label.text);
    bridge_.Operation(&full);
    EXPECT_EQ(Shown(), head + "Deleting partition: C:" + std::string(256, 'A') +
                           " \n    (Boot manager, None, 1.0 MB on Drive:1)");

    // A type above the table keeps the last name.
    current_op_tag odd = Record(16, 'C', "", 200, 1, 2048);
    // The name comes from the banner before, whose type 10 left "Boot manager" in the buffer.
    // Moving this check or putting another banner in between changes the expected text.
    bridge_.Operation(&odd);
    EXPECT_EQ(Shown(), head + "Hiding partition: C: \n    (Boot manager, Primary volume, 1.0 MB on Drive:1)");

    // Type 8 lies in a gap of the banner list, so it gets the fallback text. That text has no
    // conversions, and the arguments passed along leave no trace.
    current_op_tag unknown = Record(8, 'C', "", 1, 1, 2048);
    bridge_.Operation(&unknown);
    EXPECT_EQ(Shown(), head + "Unknown operation");

    // An operation type of 0 closes the run: just the rule and the heading appear, with no
    // description after them.
    current_op_tag end{};
    bridge_.Operation(&end);
    EXPECT_EQ(Shown(), rule + "All operations completed.\n");
}

// Questions get OK at once, even where Cancel is passed as an argument, and an offered repair is
// declined. Nothing is printed or saved on the way.
TEST_F(BttyBridge, NobodyAnswersQuestions) {
    EXPECT_EQ(bridge_.YesNo(1, 2, UI_ANSWER_CANCEL, UI_ICON_QUESTION), UI_ANSWER_OK);
    EXPECT_EQ(bridge_.OKCancel(1, 2, UI_ICON_WARNING), UI_ANSWER_OK);
    EXPECT_EQ(bridge_.MessageBox(1, 2, UI_ICON_INFORMATION), 0);
    EXPECT_EQ(bridge_.InitProgress(nullptr), 0);
    u32 values[2] = {1, 2}, chosen = 77;
    EXPECT_EQ(bridge_.GetFixOption(501, 96, 0, 0, 0, values, 2, &chosen), UI_FIX_NONE);
    bridge_.DisplayFixedStatus(501, 0);
    EXPECT_EQ(bridge_.GetSavedErrorCount(), 0);
    EXPECT_EQ(Shown(), "");
}

// A finding with a repair, which counts the repairs asked of it.
struct FixableFinding : KXERROR {
    explicit FixableFinding(int code) : KXERROR(code, 96, 1, 1, 0, KXLIST_NO_LIMIT) {}
    int Fix(KXERRFIX&) override {
        ++fixes;
        fixed = 1;
        return 0;
    }
    int fixes = 0;
};

TEST_F(BttyBridge, FindingsWithARepairAreLeftUnrepaired) {
    // The error manager reaches the bridge through this global. It must be cleared before the test
    // ends, because the bridge is a member of the fixture and dies with it.
    ui = &bridge_;
    {
        KXERRORMGR mgr;
        auto* finding = new FixableFinding(2005);
        // LogError gets the address of the other pointer and may change it, so the counter is read
        // through this copy, while the manager still exists.
        FixableFinding* kept = finding;
        KXERROR* logged = finding;
        mgr.LogError(&logged, nullptr);
        EXPECT_EQ(kept->fixes, 0);
        // Nobody was asked, so nothing failed to be repaired either.
        EXPECT_EQ(bridge_.GetSavedErrorCount(), 0);

        // A finding without a repair is saved. It lands at index 0, which shows that the
        // repairable one before it left no entry.
        mgr.LogError(2002, 64, 7u, nullptr);
        ASSERT_EQ(bridge_.GetSavedErrorCount(), 1);
        EXPECT_EQ(bridge_.GetSavedError(0)->code, 2002);
        EXPECT_EQ(bridge_.GetSavedError(0)->severity, 64u);
    }
    ui = nullptr;
    EXPECT_EQ(Shown(), "");
}

TEST_F(BttyBridge, SavedErrorsAreShownAtTheEnd) {
    // With nothing saved, the frame of blank lines still appears.
    bridge_.ShowErrors();
    EXPECT_EQ(Shown(), "\n\n");

    ui = &bridge_;
    ui->AddError(983, 96);
    ui->AddError(1609, 64, 3, 9);
    ui->AddError(900, 32, 0x12345678);
    // Passed with zeros only, this text keeps its %lu conversions in the output, while the 1609
    // added above with 3 and 9 has them filled in.
    bridge_.DisplayError(1609, 96, 0, 0, 0);
    bridge_.DisplayError(2200, 128, 0, 0, 0);
    bridge_.DisplayError(990, 7, 1, 501, 0);
    bridge_.DisplayError(955, 96, 5, 0, 0);
    ui = nullptr;
    // Errors are collected silently; their texts appear when ShowErrors is called.
    EXPECT_EQ(Shown(), "");
    ASSERT_EQ(bridge_.GetSavedErrorCount(), 7);
    EXPECT_EQ(bridge_.GetSavedError(0)->code, 983);
    EXPECT_EQ(bridge_.GetSavedError(1)->argCount, 2);
    EXPECT_EQ(bridge_.GetSavedError(1)->arg2, 9u);
    EXPECT_EQ(bridge_.GetSavedError(6)->argCount, 2);
    EXPECT_EQ(bridge_.GetSavedError(7), nullptr);
    EXPECT_EQ(bridge_.GetSavedError(-1), nullptr);

    bridge_.ShowErrors();
    EXPECT_EQ(Shown(),
              "\n\nError 983: Too many errors found, process halted."
              "\n\nWarning 1609: Lost cluster(s), Clusters 3 - 9"
              "\n\nInfo 900: Test error String = 305419896"
              "\n\nError 1609: Lost cluster(s), Clusters %lu - %lu"
              "\n\nCritical 2200: "
              "\n\nError 990: Unable to fix error #501. "
              "\n\nError 955: Invalid parameter entered. \n              (Parameters must start with '/' or '-')"
              "\n\n");
}

// The codes run from 100 to 130. The 31st is dropped although SaveErrors still returns 0, so the
// last one kept is 129 at index 29.
TEST_F(BttyBridge, AtMostThirtyErrorsAreKept) {
    for (int i = 0; i < 31; ++i) EXPECT_EQ(bridge_.SaveErrors(100 + i, 96, 0, 0, 0), 0);
    ASSERT_EQ(bridge_.GetSavedErrorCount(), BTTY_MAX_SAVED_ERRORS);
    EXPECT_EQ(bridge_.GetSavedError(29)->code, 129);
    bridge_.ShowErrors();
    std::string shown = Shown();
    EXPECT_NE(shown.find("\n\nError 129: "), std::string::npos);
    EXPECT_EQ(shown.find("\n\nError 130: "), std::string::npos);
    EXPECT_NE(shown.find("\n\nError 100: Partition table is bad"), std::string::npos);
}

// A single error is shown with a period after its number, where the list uses a colon. A code
// without a text still prints its number.
TEST_F(BttyBridge, OneErrorWithItsText) {
    bridge_.ShowError(983);
    EXPECT_EQ(Shown(), "\n\n\nError 983. Too many errors found, process halted.\n\n");
    bridge_.ShowError(9);
    EXPECT_EQ(Shown(), "\n\n\nError 9. Not enough memory to complete the operation.\n            No changes were made.\n\n");
    // A text with a conversion is shown as it stands, never formatted.
    bridge_.ShowError(900);
    EXPECT_EQ(Shown(), "\n\n\nError 900. Test error String = %s\n\n");
    bridge_.ShowError(5000);
    EXPECT_EQ(Shown(), "\n\n\nError 5000. \n\n");
}

TEST_F(BttyBridge, OneSharedBufferForStringsAndErrors) {
    const char* s = bridge_.GetString(651);
    EXPECT_STREQ(s, "Moving data");
    const char* e = bridge_.GetErrorString(1849);
    // Both calls return the same address, so the second one has replaced the text behind the first
    // pointer. A caller that needs both must copy the first.
    EXPECT_EQ(s, e);
    EXPECT_STREQ(e, "The file \"Resource.dat\" was not found.");
    EXPECT_STREQ(bridge_.GetString(5000), "");
    EXPECT_STREQ(bridge_.GetFSTypeString(9), "Ext2");
    // Type 17 is past the end of the name table and returns what the call for type 9 left behind.
    EXPECT_STREQ(bridge_.GetFSTypeString(17), "Ext2");
    EXPECT_STREQ(bridge_.GetLogPriString(3), "None");
}

}  // namespace

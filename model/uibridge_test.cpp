/*
 * Tests the order of calls a front end receives when an error is reported, from plain display to
 * the full repair dialogue. A scripted finding is logged through a real error manager, a recording
 * bridge gives prepared answers and writes down each call, and the test compares that log and the
 * request the finding received. Two further tests make memory run out at chosen points of the
 * dialogue, and the last ones cover the short forms of AddError and the defaults of the base
 * bridge. The bridge has to exist before anything is logged, because the dialogue runs inside
 * LogError.
 */
#include "model/uibridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kxerrormgr.h"
#include "core/kxmem.h"
#include "recording_bridge.h"

namespace {

using testsupport::RecordingBridge;
using ::testing::ElementsAre;

// A finding whose repair outcome the test decides; it records the request.
struct ScriptedError : KXERROR {
    // The 96 is the severity that comes back in the expected DisplayError and GetFixOption
    // strings.
    ScriptedError(int code, int fixOption, int fixResult, int setsFixed)
        : KXERROR(code, 96, 1, fixOption, 0, KXLIST_NO_LIMIT),
          fixResult_(fixResult),
          setsFixed_(setsFixed) {}
    void number(u32 v) { AddArgument(v); }
    void named(const char16_t* name, u32 v) {
        auto* item = new KXLISTSTRZULONG;
        // A failed ASSERT leaves just this helper: the item is then not added, and the calling
        // test runs on with a shorter list.
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(item->Init(name, v), 0);
        AddArgument(item);
    }
    // Copies the request, because the KXERRFIX is a local of AddError and is gone when the test
    // looks. The return value and the fixed mark are set separately, so a row can make them
    // contradict each other.
    int Fix(KXERRFIX& fix) override {
        ++calls;
        option = fix.option;
        values.clear();
        for (u32 i = 0; i < fix.values.GetSize(); ++i) values.push_back(kxListItemValue(fix.values[i]));
        fixed = setsFixed_;
        return fixResult_;
    }
    int calls = 0;
    u32 option = 0;
    std::vector<u32> values;

private:
    int fixResult_;
    int setsFixed_;
};

struct ProtocolCase {
    // Also becomes the gtest name of the row, so it must be unique and hold nothing but letters,
    // digits and underscores.
    const char* name;
    int code;
    int fixOption;
    std::vector<u32> numbers;
    int items;  // named items (value 100 + i), as NTFS findings carry them
    // First the option the user picks, then the chosen value: {4, 103} picks option 4 with item
    // value 103, and {0, 0} declines.
    RecordingBridge::FixAnswer answer;
    int fixResult, setsFixed;
    std::vector<std::string> calls;  // after AddError(handle)
    int fixCalls;
    // Compared only in rows where Fix is expected to run, as is fixValues.
    u32 fixGotOption;
    std::vector<u32> fixValues;
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name; }

class AddErrorProtocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(AddErrorProtocol, DisplayOrFixDialogue) {
    const ProtocolCase& c = GetParam();
    RecordingBridge bridge;
    KXERRORMGR mgr;
    auto* e = new ScriptedError(c.code, c.fixOption, c.fixResult, c.setsFixed);
    for (u32 n : c.numbers) e->number(n);
    for (int i = 0; i < c.items; ++i) e->named(u"FILE", 100 + i);
    // LogError takes the address of a KXERROR pointer, so this second pointer keeps the scripted
    // type and its records within reach for the checks.
    ScriptedError* kept = e;
    KXERROR* pe = e;
    // Queued before logging, since the question is asked during LogError. Rows that are merely
    // displayed leave the answer unused.
    bridge.fixAnswers.push_back(c.answer);
    mgr.LogError(&pe, nullptr);

    // Each row starts with the same entry, so the table lists just what follows it.
    std::vector<std::string> expected{"AddError(handle)"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(bridge.log, expected);
    EXPECT_EQ(kept->calls, c.fixCalls);
    if (c.fixCalls) {
        EXPECT_EQ(kept->option, c.fixGotOption);
        EXPECT_EQ(kept->values, c.fixValues);
    }
    // The expected array is written out for five items, so a row with named items must use 5,
    // giving the values 100 to 104.
    if (c.items) {
        // Stops the test here on a mismatch, because the next line indexes the first question.
        ASSERT_EQ(bridge.fixesAsked.size(), 1u);
        EXPECT_EQ(bridge.fixesAsked[0].values, (std::vector<u32>{100, 101, 102, 103, 104}));
    }
}

// The last number of a logged GetFixOption is the item count. In the keep-one row, five items give
// "501,96,0,0,0,5", the answer {4, 103} reaches Fix as option 4 with the value 103. The copy-all
// row answers {3, 103}, and there the 103 must be dropped. The two failing rows differ in the
// cause: one returns 0 without the fixed mark, the other sets the mark but returns 1. Both must
// end in the 990 message with 2001 as its argument.
INSTANTIATE_TEST_SUITE_P(
    Table, AddErrorProtocol,
    ::testing::Values(
        ProtocolCase{"ShownWithoutArguments", 2001, 0, {}, 0, {0, 0}, 0, 0,
                     {"DisplayError(2001,96,0,0,0)"}, 0, 0, {}},
        ProtocolCase{"ShownWithOneArgument", 2001, 0, {5}, 0, {0, 0}, 0, 0,
                     {"DisplayError(2001,96,1,5,0)"}, 0, 0, {}},
        ProtocolCase{"AtMostTwoArgumentsShown", 2001, 0, {5, 6, 7}, 0, {0, 0}, 0, 0,
                     {"DisplayError(2001,96,2,5,6)"}, 0, 0, {}},
        ProtocolCase{"FixDeclined", 2001, 1, {5}, 0, {0, 0}, 0, 1,
                     {"GetFixOption(2001,96,1,5,0,0)", "DisplayFixedStatus(2001,0)"}, 0, 0, {}},
        ProtocolCase{"FixApplied", 2001, 1, {5, 6}, 0, {1, 0}, 0, 1,
                     {"GetFixOption(2001,96,2,5,6,0)", "DisplayFixedStatus(2001,1)"}, 1, 1, {}},
        ProtocolCase{"FixReturnsZeroButLeavesItUnfixed", 2001, 1, {}, 0, {1, 0}, 0, 0,
                     {"GetFixOption(2001,96,0,0,0,0)", "DisplayFixedStatus(2001,0)",
                      "DisplayError(990,96,1,2001,0)"},
                     1, 1, {}},
        ProtocolCase{"FixFails", 2001, 1, {}, 0, {1, 0}, 1, 1,
                     {"GetFixOption(2001,96,0,0,0,0)", "DisplayFixedStatus(2001,0)",
                      "DisplayError(990,96,1,2001,0)"},
                     1, 1, {}},
        ProtocolCase{"CrossLinkKeepOnePassesTheChosenValue", 501, 1, {}, 5, {4, 103}, 0, 1,
                     {"GetFixOption(501,96,0,0,0,5)", "DisplayFixedStatus(501,1)"}, 1, 4, {103}},
        ProtocolCase{"CrossLinkCopyAllPassesNoValue", 501, 1, {}, 5, {3, 103}, 0, 1,
                     {"GetFixOption(501,96,0,0,0,5)", "DisplayFixedStatus(501,1)"}, 1, 3, {}},
        ProtocolCase{"LostClustersSaved", 1609, 1, {}, 0, {5, 0}, 0, 1,
                     {"GetFixOption(1609,96,0,0,0,0)", "DisplayFixedStatus(1609,1)"}, 1, 5, {}}),
    [](const auto& p) { return std::string(p.param.name); });

class AddErrorProtocolMemory : public ::testing::Test {
protected:
    // The allocation limit is global state, so it is lifted here too, even when an ASSERT ends a
    // test early.
    void TearDown() override { kxMemFailAfter(0xFFFFFFFFu); }
};

TEST_F(AddErrorProtocolMemory, NoMemoryForTheItemsMeansNotFixed) {
    RecordingBridge bridge;
    KXERRORMGR mgr;
    ASSERT_EQ(mgr.LogError(2001, 32, nullptr), 0);  // the handle table exists now
    auto* e = new ScriptedError(501, 1, 0, 1);
    e->named(u"A", 1);
    e->named(u"B", 2);
    ScriptedError* kept = e;
    KXERROR* pe = e;
    // Drops the calls made by the preparing LogError, so the log starts with the finding under
    // test.
    bridge.clear();
    // From here the first allocation already fails. That is the item array, so the question is not
    // asked at all and the log goes straight to the failed status.
    kxMemFailAfter(0);
    mgr.LogError(&pe, nullptr);
    kxMemFailAfter(0xFFFFFFFFu);
    EXPECT_EQ(kept->calls, 0);
    EXPECT_THAT(bridge.log, ElementsAre("AddError(handle)", "DisplayFixedStatus(501,0)",
                                        "DisplayError(990,96,1,501,0)"));
}

TEST_F(AddErrorProtocolMemory, NoMemoryForTheChosenValueMeansNotFixed) {
    RecordingBridge bridge;
    KXERRORMGR mgr;
    ASSERT_EQ(mgr.LogError(2001, 32, nullptr), 0);
    auto* e = new ScriptedError(501, 1, 0, 1);
    e->named(u"A", 1);
    ScriptedError* kept = e;
    KXERROR* pe = e;
    bridge.clear();
    // Option 4 needs the value 1 stored in the request, and that takes the second allocation,
    // which fails. So the question appears in the log but Fix is not reached.
    bridge.fixAnswers.push_back({4, 1});
    kxMemFailAfter(1);  // the item array, not the value
    mgr.LogError(&pe, nullptr);
    kxMemFailAfter(0xFFFFFFFFu);
    EXPECT_EQ(kept->calls, 0);
    EXPECT_THAT(bridge.log,
                ElementsAre("AddError(handle)", "GetFixOption(501,96,0,0,0,1)",
                            "DisplayFixedStatus(501,0)", "DisplayError(990,96,1,501,0)"));
}

// The three forms differ in the argument count they pass on; values not given are filled with 0.
TEST(AddErrorShortForms, ShowTheirArguments) {
    RecordingBridge bridge;
    EXPECT_EQ(ui->AddError(158, 64), 0);
    EXPECT_EQ(ui->AddError(158, 64, 2), 0);
    EXPECT_EQ(ui->AddError(159, 96, 2, 3), 0);
    EXPECT_THAT(bridge.calls("DisplayError"),
                ElementsAre("DisplayError(158,64,0,0,0)", "DisplayError(158,64,1,2,0)",
                            "DisplayError(159,96,2,2,3)"));
}

// A front end that overrides nothing.
struct PlainBridge : UIBRIDGE {};

TEST(BaseBridge, AsksNobodyAndAppliesEveryFix) {
    PlainBridge base;
    // ui is shared by all tests in the program, so the bridge found here is put back at the end.
    UIBRIDGE* saved = ui;
    ui = &base;
    EXPECT_EQ(base.YesNo(904, 876, 0, UI_ICON_QUESTION), 0);
    // A second default, 7, shows that the answer is the caller's value passed through and not a
    // constant.
    EXPECT_EQ(base.YesNo(904, 876, 7, UI_ICON_QUESTION), 7);
    EXPECT_EQ(base.InitProgress(nullptr), 0);

    KXERRORMGR mgr;
    u32 h = 0;
    EXPECT_EQ(mgr.LogError(1, 9, 2001, 128, &h), 0);
    ASSERT_NE(KXERRORHANDLER::GetErrorFromHandle(h), nullptr);
    // Nobody was asked, yet the finding is fixed: the base GetFixOption answers UI_FIX_YES.
    EXPECT_EQ(KXERRORHANDLER::GetErrorFromHandle(h)->fixed, 1);
    ui = saved;
}

}  // namespace

/*
 * Drives the error manager through a recording bridge and checks the returned code, what the
 * bridge was asked to show, and what the manager counts and keeps. Answers to fix offers are
 * queued on the bridge before an error is logged, because the offer is made inside the LogError
 * call. One table runs sequences of raw errors against set limits and another runs the fixable
 * forms by file system kind. The remaining tests cover changing limits, handles, failed allocation
 * and repairs that fail or report more errors.
 */
#include "core/kxerrormgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kxmem.h"
#include "recording_bridge.h"

namespace {

using testsupport::RecordingBridge;
using ::testing::ElementsAre;

constexpr int CODE = 2001;

// AddError is the manager's one call into the bridge per kept error, so its count tells shown
// errors from dropped ones, whether a display or a fix offer follows.
size_t shownCount(const RecordingBridge& b) {
    return b.calls("AddError").size();
}

// One report: an error that is only reported, or one the engine can fix
// (fixed when the bridge answers 1).
struct Report {
    u32 severity;
    bool repairable;
    int choice;  // bridge's answer to the fix offer
    int result;
    bool shown;
};

struct LogCase {
    const char* name;
    bool setup;  // false: the manager as the engine starts it
    u32 listSize, limit, threshold;
    std::vector<Report> reports;
    // Expected count of unfixed errors at or above the threshold, after the last report.
    u32 unfixed;
    // Expected list length; it includes fixed errors and those too light to count.
    u32 held;
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class LogErrorTable : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogErrorTable, ResultsShownAndCounted) {
    const LogCase& c = GetParam();
    RecordingBridge bridge;
    KXERRORMGR mgr;
    if (c.setup) {
        ASSERT_EQ(mgr.SetupErrorList(c.listSize, c.limit, c.threshold), 0);
    }
    for (size_t i = 0; i < c.reports.size(); ++i) {
        const Report& r = c.reports[i];
        SCOPED_TRACE("report " + std::to_string(i));
        KXERROR* e = r.repairable ? static_cast<KXERROR*>(new ENGINE_FIX_ERROR(1, CODE, r.severity))
                                  : new KXLOGERROR(CODE, r.severity);
        bridge.fixAnswers.push_back({r.choice, 0});
        size_t before = shownCount(bridge);
        EXPECT_EQ(mgr.LogError(&e, nullptr), r.result);
        // The manager owns the error even when it drops it, so the caller's pointer is cleared in
        // both cases.
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(shownCount(bridge) > before, r.shown);
        // An error that is only reported never takes its queued answer; left there, it would
        // answer the next report's offer.
        bridge.fixAnswers.clear();
    }
    EXPECT_EQ(mgr.GetUnfixedCount(), c.unfixed);
    EXPECT_EQ(mgr.GetErrorCount(), c.held);
}

// Result 983 means too many errors and 7 means cancelled. In ListFull the third report fills the
// last of three places and already answers 983, and the fourth is dropped unseen. In
// ThresholdIsInclusive, 32 is below the threshold of 64 and is not counted, while 64 and 96 are,
// so the third report reaches the limit of 2. The cases without setup run with a threshold of 128,
// so severity 96 is kept but not counted.
INSTANTIATE_TEST_SUITE_P(
    Table, LogErrorTable,
    ::testing::Values(
        // The first unfixed error stops a move; later counting errors are dropped
        // unseen, lighter ones are still shown but still say stop.
        LogCase{"MoveLimit", true, 100, 1, 96,
                {{96, false, 0, 983, true}, {96, false, 0, 983, false}, {64, false, 0, 983, true}},
                1, 2},
        LogCase{"FixedErrorsDoNotCount", true, 100, 1, 96,
                {{96, true, 1, 0, true}, {96, true, 1, 0, true}, {96, true, 0, 983, true}}, 1, 3},
        LogCase{"CriticalBeatsTooMany", true, 100, 1, 96, {{128, false, 0, 7, true}}, 1, 1},
        LogCase{"CriticalFixedGoesOn", false, 0, 0, 0, {{128, true, 1, 0, true}}, 0, 1},
        LogCase{"CriticalAtEngineStart", false, 0, 0, 0, {{128, false, 0, 7, true}}, 1, 1},
        LogCase{"ListFull", true, 3, 30, 96,
                {{64, false, 0, 0, true},
                 {64, false, 0, 0, true},
                 {64, false, 0, 983, true},
                 {64, false, 0, 983, false}},
                0, 3},
        LogCase{"EngineStartNeverCountsErrors", false, 0, 0, 0,
                {{96, false, 0, 0, true}, {96, false, 0, 0, true}}, 0, 2},
        LogCase{"ThresholdIsInclusive", true, 100, 2, 64,
                {{32, false, 0, 0, true}, {64, false, 0, 0, true}, {96, false, 0, 983, true}}, 2,
                3},
        LogCase{"LimitZeroDropsEveryCountingError", true, 100, 0, 96,
                {{96, false, 0, 983, false}, {64, false, 0, 983, true}}, 0, 1}),
    [](const auto& p) { return std::string(p.param.name); });

class ErrorManager : public ::testing::Test {
protected:
    // The manager outlives TearDown and frees through the started layer.
    void TearDown() override { kxMemFailAfter(0xFFFFFFFFu); }
    // Declared before mgr and so destroyed after it: the bridge still exists while the manager
    // flushes its list.
    RecordingBridge bridge;
    KXERRORMGR mgr;
};

TEST_F(ErrorManager, LimitsChangeOnlyOnAnEmptyList) {
    // Severity 96 is below the starting threshold of 128, so it is not counted, yet its place in
    // the list is enough to block the change.
    ASSERT_EQ(mgr.LogError(CODE, 96, nullptr), 0);
    EXPECT_EQ(mgr.LimitUnfixedErrorsOfSeverity(64, 5), KXLIST_NOT_EMPTY);
    EXPECT_EQ(mgr.GetThreshold(), 128u);
    EXPECT_EQ(mgr.GetLimit(), 0xFFFFFFFFu);
    // Succeeds where the direct call was refused, because it empties the list first.
    EXPECT_EQ(mgr.SetupErrorList(100, 1, 96), 0);
    EXPECT_EQ(mgr.GetErrorCount(), 0u);
    EXPECT_EQ(mgr.GetThreshold(), 96u);
    EXPECT_EQ(mgr.GetLimit(), 1u);
}

TEST_F(ErrorManager, SetupStartsTheCountAgain) {
    ASSERT_EQ(mgr.SetupErrorList(100, 1, 96), 0);
    EXPECT_EQ(mgr.LogError(CODE, 96, nullptr), 983);
    ASSERT_EQ(mgr.SetupErrorList(100, 1, 96), 0);
    EXPECT_EQ(mgr.GetUnfixedCount(), 0u);
    // Had the old count of 1 survived, this error would be dropped unseen with the same 983; the
    // two shown errors below prove that it was not.
    EXPECT_EQ(mgr.LogError(CODE, 96, nullptr), 983);
    EXPECT_EQ(shownCount(bridge), 2u);
}

TEST_F(ErrorManager, ArgumentsReachTheBridgeInOrder) {
    EXPECT_EQ(mgr.LogError(CODE, 64, 11u, 22u, nullptr), 0);
    EXPECT_EQ(mgr.LogError(CODE + 1, 32, 33u, nullptr), 0);
    EXPECT_EQ(mgr.LogError(CODE + 2, 96, nullptr), 0);
    // The recorded fields are code, severity, number of arguments and the two arguments, with 0
    // for an absent one.
    EXPECT_THAT(bridge.calls("DisplayError"),
                ElementsAre("DisplayError(2001,64,2,11,22)", "DisplayError(2002,32,1,33,0)",
                            "DisplayError(2003,96,0,0,0)"));
}

TEST_F(ErrorManager, NoErrorIsABadPointer) {
    KXERROR* none = nullptr;
    EXPECT_EQ(mgr.LogError(&none, nullptr), 6);
    // Both a null pointer and a pointer to null are refused before the bridge is reached.
    EXPECT_EQ(mgr.LogError(nullptr, nullptr), 6);
    EXPECT_TRUE(bridge.log.empty());
}

TEST_F(ErrorManager, OutOfMemoryIsReportedNotShown) {
    // Makes the very next allocation fail, so no error object comes into being; TearDown lifts
    // this again.
    kxMemFailAfter(0);
    u32 h = 99;
    EXPECT_EQ(mgr.LogError(CODE, 96, 1u, &h), 3);
    EXPECT_EQ(mgr.LogError(1, 9, CODE, 96, nullptr), 3);
    // The caller's handle is written only for a kept error, so the 99 stays.
    EXPECT_EQ(h, 99u);
    EXPECT_TRUE(bridge.log.empty());
}

TEST_F(ErrorManager, HandlesNameOneLiveErrorAndGoStale) {
    KXERROR* e = new KXLOGERROR(CODE, 64, 5);
    // LogError clears e, so a second pointer is needed to compare with what the handle finds.
    KXERROR* kept = e;
    u32 h = 0;
    ASSERT_EQ(mgr.LogError(&e, &h), 0);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(KXERRORHANDLER(h).GetErrorFromHandle(), kept);
    EXPECT_EQ(kept->GetHandle(), h);
    EXPECT_EQ(kept->manager, &mgr);

    u32 h2 = 0;
    ASSERT_EQ(mgr.LogError(CODE, 64, &h2), 0);
    EXPECT_NE(h2, h);
    // Flushing frees the errors, and both handles must then find nothing instead of a dangling
    // pointer.
    ASSERT_EQ(mgr.FlushErrors(), 0);
    EXPECT_EQ(KXERRORHANDLER::GetErrorFromHandle(h), nullptr);
    EXPECT_EQ(KXERRORHANDLER::GetErrorFromHandle(h2), nullptr);

    // Slots are reused, handles are not.
    std::vector<u32> later;
    // Two hundred new errors follow the two flushed ones, enough to show that an old handle does
    // not come back to name a new error.
    for (int i = 0; i < 200; ++i) {
        u32 hn = 0;
        ASSERT_EQ(mgr.LogError(CODE, 32, &hn), 0);
        EXPECT_NE(hn, h);
        EXPECT_NE(hn, h2);
        later.push_back(hn);
    }
    for (u32 hn : later) EXPECT_NE(KXERRORHANDLER::GetErrorFromHandle(hn), nullptr);
    EXPECT_EQ(KXERRORHANDLER::GetErrorFromHandle(0), nullptr);
    EXPECT_EQ(KXERRORHANDLER::GetErrorFromHandle(0xFFFFFFFFu), nullptr);
}

// The fixable-kind forms answer 0 only for an error that ended up fixed.
struct KindCase {
    const char* name;
    int fixable;
    u8 fsKind;
    int choice;
    int result;
    std::vector<std::string> calls;  // bridge calls after AddError(handle)
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class FixableKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(FixableKind, ResultAndDialogue) {
    const KindCase& c = GetParam();
    RecordingBridge bridge;
    KXERRORMGR mgr;
    bridge.fixAnswers.push_back({c.choice, 0});
    // The 4u selects the form with one argument. Severity 96 is below the starting threshold and
    // is not critical, so a 7 here comes from the fixed check in LogFixable.
    EXPECT_EQ(mgr.LogError(c.fixable, c.fsKind, CODE, 96, 4u, nullptr), c.result);
    std::vector<std::string> expected{"AddError(handle)"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(bridge.log, expected);
}

// The two ext2 cases with fixable 1 differ only in the bridge's answer, which decides between 0
// and 7. With fixable 0, or with another kind, no offer is made and the queued answer 1 goes
// unused, so the error stays unfixed and answers 7.
INSTANTIATE_TEST_SUITE_P(
    Table, FixableKind,
    ::testing::Values(
        KindCase{"Ext2Accepted", 1, 9, 1, 0,
                 {"GetFixOption(2001,96,1,4,0,0)", "DisplayFixedStatus(2001,1)"}},
        KindCase{"Ext2Declined", 1, 9, 0, 7,
                 {"GetFixOption(2001,96,1,4,0,0)", "DisplayFixedStatus(2001,0)"}},
        KindCase{"Ext2NotFixable", 0, 9, 1, 7, {"DisplayError(2001,96,1,4,0)"}},
        // Only ext2 makes repairable errors; other kinds only report.
        KindCase{"OtherKindOnlyReports", 1, 1, 1, 7, {"DisplayError(2001,96,1,4,0)"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ErrorManagerFixes, FixThatFailsIsReportedAndCounts) {
    RecordingBridge bridge;
    KXERRORMGR mgr;
    ASSERT_EQ(mgr.SetupErrorList(100, 1, 96), 0);
    // Fix option 2 is offered, but this error repairs only option 1.
    KXERROR* e = new ENGINE_FIX_ERROR(2, CODE, 96, 8);
    bridge.fixAnswers.push_back({1, 0});
    EXPECT_EQ(mgr.LogError(&e, nullptr), 983);
    // The failed repair is shown as error 990, with the code 2001 as its argument, through
    // DisplayError alone. There is no second AddError, so the count below is 1 and not 2.
    EXPECT_THAT(bridge.log,
                ElementsAre("AddError(handle)", "GetFixOption(2001,96,1,8,0,0)",
                            "DisplayFixedStatus(2001,0)", "DisplayError(990,96,1,2001,0)"));
    EXPECT_EQ(mgr.GetUnfixedCount(), 1u);
}

// A repair may find and report more while it runs.
struct ReportingError : KXERROR {
    ReportingError() : KXERROR(CODE, 96, 0, 1, 0, KXLIST_NO_LIMIT) {}
    int Fix(KXERRFIX&) override {
        // Runs while the outer LogError is still inside its bridge call, so the same manager is
        // entered twice.
        innerResult = manager->LogError(CODE + 10, 64, nullptr);
        fixed = 1;
        return 0;
    }
    // Starts at -1 so that a Fix that never ran cannot pass for an inner report that answered 0.
    int innerResult = -1;
};

TEST(ErrorManagerFixes, ErrorsReportedFromInsideAFixAreKept) {
    RecordingBridge bridge;
    KXERRORMGR mgr;
    auto* e = new ReportingError;
    ReportingError* kept = e;
    // LogError needs a KXERROR pointer it can clear; kept still reaches the object, which the list
    // now owns.
    KXERROR* pe = e;
    bridge.fixAnswers.push_back({1, 0});
    EXPECT_EQ(mgr.LogError(&pe, nullptr), 0);
    EXPECT_EQ(kept->innerResult, 0);
    EXPECT_EQ(mgr.GetErrorCount(), 2u);
    EXPECT_THAT(bridge.calls("DisplayFixedStatus"), ElementsAre("DisplayFixedStatus(2001,1)"));
    EXPECT_THAT(bridge.calls("DisplayError"), ElementsAre("DisplayError(2011,64,0,0,0)"));
}

}  // namespace

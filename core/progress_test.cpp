/*
 * Runs nested PROGRESS scopes against a RecordingBridge that keeps each record and cancel status
 * sent to it. The bridge is made before the root, because the root sends its 0 percent record
 * while it is being constructed. Inner blocks end scopes early, so the tests can look at what
 * their destructors leave behind.
 */
#include "core/progress.h"

#include <gtest/gtest.h>

#include <vector>

#include "recording_bridge.h"

namespace {

using testsupport::RecordingBridge;

std::vector<int> overalls(const RecordingBridge& b) {
    std::vector<int> out;
    for (const auto& p : b.progress) out.push_back(p.record.overall);
    return out;
}

TEST(Progress, RootReportsOnlyRisingPercentages) {
    RecordingBridge bridge;
    PROGRESS root(PROGRESS_CANCEL_ALLOWED);
    EXPECT_EQ(overalls(bridge), std::vector<int>{0});
    EXPECT_EQ(root.Update(50, 200), 0);
    // 40 of 200 is 20 percent, below the 25 already shown, and the repeated 25 is no rise either,
    // so neither is sent.
    EXPECT_EQ(root.Update(40, 200), 0);
    EXPECT_EQ(root.Update(50, 200), 0);
    // The product would overflow 32 bits.
    EXPECT_EQ(root.Update(50000000, 100000000), 0);
    EXPECT_EQ(root.Update(60000000, 100000000), 0);
    EXPECT_EQ(overalls(bridge), (std::vector<int>{0, 25, 50, 60}));
    EXPECT_EQ(bridge.progress.back().status, 3u);
}

TEST(Progress, ChildFillsItsBarAndTheParentsRange) {
    RecordingBridge bridge;
    PROGRESS root(PROGRESS_CANCEL_ALLOWED);
    root.SetRange(30, 60);
    {
        PROGRESS phase(PROGRESS_CANCEL_ALLOWED);
        phase.SetText(1008);
        EXPECT_EQ(phase.GetLevel(), 1);
        ASSERT_EQ(phase.Update(50, 100), 0);
        const progress_info_tag& r = bridge.progress.back().record;
        EXPECT_EQ(r.levelPercent[0], 50);
        EXPECT_EQ(u32{r.levelText[0]}, 1008u);
        // Half of the range 30 to 60: 50 * 30 / 100 + 30 = 45.
        EXPECT_EQ(r.overall, 45);

        // The bar moves even where the parent's share does not.
        size_t sent = bridge.progress.size();
        // 51 * 30 / 100 is cut to 15, so the overall figure stays at 45 and only the child's bar
        // changes.
        ASSERT_EQ(phase.Update(51, 100), 0);
        ASSERT_EQ(bridge.progress.size(), sent + 1);
        EXPECT_EQ(bridge.progress.back().record.levelPercent[0], 51);
        EXPECT_EQ(bridge.progress.back().record.overall, 45);

        ASSERT_EQ(phase.Done(), 0);
        EXPECT_EQ(PROGRESS::Record().overall, 60);
        EXPECT_EQ(u32{PROGRESS::Record().levelText[0]}, 0u);
        EXPECT_EQ(phase.GetLevel(), 0);
    }
    // With the old range, 70 would become 51, which is below the 60 already reached, and would be
    // dropped.
    root.SetRange(0, 100);
    ASSERT_EQ(root.Update(70, 0), 0);
    EXPECT_EQ(bridge.progress.back().record.overall, 70);
}

TEST(Progress, TextLevelsStopAtThree) {
    RecordingBridge bridge;
    PROGRESS root(PROGRESS_CANCEL_ALLOWED);
    // The root has no bar of its own, so its text is ignored.
    root.SetText(5);
    EXPECT_EQ(root.GetLevel(), 0);
    {
        PROGRESS a(PROGRESS_CANCEL_ALLOWED);
        a.SetText(11);
        PROGRESS b(PROGRESS_CANCEL_ALLOWED);
        b.SetText(12);
        PROGRESS c(PROGRESS_CANCEL_ALLOWED);
        c.SetText(13);
        PROGRESS d(PROGRESS_CANCEL_ALLOWED);
        d.SetText(14);
        d.SetText(15);  // a new text keeps the level
        EXPECT_EQ(a.GetLevel(), 1);
        EXPECT_EQ(b.GetLevel(), 2);
        EXPECT_EQ(c.GetLevel(), 3);
        EXPECT_EQ(d.GetLevel(), 3);
        // The update runs from d outwards. d writes text 15 to bar 3 first and c then overwrites
        // it with 13.
        ASSERT_EQ(d.Update(10, 0), 0);
        const progress_info_tag& r = PROGRESS::Record();
        EXPECT_EQ(u32{r.levelText[0]}, 11u);
        EXPECT_EQ(u32{r.levelText[1]}, 12u);
        EXPECT_EQ(u32{r.levelText[2]}, 13u);  // the shared bar shows the outer of the two
        EXPECT_EQ(u32{r.levelText[3]}, 0u);   // the fourth entry is never given out
    }
    // Every bar was given back: a new child starts at level 1 again.
    PROGRESS again(PROGRESS_CANCEL_ALLOWED);
    again.SetText(20);
    EXPECT_EQ(again.GetLevel(), 1);
}

TEST(Progress, RootAtHundredClearsBarsAndIsResent) {
    RecordingBridge bridge;
    PROGRESS root(PROGRESS_CANCEL_ALLOWED);
    PROGRESS child(PROGRESS_CANCEL_ALLOWED);
    child.SetText(1052);
    ASSERT_EQ(child.Update(100, 0), 0);
    EXPECT_EQ(bridge.progress.back().record.overall, 100);
    // The child drew its bar at 100, but the root reached 100 in the same call and cleared the
    // bars before sending.
    EXPECT_EQ(u32{bridge.progress.back().record.levelText[0]}, 0u);
    size_t sent = bridge.progress.size();
    // The root already stands at 100, so nothing rises; the finished record is sent once more all
    // the same.
    ASSERT_EQ(root.Done(), 0);
    EXPECT_EQ(bridge.progress.size(), sent + 1);
}

TEST(Progress, CancelStatusFollowsTheScopesUpToTheRoot) {
    RecordingBridge bridge;
    PROGRESS root(PROGRESS_CANCEL_ALLOWED);
    {
        PROGRESS parent(PROGRESS_CANCEL_ALLOWED);
        ASSERT_EQ(parent.DisableCancel(), 0);
        EXPECT_EQ(bridge.progress.back().status, 2u);
        {
            // The child allows cancelling itself but inherits the ban of its parent, which lasts
            // until the parent's scope ends.
            PROGRESS child(PROGRESS_CANCEL_ALLOWED);
            EXPECT_EQ(PROGRESS::StatCancel(), 2u);
        }
        EXPECT_EQ(PROGRESS::StatCancel(), 2u);
    }
    EXPECT_EQ(PROGRESS::StatCancel(), 3u);
}

TEST(Progress, CancelTravelsBackThroughEveryScope) {
    RecordingBridge bridge;
    // The root's 0 percent is the first call and the child's 10 percent the second, so the cancel
    // answer 7 comes with the third.
    bridge.cancelAfterProgressCalls = 2;
    PROGRESS root(PROGRESS_CANCEL_ALLOWED);
    PROGRESS child(PROGRESS_CANCEL_ALLOWED);
    EXPECT_EQ(child.Update(10, 0), 0);
    EXPECT_EQ(child.Update(20, 0), 7);
    EXPECT_EQ(child.Done(), 7);
}

TEST(Progress, CancelAskedWhileForbiddenWaitsUntilAllowed) {
    RecordingBridge bridge;
    bridge.cancelAfterProgressCalls = 1;
    PROGRESS root(PROGRESS_CANCEL_FORBIDDEN);
    EXPECT_EQ(root.Update(10, 0), 0);
    EXPECT_EQ(root.Update(20, 0), 0);
    // EnableCancel sends the record even though no percentage changed, which gives the waiting
    // cancel a way back.
    EXPECT_EQ(root.EnableCancel(), 7);
}

TEST(Progress, NothingIsSentWithoutABridge) {
    PROGRESS root(PROGRESS_CANCEL_ALLOWED);
    EXPECT_EQ(root.Update(50, 0), 0);
    EXPECT_EQ(root.DisableCancel(), 0);
    EXPECT_EQ(root.Done(), 0);
    // The shared record is kept up to date even when nobody receives it.
    EXPECT_EQ(PROGRESS::Record().overall, 100);
}

}  // namespace

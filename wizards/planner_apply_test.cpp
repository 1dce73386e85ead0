// Planned partitions carried out on the demo machine and applied at once:
// sfdisk reads the planned table, fsck.fat and e2fsck pass every volume,
// and every file that was moved reads back the same.
#include <gtest/gtest.h>

#include "ext2tools.h"
#include "layout_fixture.h"
#include "wizards/planner.h"

namespace wiztest {
namespace {

class PlannerApply : public vmtest::ModelTest {
public:
    void SetUp() override {
        Load("demo");
        if (HasFatalFailure()) return;
    }
    // Each ASSERT leaves only this helper, so the expectations after a call to it still run.
    void Commit() {
        ASSERT_EQ(engine->CanCommitLive(), 1);
        ASSERT_EQ(engine->CommitChanges(), KX_OK) << Trace();
        EXPECT_FALSE(RestartRecorded());
    }
    // Looks the partition up by its exact start sector in the written table, then checks the file
    // system found there.
    void ExpectFat(int disk, u32 start, u32 size) {
        EXPECT_EQ(entest::SfdiskEntry(Image(disk), start).size, size) << disk << ":" << start;
        auto fsck = FsckCopy(disk, start, size);
        EXPECT_EQ(fsck.status, 0) << disk << ":" << start << "\n" << fsck.out;
    }
};

TEST_F(PlannerApply, ALogicalDriveBehindTheLastOne) {
    // A logical drive begins one track into its cylinder, behind its own table. That is why two
    // cylinders at 18 are expected as a start of 18 * CYL + TRACK and a size of 2 * CYL - TRACK.
    const u32 archive = 15 * CYL + TRACK;
    const auto before = Sums(1, archive);
    ASSERT_EQ(engine->GetDrive(1)->CreatePlannedPartition(0, FS_FAT, VPLAN_OS_NONE, 2 * CYL, "NEW"), KX_OK) << Trace();
    Commit();
    ExpectFat(1, 18 * CYL + TRACK, 2 * CYL - TRACK);
    ExpectFat(1, archive, 3 * CYL - TRACK);
    EXPECT_EQ(Sums(1, archive), before);
    EXPECT_NE(testsupport::run({"mlabel", "-s", "-i", ImageAt(1, 18 * CYL + TRACK), "::"}).out.find("NEW"),
              std::string::npos);
}

TEST_F(PlannerApply, ALogicalDriveThatSlidesTheOthersTogether) {
    const u32 small = 8 * CYL + TRACK, home = 9 * CYL + TRACK, archive = 15 * CYL + TRACK;
    const auto smallFiles = Sums(1, small), archiveFiles = Sums(1, archive);
    const auto tree = testsupport::ext2_tree(testsupport::ext2_device(Image(1), home), tmp_.path() / "before");
    // An empty tree would make the comparison at the end pass without proving anything.
    ASSERT_FALSE(tree.empty());
    // Disk 1 has free cylinders 7-8, 13-15 and 18-20, five in total, so nothing has to shrink.
    // SMALL slides from 8 to 7, ext2 from 9 to 8 and ARCHIVE from 15 to 12, which leaves 15-20 for
    // the new drive.
    ASSERT_EQ(engine->GetDrive(1)->CreatePlannedPartition(0, FS_FAT, VPLAN_OS_NONE, 5 * CYL, "NEW"), KX_OK) << Trace();
    Commit();
    ExpectFat(1, 7 * CYL + TRACK, CYL - TRACK);
    ExpectFat(1, 12 * CYL + TRACK, 3 * CYL - TRACK);
    ExpectFat(1, 15 * CYL + TRACK, 5 * CYL - TRACK);
    EXPECT_EQ(Sums(1, 7 * CYL + TRACK), smallFiles);
    EXPECT_EQ(Sums(1, 12 * CYL + TRACK), archiveFiles);
    const std::string moved = testsupport::ext2_device(Image(1), 8 * CYL + TRACK);
    EXPECT_EQ(entest::SfdiskEntry(Image(1), 8 * CYL + TRACK).size, 4 * CYL - TRACK);
    auto check = testsupport::e2fsck(moved);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(testsupport::ext2_tree(moved, tmp_.path() / "after"), tree);
}

}  // namespace
}  // namespace wiztest

// Grades and plans of the free-space balance on the "fat" machine: C:
// (FAT16, 32067 sectors) and a FAT32 logical drive (80262) in a container,
// one free cylinder (16065) behind; T is 112329. The used sectors are set
// on the views so that every figure is worked by hand.
#include <gtest/gtest.h>

#include "layout_fixture.h"
#include "wizards/balance.h"

namespace wiztest {
namespace {

// The container begins at cylinder 2 and its logical drive one track later, at sector 32193.
constexpr u32 kSystem = 63, kData = 2 * CYL + TRACK;

class Balance : public vmtest::ModelTest {
public:
    void SetUp() override {
        Load("fat");
        if (HasFatalFailure()) return;
        drive = engine->GetDrive(0);
    }
    // Unlike a mark that skips zero, this stores a used count of 0 as well, which makes the whole
    // partition spare. The minimum is always reset.
    void Used(u32 start, u32 used, u32 flags = 0) {
        VPartition* p = At(0, start);
        ASSERT_TRUE(p);
        p->FS()->SetUsedSectors(used);
        p->FS()->SetPlanMark(flags, 0);
    }
    VDrive* drive = nullptr;
};

TEST_F(Balance, Grades) {
    struct Case {
        const char* what;
        u32 systemUsed, dataUsed, dataFlags;
        int grade;
    };
    // What counts is the free cylinder plus what a partition holds above the average. In the
    // second row the spares are 32067 and 3462, the average with the free cylinder is 25797, and
    // C: lies 6270 above it: 6270 + 16065 = 22335. The third row passes 20 % of T and so moves to
    // grade 3. In the last row C: is measured alone, where the free cylinder is about half its
    // size.
    const Case cases[] = {
        {"even spares: only the free cylinder is out of place (14 %)", 10000, 50000, 0, 2},
        {"C: holds 22335 sectors too many (19.9 %)", 0, 64000, 0, 2},
        {"C: holds 22635 sectors too many (20.2 %)", 0, 64500, 0, 3},
        {"the FAT32 drive may not be resized: C: alone and the free cylinder", 0, 64500, VPLAN_NO_RESIZE, 3},
    };
    for (const Case& c : cases) {
        Used(kSystem, c.systemUsed);
        Used(kData, c.dataUsed, c.dataFlags);
        EXPECT_EQ(drive->AnalyzeBalance(), c.grade) << c.what;
    }
    Used(kSystem, 0, VPLAN_NO_RESIZE);
    Used(kData, 0, VPLAN_NO_RESIZE);
    EXPECT_EQ(drive->AnalyzeBalance(), 0) << "no partition to balance";
    Used(kSystem, 0);
    Used(kData, 0);
    // The type is overwritten on the view only, and line by line the same layout is graded again
    // under it; FAT32 is put back at the end.
    At(0, kData)->FS()->code = FS_NETWARE;
    EXPECT_EQ(drive->AnalyzeBalance(), 0) << "NetWare";
    At(0, kData)->FS()->code = FS_BOOTMGR;
    EXPECT_EQ(drive->AnalyzeBalance(), 0) << "a boot manager not first";
    At(0, kData)->FS()->code = FS_FAT32;
}

TEST_F(Balance, Plans) {
    struct Case {
        const char* what;
        u32 systemUsed, dataUsed, dataFlags;
        int balanced;
        const char* planned;
    };
    // In the first row the average is 25197 and C: has 30867 to spare. Giving up 5670 would end it
    // at sector 26460, which rounds up to its old end at 32130. In the last row the needs are
    // 36000 and 96000, more than the partitions and the free cylinder hold together, so there is
    // no excess.
    const Case cases[] = {
        {"C: would give less than a cylinder and keeps it; the FAT32 drive takes the free cylinder", 1000, 64000, 0, 0,
         "P63:32067 E32130:96327 L32193:96327"},
        {"the FAT32 drive may not be resized: it moves up and C: takes the free cylinder", 1000, 64000,
         VPLAN_NO_RESIZE, 0, "P63:48132 E48195:80262 L48258:80262"},
        {"nothing to spread: the layout as it is", 30000, 80000, 0, 1, "P63:32067 E32130:80325 L32193:80262 F112455:16065"},
    };
    for (const Case& c : cases) {
        Used(kSystem, c.systemUsed);
        Used(kData, c.dataUsed, c.dataFlags);
        VLayoutItem* list = nullptr;
        // Starting at -1 shows up a plan that never sets the flag.
        int balanced = -1;
        EXPECT_EQ(drive->PlanRebalance(&list, &balanced), 1) << c.what;
        EXPECT_EQ(balanced, c.balanced) << c.what;
        EXPECT_EQ(Describe(list), Describe(c.planned)) << c.what;
        drive->FreeLayoutList(list);
    }
    EXPECT_TRUE(Lines().empty());
}

TEST_F(Balance, ARefusalDoesNotOutliveItsPlan) {
    // This stands for a refusal left by an earlier plan; planning with figures that give no cause
    // for one must clear it.
    gRebalanceRefused = 1;
    Used(kSystem, 1000);
    Used(kData, 64000);
    VLayoutItem* list = nullptr;
    int balanced = 0;
    drive->PlanRebalance(&list, &balanced);
    drive->FreeLayoutList(list);
    EXPECT_EQ(gRebalanceRefused, 0);
}

TEST_F(Balance, CompletingAListThatBeginsWithTheContainer) {
    drive->knownEnd = 8 * CYL;
    // Completing puts a new item in front of the container, so the returned head has to be used
    // from here on, also for freeing.
    VLayoutItem* list = drive->CompleteLayoutList(MakeList("E1c:4c L1c+63:4c-63"));
    EXPECT_EQ(Describe(list), Describe("F0:1c E1c:4c L1c+63:4c-63 F5c:3c"));
    drive->FreeLayoutList(list);
}

}  // namespace
}  // namespace wiztest

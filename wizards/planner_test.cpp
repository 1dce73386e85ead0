// The new-partition planner on the demo machine. Disk 0: C: (FAT16) on
// cylinders 0-6, free 6-8, TOOLS (FAT12) 8-10, the container 10-24 with
// BIGDATA (FAT32) 10-18, free 18-20 and ext2 20-24, free 24-26. Disk 1:
// DATA 0-5, swap 5-7, free 7-8, the container 8-18 with SMALL 8-9, ext2
// 9-13, free 13-15 and ARCHIVE 15-18, free 18-20, NTFS 20-24.
#include <gtest/gtest.h>

#include "layout_fixture.h"
#include "wizards/planner.h"

namespace wiztest {
namespace {

class Planner : public vmtest::ModelTest {
public:
    void SetUp() override {
        Load("demo");
        if (HasFatalFailure()) return;
    }
    VDrive* Disk(int n) { return engine->GetDrive(static_cast<u32>(n)); }
    void Mark(int disk, u32 start, u32 flags, u32 minimum) {
        VPartition* p = At(disk, start);
        if (p) p->FS()->SetPlanMark(flags, minimum);
    }
    // Disk 0 with marks that fix every give-up: C: and ext2 keep their
    // size, TOOLS keeps its two cylinders, BIGDATA may give one.
    void MarkDisk0() {
        Mark(0, 63, VPLAN_NO_RESIZE, 0);
        Mark(0, 8 * CYL, VPLAN_MINIMUM, 2 * CYL);
        Mark(0, 10 * CYL + TRACK, VPLAN_MINIMUM, 6 * CYL);
        Mark(0, 20 * CYL + TRACK, VPLAN_NO_RESIZE, 0);
    }
    // The used regions by whole cylinders: the plan shows cylinders, the
    // model adds the track a table sits in.
    static std::string Cylinders(const VLayoutItem* list) {
        std::string out;
        for (const VLayoutItem* p = list; p; p = p->next)
            if (!p->IsFree()) out += Span(LetterOf(p), p->start, p->End());
        return out;
    }
    std::string Cylinders(int disk) {
        std::string out;
        for (VPartition* p = Disk(disk)->First(); p; p = p->Next())
            if (!p->IsFree())
                out += Span(p->IsContainer() ? 'E' : p->Kind() == VPART_LOGICAL ? 'L' : 'P', p->Start(), p->End());
        return out;
    }
    std::string Nodes(int disk) {
        std::string out = "\n";
        for (VPartition* p = Disk(disk)->First(); p; p = p->Next())
            out += std::to_string(p->Kind()) + (p->IsFree() ? "f " : " ") + std::to_string(p->Start()) + "+" +
                   std::to_string(p->Size()) + "\n";
        for (const std::string& l : Lines()) out += l + "\n";
        return out;
    }
    static std::string Span(char letter, u32 start, u32 end) {
        return std::string(1, letter) + std::to_string(start / CYL) + "-" + std::to_string((end + CYL - 1) / CYL) + " ";
    }
};

TEST_F(Planner, SizeProposals) {
    MarkDisk0();
    u32 smallest = 0, largest = 0, recommended = 0;
    // A logical FAT drive: the free region behind the last logical drive
    // holds two cylinders; the window around the logical drives pools six
    // free cylinders and BIGDATA's one; with one partition able to give
    // and no eight free cylinders, 0.7 of the seven is recommended.
    ASSERT_EQ(Disk(0)->PlanNewPartitionSize(0, 0, FS_FAT, VPLAN_OS_NONE, &smallest, &largest, &recommended), KX_OK);
    EXPECT_EQ(smallest, CYL);
    EXPECT_EQ(largest, 7 * CYL);
    EXPECT_EQ(recommended, 4 * CYL);
    // FAT32 needs 33 cylinders: no room at all.
    EXPECT_EQ(Disk(0)->PlanNewPartitionSize(0, 0, FS_FAT32, VPLAN_OS_NONE, &smallest, &largest, &recommended),
              VPLAN_ERR_NOT_CREATED);
    EXPECT_EQ(smallest, 33 * CYL);
    EXPECT_LE(recommended, largest);
    // A primary one (two primaries and the container leave one slot).
    ASSERT_EQ(Disk(0)->PlanNewPartitionSize(1, 0, FS_FAT, VPLAN_OS_NT, &smallest, &largest, &recommended), KX_OK);
    EXPECT_EQ(largest, 7 * CYL);
    EXPECT_TRUE(Lines().empty()) << "a proposal queued an operation";
}

TEST_F(Planner, RefusalsAndTheirCodes) {
    struct Case {
        const char* what;
        int disk, primary;
        u8 type;
        u32 os, size, mode;
        KXRESULT code;
    };
    const Case cases[] = {
        {"three primaries and a container take no primary", 1, 1, FS_FAT, VPLAN_OS_NONE, 2 * CYL, VPLAN_MODE_PLAN,
         VPLAN_ERR_TABLE_FULL},
        {"but a logical drive", 1, 0, FS_FAT, VPLAN_OS_NONE, 2 * CYL, VPLAN_MODE_PLAN, KX_OK},
        {"a system partition beyond the boot limit", 0, 1, FS_NTFS, VPLAN_OS_NT, 300 * CYL, VPLAN_MODE_PLAN,
         VPLAN_ERR_BEYOND_BOOT_LIMIT},
        {"more than the disk can make room for", 0, 0, FS_FAT, VPLAN_OS_NONE, 20 * CYL, VPLAN_MODE_PLAN,
         VPLAN_ERR_NOT_CREATED},
        {"a primary that cannot be placed", 0, 1, FS_FAT, VPLAN_OS_NONE, 20 * CYL, VPLAN_MODE_PLAN,
         VPLAN_ERR_NO_PRIMARY_ROOM},
        {"an unknown mode", 0, 0, FS_FAT, VPLAN_OS_NONE, 2 * CYL, 3, VPLAN_ERR_UNKNOWN_MODE},
    };
    MarkDisk0();
    for (const Case& c : cases) {
        VLayoutItem* list = nullptr;
        EXPECT_EQ(Disk(c.disk)->RunPlanner(c.primary, 0, c.type, c.os, c.size, nullptr, nullptr, nullptr, &list, "",
                                           c.mode),
                  c.code)
            << c.what;
        EXPECT_EQ(list != nullptr, c.code == KX_OK) << c.what;
        Disk(c.disk)->FreeLayoutList(list);
    }
    EXPECT_TRUE(Lines().empty());
}

TEST_F(Planner, PlansAreWhatCarryingOutMakes) {
    struct Case {
        const char* what;
        int disk, primary;
        u32 size;
        const char* planned;  // used cylinders after the plan
    };
    const Case cases[] = {
        {"a logical drive in the free region behind the last one", 0, 0, 2 * CYL,
         "P0-6 P8-10 E10-26 L10-18 L20-24 L24-26 "},
        {"a primary drive: the logical drives slide right, TOOLS left, the free region is used whole", 0, 1,
         4 * CYL, "P0-6 P6-8 P8-14 E14-26 L14-22 L22-26 "},
        {"BIGDATA gives its cylinder and everything slides left; the region is used whole", 0, 0, 8 * CYL,
         "P0-6 P6-8 E8-26 L8-15 L15-19 L19-26 "},
        {"a logical drive on disk 1 behind ARCHIVE", 1, 0, 2 * CYL, "P0-5 P5-7 E8-20 L8-9 L9-13 L15-18 L18-20 P20-24 "},
        {"a logical drive that pools disk 1's free regions", 1, 0, 5 * CYL,
         "P0-5 P5-7 E7-20 L7-8 L8-12 L12-15 L15-20 P20-24 "},
    };
    for (const Case& c : cases) {
        if (c.disk == 0) MarkDisk0();
        VLayoutItem* plan = nullptr;
        ASSERT_EQ(Disk(c.disk)->PlanNewPartition(c.primary, 0, FS_FAT, VPLAN_OS_NONE, c.size, "NEW", &plan), KX_OK)
            << c.what;
        EXPECT_EQ(Cylinders(plan), c.planned) << c.what;
        Disk(c.disk)->FreeLayoutList(plan);
        EXPECT_TRUE(Lines().empty()) << c.what;

        ASSERT_EQ(Disk(c.disk)->CreatePlannedPartition(c.primary, FS_FAT, VPLAN_OS_NONE, c.size, "NEW"), KX_OK)
            << c.what << Trace();
        EXPECT_EQ(Cylinders(c.disk), c.planned) << c.what << Nodes(c.disk);
        EXPECT_FALSE(Lines().empty()) << c.what;
        gVEngine = nullptr;
        engine.reset();
        Start();
    }
}

}  // namespace
}  // namespace wiztest

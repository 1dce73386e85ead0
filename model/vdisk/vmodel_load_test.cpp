// The model read from every machine layout: one drive per disk, the used
// partitions exactly as sfdisk reads the tables, free regions on whole
// cylinders in the gaps, letters as the system gives them.
#include <algorithm>
#include <set>

#include "vmodel_fixture.h"

namespace vmtest {
namespace {

class ModelLoad : public ModelTest, public testing::WithParamInterface<const char*> {};

TEST_P(ModelLoad, MatchesTheTablesAndCoversEveryGap) {
    Load(GetParam());
    if (HasFatalFailure()) return;
    int disks = 0;
    for (disk_info_tag* di = diFirst; di; di = di->next) ++disks;
    ASSERT_EQ(engine->GetDriveCount(), disks);
    for (int d = 0; d < disks; ++d) {
        SCOPED_TRACE("disk " + std::to_string(d));
        VDrive* drive = engine->GetDrive(static_cast<u32>(d));
        std::set<std::tuple<u64, u64, unsigned, bool>> want, got;
        for (const entest::SfPart& p : entest::SfdiskTable(Image(d))) want.insert({p.start, p.size, p.type, p.bootable});
        for (VPartition* p = drive->First(); p; p = p->Next())
            if (!p->IsFree()) got.insert({p->Start(), p->Size(), p->Type(), p->IsActive()});
        EXPECT_EQ(got, want);

        // In start order; free regions never overlap a used partition and
        // every cylinder outside the used ones belongs to a free region.
        const u32 cyl = drive->CylinderSize();
        std::vector<int> owner(drive->totalSectors / cyl, 0);
        u32 last = 0;
        for (VPartition* p = drive->First(); p; p = p->Next()) {
            EXPECT_GE(p->Start(), last) << p->Start();
            last = p->Start();
            if (p->IsContainer()) continue;
            for (u32 c = p->Start() / cyl; c <= (p->End() - 1) / cyl && c < owner.size(); ++c)
                owner[c] += p->IsFree() ? 1 : 100;
            if (p->IsFree()) {
                VPartition* ext = drive->GetExtendedPartition();
                bool inside = ext && p->Start() >= ext->Start() && p->End() <= ext->End();
                EXPECT_EQ(p->Kind(), inside ? VPART_LOGICAL : VPART_PRIMARY) << p->Start();
                EXPECT_EQ(p->End() % cyl, 0u) << p->Start();
            }
        }
        for (u32 c = 0; c < owner.size(); ++c)
            EXPECT_TRUE(owner[c] == 1 || owner[c] == 100 || owner[c] == 200) << "cylinder " << c << ": " << owner[c];
        // NT keeps the letters the system gave.
        for (VPartition* p = drive->First(); p; p = p->Next())
            if (p->pi) {
                EXPECT_EQ(p->FS()->GetDriveLetter(), p->pi->driveLetter) << p->Start();
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ModelLoad, testing::Values("fat", "mixed", "handover", "demo"));

TEST_F(ModelTest, LettersMatchWhatNtsimShows) {
    Load("mixed");
    if (HasFatalFailure()) return;
    auto shown = testsupport::run({testsupport::ntsim_bin(), "show", dir_.string()});
    ASSERT_EQ(shown.status, 0) << shown.out;
    int lettered = 0;
    for (VPartition* p = engine->GetFirstPartition(); p; p = engine->GetNextPartition(p)) {
        char letter = p->FS()->GetDriveLetter();
        if (letter == '*') continue;
        ++lettered;
        EXPECT_NE(shown.out.find(std::string(1, letter) + ":"), std::string::npos) << letter << "\n" << shown.out;
    }
    EXPECT_GT(lettered, 3);
    EXPECT_EQ(static_cast<int>(engine->letteredPartitions), lettered);
}

TEST_F(ModelTest, FreeRegionsStartBehindTheirTableSector) {
    // Disk 1 of "mixed" has free space in front of its logical drives and at
    // the end; regions start one track after the MBR or an extended record.
    Load("mixed");
    if (HasFatalFailure()) return;
    VDrive* d = engine->GetDrive(1);
    VPartition* ext = d->GetExtendedPartition();
    ASSERT_TRUE(ext);
    for (VPartition* p = d->First(); p; p = p->Next()) {
        if (!p->IsFree()) continue;
        if (p->Start() % CYL != 0) {
            bool afterTable = p->Start() % CYL == 63 &&
                              (p->Start() == 63 || (p->Kind() == VPART_LOGICAL && p->Start() - 63 == ext->Start()));
            EXPECT_TRUE(afterTable) << p->Start();
        }
    }
}

}  // namespace
}  // namespace vmtest

// The model read from every machine layout: one drive per disk, the used
// partitions exactly as sfdisk reads the tables, free regions on whole
// cylinders in the gaps, letters as the system gives them.
#include <algorithm>
#include <array>
#include <cstdio>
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

TEST_F(ModelTest, HandMadeTablesLoadAsSfdiskReadsThem) {
    // A table written by hand over the second disk, as NT 4.0 lays one out:
    // a FAT16 entry, an extended partition with two logical drives (a plain
    // and a hidden type) one track behind their extended boot records, none
    // of them formatted; sfdisk reads it back as the reference.
    Make("mixed");
    // Each table sector: four entries, CHS as the table writers store them.
    auto table = [&](u64 sector, std::vector<std::array<u32, 4>> entries) {
        std::vector<std::uint8_t> raw = Sector(1, sector);
        if (sector != 0) std::fill(raw.begin(), raw.end(), 0);
        std::fill(raw.begin() + PT_ENTRIES_OFFSET, raw.begin() + PT_SIGNATURE_OFFSET, 0);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& [type, base, rel, count] = entries[i];
            PartEntry_tag e{};
            e.type = static_cast<u8>(type);
            e.startSector = rel;
            e.sectorCount = count;
            e.begin.SetTableBegin(base + rel, 255, 63);
            e.end.SetTableEnd(base + rel + count - 1, 255, 63);
            kxPackPartEntry(e, raw.data() + PT_ENTRIES_OFFSET + i * PT_ENTRY_SIZE);
        }
        raw[510] = 0x55;
        raw[511] = 0xAA;
        std::FILE* f = std::fopen(Image(1).c_str(), "r+b");
        ASSERT_TRUE(f);
        std::fseek(f, static_cast<long>(sector * 512), SEEK_SET);
        std::fwrite(raw.data(), 1, 512, f);
        std::fclose(f);
    };
    // {type, base of the relative start, relative start, count}
    table(0, {{0x06, 0, 63, 32067}, {0x05, 0, 32130, 48195}});
    table(32130, {{0x07, 32130, 63, 16002}, {0x05, 32130, 16065, 32130}});
    table(48195, {{0x16, 48195, 63, 32067}});
    Start();
    if (HasFatalFailure()) return;
    std::set<std::tuple<u64, u64, unsigned, bool>> want, got;
    for (const entest::SfPart& p : entest::SfdiskTable(Image(1))) want.insert({p.start, p.size, p.type, p.bootable});
    VDrive* d = engine->GetDrive(1);
    for (VPartition* p = d->First(); p; p = p->Next())
        if (!p->IsFree()) got.insert({p->Start(), p->Size(), p->Type(), p->IsActive()});
    EXPECT_EQ(got, want) << Trace();
    ASSERT_TRUE(d->GetExtendedPartition());
    EXPECT_EQ(At(1, 32193)->Kind(), VPART_LOGICAL);
    EXPECT_TRUE(At(1, 48258)->IsHidden());
    VPartition* tail = FreeAround(1, 80325);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->Kind(), VPART_PRIMARY);
    EXPECT_EQ(tail->End(), d->totalSectors);
}

}  // namespace
}  // namespace vmtest

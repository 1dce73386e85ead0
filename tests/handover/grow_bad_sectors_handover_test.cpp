// Grows (and a move) queued for the restart with the preference to test for
// bad sectors on, run by the real ardboot under `ntsim boot`: the sector of
// the added part that the disk cannot read ends up in the volume's own
// record of bad sectors, since the batch file's preferences are all the
// boot-time run has. FAT16 C: of the "handover" machine, judged by
// fsck.fat and mtools; OS2DATA of the "hpfs" machine, judged by Linux's
// strict driver.
#include <cctype>
#include <functional>
#include <regex>

#include "core/kxle.h"
#include "core/limits.h"
#include "engine/batch_builder.h"
#include "engine/enapi.h"
#include "entest.h"
#include "entest_model.h"
#include "handover_boot.h"
#include "handover_queue.h"
#include "hpfs/hpfs_disk.h"
#include "umlinux.h"

namespace {

constexpr u32 CYL = 16065;

class GrowBadSectors : public handover::QueueTest {
protected:
    using Add = std::function<int(KXBatchMgrBuild&, VPartitionView*, const UNIQUE_PARTITION_ID&)>;
    // The volume at start given the place newStart and `count` sectors,
    // queued by `add` with disk 1 tested for bad sectors, and the boot that
    // runs it with the sector `bad` unreadable.
    void ChangeAtBoot(u32 start, u32 newStart, u32 count, u32 bad, const Add& add) {
        QueueForBoot([&](KXBatchMgrBuild& builder, Parts& parts) {
            ASSERT_NE(gPrefs, nullptr);
            gPrefs->SetCheckForBadSects(0, 1);
            VPartitionView* p = entest::ModelPartAt(parts, 0, start);
            ASSERT_TRUE(p);
            UNIQUE_PARTITION_ID id{};
            EXPECT_EQ(builder.GetUniqueID(p, &id), 0) << "the volume is in use";
            p->entry.startSector = newStart;
            p->entry.sectorCount = count;
            ASSERT_EQ(add(builder, p, id), 1);
        });
        if (HasFatalFailure()) return;
        AddToIni("\n[faults]\ndisk0.read." + std::to_string(bad) + " = 23\n");
        auto boot = handover::Boot(dir_, tmp_.path());
        EXPECT_EQ(boot.status, 0) << boot.out;
        EXPECT_NE(boot.out.find("All operations completed."), std::string::npos) << boot.out;
        EXPECT_TRUE(std::regex_search(testsupport::run({testsupport::sbin("sfdisk"), "-d", Image(0).string()}).out,
                                      std::regex("start=\\s*" + std::to_string(newStart) +
                                                 ", size=\\s*" + std::to_string(count) + ",")));
    }
    void GrowAtBoot(u32 start, u32 count, u32 bad, const Add& add) { ChangeAtBoot(start, start, count, bad, add); }
    // The FAT16 volume at start marks the cluster over the disk's sector bad.
    void ExpectBadCluster(u32 start, u32 bad) const {
        const auto boot = Sector(0, start);
        const u32 reserved = kxGetLe16(boot.data() + 14), fats = boot[16], rootEntries = kxGetLe16(boot.data() + 17);
        const u32 perFat = kxGetLe16(boot.data() + 22), spc = boot[13];
        const u32 firstData = reserved + fats * perFat + rootEntries * 32 / 512;
        ASSERT_GE(bad - start, firstData);
        const u32 cluster = (bad - start - firstData) / spc + 2;
        const auto fat = testsupport::read_bytes(Image(0), (u64{start} + reserved) * 512 + cluster * 2, 2);
        EXPECT_EQ(kxGetLe16(fat.data()), 0xFFF7u) << "cluster " << cluster;
    }
};

TEST_F(GrowBadSectors, AFatGrowAtBootMarksTheAddedBadClusterInTheFat) {
    ASSERT_NE(handover::kArdboot, nullptr) << "the boot-time program (target ardboot) is not built";
    Make("handover");
    SetIni("clock", "1999-06-01 12:00:00 x200");
    constexpr u32 C = 63, GROWN = 5 * CYL - 63, BAD = 4 * CYL + 3000;
    const auto sums = Sums(0, C);
    ASSERT_FALSE(sums.empty());
    const auto before = Sector(0, C);
    // The smallest cluster that FAT16 can count to the new end with.
    u32 clusterBytes = kxGetLe16(before.data() + 11) * before[13];
    while (GROWN / (clusterBytes / 512) > 65524) clusterBytes *= 2;
    GrowAtBoot(C, GROWN, BAD, [&](KXBatchMgrBuild& builder, VPartitionView* c, const UNIQUE_PARTITION_ID& id) {
        return builder.AddFATAdjustOp(c, id, clusterBytes, FAT_LIMITS_FAT16, kxGetLe16(before.data() + 17),
                                      c->pi->driveLetter);
    });
    if (HasFatalFailure()) return;

    EXPECT_EQ(Sector(0, C)[13] * 512u, clusterBytes);
    ExpectBadCluster(C, BAD);
    auto fsck = FsckCopy(0, C, GROWN);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    const auto now = Sums(0, C);
    for (const auto& [path, sum] : sums) {
        // The boot files and the hives the hand-over and each start rewrite.
        std::string upper = path;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (upper.find("BOOT.") != std::string::npos || upper.find("CONFIG/") != std::string::npos) continue;
        auto it = now.find(path);
        EXPECT_TRUE(it != now.end() && it->second == sum) << path;
    }
}

// A move queued for the restart with the same preference tests the new
// place at boot as well: the sector there that the disk cannot read is a
// bad cluster of the moved FAT, and no file is lost.
TEST_F(GrowBadSectors, AFatMoveAtBootMarksTheBadClusterItsTestFound) {
    ASSERT_NE(handover::kArdboot, nullptr) << "the boot-time program (target ardboot) is not built";
    Make("handover");
    SetIni("clock", "1999-06-01 12:00:00 x200");
    SetIni("busy", "D");
    // DATA16, the logical drive at cylinder 5, two cylinders up; the sector
    // lies in the part of its new place the old one did not cover.
    constexpr u32 DATA = 5 * CYL + 63, MOVED = 7 * CYL + 63, BAD = 13 * CYL + 100;
    const auto sums = Sums(0, DATA);
    ASSERT_FALSE(sums.empty());
    const u32 count = static_cast<u32>(entest::SfdiskEntry(Image(0), DATA).size);
    ASSERT_GT(count, 0u);
    ChangeAtBoot(DATA, MOVED, count, BAD, [](KXBatchMgrBuild& builder, VPartitionView* p, const UNIQUE_PARTITION_ID& id) {
        return builder.AddAdjustOp(p, id);
    });
    if (HasFatalFailure()) return;
    ExpectBadCluster(MOVED, BAD);
    auto fsck = FsckCopy(0, MOVED, count);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_EQ(Sums(0, MOVED), sums);
}

TEST_F(GrowBadSectors, AnHpfsGrowAtBootListsTheAddedBadSector) {
    ASSERT_NE(handover::kArdboot, nullptr) << "the boot-time program (target ardboot) is not built";
    ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS checks need Linux's driver";
    Make("hpfs");
    SetIni("clock", "1999-06-01 12:00:00 x200");
    SetIni("busy", "E");
    constexpr u32 OS2 = 9 * CYL, GROWN = 7 * CYL, BAD = OS2 + 5 * CYL + 3000;
    // What the volume holds now, as Linux reads it.
    const auto before = tmp_.path() / "before";
    auto copy = testsupport::run_uml({{Image(0), false}},
                                     "M=$WORK/mnt; mkdir -p $M\n"
                                     "mount -t hpfs -o ro,check=strict /dev/ubda3 $M && cp -a $M/. " + before.string() +
                                         " && echo COPIED\n",
                                     tmp_.path() / "uml");
    ASSERT_NE(copy.output.find("COPIED"), std::string::npos) << copy.problem << copy.output;
    GrowAtBoot(OS2, GROWN, BAD, [](KXBatchMgrBuild& builder, VPartitionView* os2, const UNIQUE_PARTITION_ID& id) {
        return builder.AddAdjustOp(os2, id);
    });
    if (HasFatalFailure()) return;

    const auto super = Sector(0, OS2 + HPFS_SUPER_SECTOR);
    EXPECT_EQ(kxGetLe32(super.data() + SB_SECTS), GROWN & ~3u);
    const u32 count = kxGetLe32(super.data() + SB_BAD_COUNT);
    ASSERT_GE(count, 1u);
    ASSERT_LE(count, HPFS_BAD_PER_BLOCK);
    const auto list = testsupport::read_bytes(Image(0), (u64{OS2} + kxGetLe32(super.data() + SB_BAD_LIST)) * 512, 2048);
    bool listed = false;
    for (u32 i = 0; i < count; ++i) listed |= kxGetLe32(list.data() + 4 + 4 * i) == BAD - OS2;
    EXPECT_TRUE(listed) << count << " listed";

    auto r = testsupport::run_uml({{Image(0), false}},
                                  "M=$WORK/mnt; mkdir -p $M\n"
                                  "mount -t hpfs -o ro,check=strict /dev/ubda3 $M && diff -r " + before.string() +
                                      " $M && echo SAME\n"
                                      "umount $M\n",
                                  tmp_.path() / "uml2");
    EXPECT_TRUE(r.finished) << r.problem;
    EXPECT_NE(r.output.find("SAME"), std::string::npos) << r.output;
    EXPECT_EQ(testsupport::uml_driver_errors(r), "") << r.output;
}

}  // namespace

// Resize, move and convert entry points on the "mixed" machine: what they do
// around the file-system work (lock, checks, mount, quarantine, limits).
#include "core/limits.h"
#include "enapi_test.h"
#include "engine/enmove.h"
#include "recording_bridge.h"

namespace {

using namespace enapitest;

constexpr u32 EXT2_START = 160713;
constexpr u32 EXTENDED_START = 64260;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Resize : public PartOps {
protected:
    // Limits for G: as a batch line records them: same start, new size.
    FAT_LIMITS Target(u32 size, u8 fatType = FAT_LIMITS_FAT12) {
        FAT_LIMITS l;
        l.InitLimitsForBatch(G_START, size);
        l.InitFATLimitsForBatch(4096, fatType, 512);
        return l;
    }
    testsupport::RecordingBridge bridge;
};

TEST_F(Resize, FatLimitsComeFromTheVolume) {
    PARTITION_LIMITS* limits = nullptr;
    ASSERT_EQ(enGetResizeLimits(At(0, G_START), &limits, 0), KX_OK) << Trace();
    auto* fat = dynamic_cast<FAT_LIMITS*>(limits);
    ASSERT_NE(fat, nullptr);
    EXPECT_EQ(fat->GetSize(), G_COUNT);
    EXPECT_NE(fat->GetFatType(), FAT_LIMITS_FAT32);
    EXPECT_LE(fat->GetMinSize(), G_COUNT);
    EXPECT_GE(fat->GetMaxSize(), G_COUNT);
    delete limits;

    ASSERT_EQ(enGetResizeLimits(At(0, FAT32_START), &limits, 0), KX_OK) << Trace();
    fat = dynamic_cast<FAT_LIMITS*>(limits);
    ASSERT_NE(fat, nullptr);
    EXPECT_EQ(fat->GetFatType(), FAT_LIMITS_FAT32);
    delete limits;
}

// A volume with open files is not resized: the lock fails before anything.
TEST_F(Resize, LockedVolumeIsLeftAlone) {
    Busy("G");
    FAT_LIMITS target = Target(G_COUNT - CYL / 2);
    auto before = Sector(0, G_START);
    EXPECT_EQ(enResize(At(0, G_START), &target, 0), KX_ERR_CANNOT_LOCK);
    EXPECT_EQ(Sector(0, G_START), before);
    EXPECT_EQ(Entry(0, G_START).size, G_COUNT);
    EXPECT_FALSE(Device('G').empty());
}

// The first check is skipped for a partition already checked; the check
// after the change runs either way and marks it again once it passed.
TEST_F(Resize, CheckedPartitionSkipsTheFirstCheck) {
    std::size_t checks[2];
    KXRESULT results[2];
    for (int checked = 0; checked < 2; ++checked) {
        partition_info_tag* g = At(0, G_START);
        if (checked) g->flags |= PI_CHECKED;
        else g->flags &= ~PI_CHECKED;
        FAT_LIMITS target = Target(G_COUNT);
        Trace();
        results[checked] = enResize(g, &target, 0);
        checks[checked] = Count(Trace(), "\nkxCheckFs (");
        EXPECT_EQ((g->flags & PI_CHECKED) != 0, results[checked] == KX_OK);
    }
    EXPECT_EQ(checks[0], checks[1] + 1);
    EXPECT_EQ(results[0], results[1]);
    // The layout change needs the FAT engine's geometry change; once it
    // passes, the check after it has run.
    if (results[1] == KX_OK) {
        EXPECT_EQ(checks[1], 1u);
    }
}

// The user cancels in the first check: nothing changed, the volume is the
// system's again, and the cancel is what comes back.
TEST_F(Resize, CancelIsReportedAndTheVolumeMountedAgain) {
    Put(0, G_START, "KEEP.TXT", "kept");
    partition_info_tag* g = At(0, G_START);
    g->flags &= ~PI_CHECKED;
    bridge.cancelAfterProgressCalls = 0;
    FAT_LIMITS target = Target(G_COUNT - CYL / 2);
    EXPECT_EQ(enResize(g, &target, 0), 7u) << Trace();
    EXPECT_EQ(g->flags & (PI_QUARANTINED | PI_LOCKED), 0u);
    EXPECT_FALSE(Device('G').empty());
    EXPECT_EQ(Type(0, G_START, "KEEP.TXT"), "kept");
    EXPECT_EQ(Entry(0, G_START).size, G_COUNT);
}

// A cancel inside the layout change comes back as the cancel, whatever the
// remount answers; the volume keeps its files and stays consistent, and is
// left away from the system as after any failure once the change began.
TEST_F(Resize, CancelInTheLayoutChangeIsReported) {
    for (long calls : {1L, 3L, 6L}) {
        SCOPED_TRACE(calls);
        Remake("mixed");
        Open();
        Put(0, G_START, "KEEP.TXT", "kept");
        partition_info_tag* g = At(0, G_START);
        g->flags |= PI_CHECKED;
        bridge.clear();
        bridge.cancelAfterProgressCalls = calls;
        FAT_LIMITS target = Target(G_COUNT);
        EXPECT_EQ(enResize(g, &target, 0), 7u) << Trace();
        EXPECT_EQ(g->flags & PI_LOCKED, 0u);
        EXPECT_NE(g->flags & PI_QUARANTINED, 0u);
        EXPECT_EQ(Type(0, G_START, "KEEP.TXT"), "kept");
        auto fsck = Fsck(0, G_START, G_COUNT);
        EXPECT_EQ(fsck.status, 0) << fsck.out;
        g->flags &= ~PI_QUARANTINED;
    }
}

// A layout change that fails leaves the volume away from the system until
// the next restart.
TEST_F(Resize, FailedLayoutChangeQuarantinesTheVolume) {
    auto boot = Sector(0, G_START);
    u32 fat = G_START + (boot[14] | boot[15] << 8);
    Reopen("[faults]\ndisk0.write." + std::to_string(fat) + " = 29\ndisk0.write." + std::to_string(fat + 1) + " = 29");
    partition_info_tag* g = At(0, G_START);
    FAT_LIMITS target = Target(G_COUNT - CYL / 2);
    EXPECT_NE(enResize(g, &target, 0), KX_OK);
    EXPECT_NE(g->flags & PI_QUARANTINED, 0u) << Trace();
    EXPECT_EQ(g->flags & PI_LOCKED, 0u);
}

// Conversions whose engines are not built answer "not supported" and change
// nothing; a resize to the size the partition has already changes nothing.
TEST_F(Resize, KindsWithoutAnEngine) {
    partition_info_tag* e2 = At(0, EXT2_START);
    PARTITION_LIMITS plain;
    plain.InitLimitsForBatch(EXT2_START, e2->sectorCount);
    auto before = Sector(0, EXT2_START + 2);
    EXPECT_EQ(enResize(e2, &plain, 0), KX_ERR_NO_CHANGE);
    EXPECT_EQ(e2->flags & PI_QUARANTINED, 0u);
    EXPECT_EQ(Sector(0, EXT2_START + 2), before);


    // Only FAT converts to HPFS.
    convert_info_tag hpfs{FS_HPFS, 0};
    auto boot = Sector(0, EXT2_START);
    EXPECT_EQ(enConvert(e2, &hpfs), KX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Sector(0, EXT2_START), boot);
}

// An extended partition keeps the type that fits where it ends: one that
// ends below cylinder 1024 is no large-disk extended partition.
TEST_F(Resize, ExtendedPartitionTypeFollowsItsEnd) {
    partition_info_tag* ext = At(0, EXTENDED_START);
    ASSERT_EQ(kxChangePartType(ext, 0x0F, FS_EXTENDED), KX_OK);
    ASSERT_EQ(Entry(0, EXTENDED_START).type, 0x0Fu);
    PARTITION_LIMITS same;
    same.InitLimitsForBatch(EXTENDED_START, ext->sectorCount);
    EXPECT_EQ(enResize(ext, &same, 0), KX_OK) << Trace();
    EXPECT_EQ(Entry(0, EXTENDED_START).type, 0x05u);
    EXPECT_EQ(ext->type, 0x05);
    EXPECT_EQ(Entry(0, EXTENDED_START).size, ext->sectorCount);
    auto fsck = Fsck(0, FAT32_START, 80262);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// Other kinds than FAT get plain limits with the resize bounds of the
// partition, or none when those cannot be had.
TEST_F(Resize, OtherKindsGetTheResizeBounds) {
    partition_info_tag* e2 = At(0, EXT2_START);
    resize_info_tag bounds{};
    KXRESULT want = enGetResizeInfo(e2, &bounds);
    PARTITION_LIMITS* limits = reinterpret_cast<PARTITION_LIMITS*>(&bounds);
    EXPECT_EQ(enGetResizeLimits(e2, &limits, 0), want);
    if (want != KX_OK) {
        EXPECT_EQ(limits, nullptr);
        return;
    }
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(dynamic_cast<FAT_LIMITS*>(limits), nullptr);
    EXPECT_EQ(limits->minimumSize, bounds.minimumSize);
    EXPECT_EQ(limits->maximumSize, bounds.maximumSize);
    EXPECT_EQ(limits->GetSize(), e2->sectorCount);
    delete limits;
}

// An extended partition grows through the partition resize into the free
// cylinder after it; its logical drives stay where they are.
TEST_F(Resize, ExtendedPartitionGrows) {
    partition_info_tag* ext = At(0, EXTENDED_START);
    const u32 size = ext->sectorCount + CYL;
    PARTITION_LIMITS grown;
    grown.InitLimitsForBatch(EXTENDED_START, size);
    KXRESULT r = enResize(ext, &grown, 0);
    ASSERT_EQ(r, KX_OK) << Trace();
    EXPECT_EQ(Entry(0, EXTENDED_START).size, size);
    EXPECT_EQ(Entry(0, EXTENDED_START).type, 0x05u);
    EXPECT_EQ(Entry(0, FAT32_START).size, 80262u);
    auto fsck = Fsck(0, FAT32_START, 80262);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// A FAT resize hands over a FAT_LIMITS; anything else is refused unchanged.
TEST_F(Resize, FatWithoutFatLimitsIsRefused) {
    PARTITION_LIMITS plain;
    plain.InitLimitsForBatch(G_START, G_COUNT);
    EXPECT_EQ(enResize(At(0, G_START), &plain, 0), KX_ERR_BAD_ARGUMENT);
    EXPECT_FALSE(Device('G').empty());
}

}  // namespace

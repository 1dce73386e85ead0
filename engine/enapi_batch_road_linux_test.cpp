// Queued operations on the ext2 and swap partitions of the "linux" machine,
// on the road through builder, batch file, executor and engine.
#include <memory>

#include "engine/batch_builder.h"
#include "entest.h"
#include "entest_model.h"
#include "ext2tools.h"

namespace {

// One cylinder of 255 heads with 63 sectors each. The partitions start one track, 63 sectors, into
// their cylinder, so a size of n * CYL - 63 ends exactly on a cylinder boundary.
constexpr u32 CYL = 16065;
constexpr u32 OLD_START = 63, REV1_START = 8 * CYL + 63, SWAP_START = 18 * CYL + 63;

class LinuxRoad : public entest::BuilderTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        StartBuilder("linux");
        // A fatal assertion in StartBuilder returns only from that function, so SetUp has to stop
        // by itself before it walks the disks.
        if (HasFatalFailure()) return;
        for (disk_info_tag* di = diFirst; di; di = di->next) entest::ModelDisk(di, drives[di->diskNumber], fss, parts);
    }
    std::string Dev(u32 start) const { return testsupport::ext2_device(Image(1), start); }
    std::uint64_t SfdiskSize(u32 start) const { return entest::SfdiskEntry(Image(1), start).size; }
    void Apply(const std::string& keyword) {
        // Starts at a value that cannot pass the check below, so a Commit that never sets it is
        // noticed.
        int changed = -1;
        EXPECT_EQ(builder.Commit(&changed), KX_OK) << Trace();
        EXPECT_EQ(changed, 1);
        EXPECT_FALSE(RestartRecorded()) << "nothing of these needs the boot-time run";
        std::string file = Mtype("/KX_AX20.KXB");
        // A match at position 0 means the file begins with the mark of a processed batch.
        EXPECT_EQ(file.rfind("BATCH_FILE_PROCESSED \r\n", 0), 0u) << file;
        EXPECT_NE(file.find("\r\n" + keyword + " "), std::string::npos) << file;
    }
    // Indexed by disk number, so the machine may only have disks 0 and 1.
    VDriveView drives[2];
};

// The engine's start takes each ext2 label and free space from the volume.
TEST_F(LinuxRoad, TheStartReadsLabelsAndFreeSpace) {
    const partition_info_tag* old = ModelAt(1, OLD_START)->pi;
    const partition_info_tag* rev1 = ModelAt(1, REV1_START)->pi;
    EXPECT_STREQ(old->label, "old");
    EXPECT_STREQ(rev1->label, "rev1");
    auto d = testsupport::dumpe2fs(Dev(REV1_START));
    // dumpe2fs counts blocks, here of 1 KiB, and the model counts sectors of 512 bytes, hence the
    // factor of two.
    EXPECT_EQ(rev1->freeSectors, std::stoull(d["Free blocks"]) * 2);
    EXPECT_EQ(rev1->fileEstimate, std::stoull(d["Inode count"]) - std::stoull(d["Free inodes"]));
    // The swap partition is a cylinder less one track. Its first 4 KiB page, 8 sectors, holds the
    // header, which leaves 16065 - 63 - 8 = 15994.
    EXPECT_EQ(ModelAt(1, SWAP_START)->pi->freeSectors, CYL - 63 - 8);
}

TEST_F(LinuxRoad, QueuedResizesAndMove) {
    // Both trees are taken before anything is queued, to be compared with the files after the run.
    const auto old = testsupport::ext2_tree(Dev(OLD_START), tmp_.path());
    const auto rev1 = testsupport::ext2_tree(Dev(REV1_START), tmp_.path());
    UNIQUE_PARTITION_ID id{};
    VPartitionView* oldPart = ModelAt(1, OLD_START);
    // The ID is fetched while the entry still has its old values. The changed entry is then queued
    // under that ID, and the same order holds for the other two partitions.
    ASSERT_EQ(builder.GetUniqueID(oldPart, &id), 1);
    oldPart->entry.sectorCount = 6 * CYL - 63;
    ASSERT_EQ(builder.AddAdjustOp(oldPart, id), 1);
    VPartitionView* rev1Part = ModelAt(1, REV1_START);
    ASSERT_EQ(builder.GetUniqueID(rev1Part, &id), 1);
    rev1Part->entry.sectorCount = 3 * CYL - 63;
    ASSERT_EQ(builder.AddAdjustOp(rev1Part, id), 1);
    VPartitionView* swap = ModelAt(1, SWAP_START);
    ASSERT_EQ(builder.GetUniqueID(swap, &id), 1);
    // One cylinder up. The old place ends at sector 305235 and the new one starts at 305298, so
    // the two do not overlap.
    swap->entry.startSector = 19 * CYL + 63;
    ASSERT_EQ(builder.AddAdjustOp(swap, id), 1);
    Apply("ADJUST");

    EXPECT_EQ(SfdiskSize(OLD_START), 6u * CYL - 63);
    EXPECT_EQ(SfdiskSize(REV1_START), 3u * CYL - 63);
    EXPECT_EQ(SfdiskSize(19 * CYL + 63), CYL - 63u);
    for (const auto& [start, tree] : {std::pair{OLD_START, old}, std::pair{REV1_START, rev1}}) {
        auto check = testsupport::e2fsck(Dev(start));
        // e2fsck answers 0 only when it found nothing to correct.
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_TRUE(testsupport::ext2_tree(Dev(start), tmp_.path()) == tree) << start;
    }
    // Probes the image at the byte offset of the new start. Version 0 is the old style of swap
    // header, so the header must have moved along unchanged in kind.
    auto id0 = testsupport::run(
        {testsupport::sbin("blkid"), "-p", "-O", std::to_string(u64{19 * CYL + 63} * 512), Image(1).string()});
    EXPECT_NE(id0.out.find("VERSION=\"0\""), std::string::npos) << id0.out;
}

}  // namespace

// An NTFS volume moved and copied by the boot-time executor: on the
// "ntfsmove" machine, with the NTFS volume in use, the builder queues a move
// of it and, after that restart, a copy; `ntsim boot` runs the real ardboot,
// which checks the volume and carries each out. ntfs-3g's tools then find every file, at the
// new place and in the copy, as it was.
#include <string>

#include "ntfs_handover.h"

namespace {

using namespace ntfshandover;

constexpr u32 CYL = 16065;
constexpr u32 NTFS_START = 4 * CYL, NTFS_COUNT = 4 * CYL, MOVED = 12 * CYL, COPY = 4 * CYL;

TEST_F(NtfsHandover, AMoveAndACopyOfABusyNtfsVolumeRunAtBoot) {
    ASSERT_NE(kArdboot, nullptr) << "the boot-time program (target ardboot) is not built";
    Make("ntfsmove");
    SetIni("clock", "1999-06-01 12:00:00 x200");
    SetIni("busy", "D");
    const Tree before = Files(NTFS_START, NTFS_COUNT);
    ASSERT_GT(before.size(), 3u);

    // Up behind the free cylinders, then copied back into them.
    Queue(NTFS_START, [&](KXBatchMgrBuild& builder, VPartitionView* ntfs, UNIQUE_PARTITION_ID id) {
        ntfs->entry.startSector = MOVED;
        return builder.AddAdjustOp(ntfs, id);
    });
    Boot("Moving partition");
    SetIni("busy", "D");
    Queue(MOVED, [&](KXBatchMgrBuild& builder, VPartitionView* ntfs, UNIQUE_PARTITION_ID id) {
        return builder.AddCopyOp(ntfs, id, 0, COPY, COPY + NTFS_COUNT);
    });
    Boot("Copying partition");

    ExpectNtfsEntries({MOVED, COPY}, NTFS_COUNT);
    EXPECT_EQ(Files(MOVED, NTFS_COUNT), before);
    EXPECT_EQ(Files(COPY, NTFS_COUNT), before);
}

}  // namespace

// A move of a busy NTFS volume and a copy of it in one batch, run at one
// restart: up behind the free cylinders, then copied into those it left.
// The copy's identity is the volume's place after the move, as the model
// gives it, and the copy lands at the start of its free region.
TEST_F(NtfsHandover, AMoveAndACopyOfOneVolumeRunInOneBatch) {
    ASSERT_NE(kArdboot, nullptr) << "the boot-time program (target ardboot) is not built";
    Make("ntfsmove");
    SetIni("clock", "1999-06-01 12:00:00 x200");
    SetIni("busy", "D");
    const Tree before = Files(NTFS_START, NTFS_COUNT);
    QueueMany({NTFS_START}, [&](KXBatchMgrBuild& builder, const std::vector<VPartitionView*>& found) {
        VPartitionView* ntfs = found[0];
        UNIQUE_PARTITION_ID id{};
        builder.GetUniqueID(ntfs, &id);
        ntfs->entry.startSector = MOVED;
        ASSERT_EQ(builder.AddAdjustOp(ntfs, id), 1);
        builder.GetUniqueID(ntfs, &id);
        ASSERT_EQ(builder.AddCopyOp(ntfs, id, 0, COPY, COPY + NTFS_COUNT), 1);
    });
    Boot({"Moving partition", "Copying partition", "All operations completed."});
    ExpectNtfsEntries({MOVED, COPY}, NTFS_COUNT);
    EXPECT_EQ(Files(MOVED, NTFS_COUNT), before);
    EXPECT_EQ(Files(COPY, NTFS_COUNT), before);
}

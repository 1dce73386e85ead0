// Hiding, unhiding and setting active on the "mixed" machine; the stale
// boot-record copies the system disk's primaries may hold.
#include "enapi_test.h"

namespace {

using namespace enapitest;

class Hide : public PartOps {};

TEST_F(Hide, HideAndUnhideFlipTheTypeAndKeepTheFiles) {
    Put(0, G_START, "KEEP.TXT", "kept");
    partition_info_tag* g = At(0, G_START);
    ASSERT_TRUE(g->flags & OP_HIDE);
    ASSERT_EQ(enHide(g, 0), KX_OK) << Trace();
    EXPECT_EQ(Entry(0, G_START).type, 0x11u);
    EXPECT_EQ(g->driveLetter, '*');
    EXPECT_EQ(Device('G'), "") << "the system no longer knows G:";
    ASSERT_TRUE(g->flags & OP_UNHIDE);

    g->driveLetter = 'G';
    ASSERT_EQ(enHide(g, 0), KX_OK) << Trace();
    EXPECT_EQ(Entry(0, G_START).type, 0x01u);
    EXPECT_NE(Device('G'), "") << "the system knows G: again";
    EXPECT_EQ(Type(0, G_START, "KEEP.TXT"), "kept");
    EXPECT_EQ(Fsck(0, G_START, G_COUNT).status, 0);
}

// Only the quiet hide, which neither locks nor tells the system, gets past
// a volume with open files.
TEST_F(Hide, LockedVolumeIsHiddenOnlyQuietly) {
    Busy("G");
    partition_info_tag* g = At(0, G_START);
    EXPECT_EQ(enHide(g, 0), KX_ERR_CANNOT_LOCK);
    EXPECT_EQ(Entry(0, G_START).type, 0x01u);
    EXPECT_EQ(enHide(g, 0x1), KX_OK);
    EXPECT_EQ(Entry(0, G_START).type, 0x11u);
}

// A partition that may be neither hidden nor unhidden keeps its type
// (unhiding would make 0x83 into 0x03).
TEST_F(Hide, RefusedWhereTheLegalOperationsSayNo) {
    partition_info_tag* ext2 = At(0, 160713);
    ASSERT_FALSE(ext2->flags & (OP_HIDE | OP_UNHIDE));
    EXPECT_EQ(enHide(ext2, 0), KX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Entry(0, 160713).type, 0x83u);
}

// An active partition of another disk than the system disk is made
// inactive when it is hidden.
TEST_F(Hide, HiddenPartitionOfAnotherDiskIsNoLongerActive) {
    partition_info_tag* data = At(1, 63);
    ASSERT_EQ(enSetActive(data), KX_OK) << Trace();
    ASSERT_TRUE(Entry(1, 63).bootable);
    ASSERT_EQ(enHide(data, 0), KX_OK) << Trace();
    EXPECT_FALSE(Entry(1, 63).bootable);
    EXPECT_FALSE(data->flags & PI_ACTIVE);
    EXPECT_TRUE(IsPartKnownHidden(static_cast<u8>(Entry(1, 63).type)));
}

class Active : public PartOps {};

// A DOS-family partition made active boots alone: the other primaries of
// the disk are hidden.
TEST_F(Active, NewActivePartitionHidesTheOtherPrimaries) {
    ASSERT_TRUE(Entry(0, C_START).bootable);
    ASSERT_EQ(enSetActive(At(0, G_START)), KX_OK) << Trace();
    EXPECT_TRUE(Entry(0, G_START).bootable);
    EXPECT_FALSE(Entry(0, C_START).bootable);
    EXPECT_EQ(Entry(0, C_START).type, 0x14u);
    EXPECT_EQ(Entry(0, G_START).type, 0x01u);
    EXPECT_TRUE(At(0, G_START)->flags & PI_ACTIVE);
    EXPECT_FALSE(At(0, C_START)->flags & PI_ACTIVE);
    EXPECT_EQ(Fsck(0, C_START, 32067).status, 0);
}

TEST_F(Active, RefusedPartitionLeavesTheTable) {
    partition_info_tag* logical = At(0, FAT32_START);
    ASSERT_FALSE(logical->flags & OP_ACTIVE);
    auto before = Sector(0, 0);
    EXPECT_EQ(enSetActive(logical), KX_OK);
    EXPECT_EQ(Sector(0, 0), before);
}

TEST_F(Active, WriteFaultChangesNoFlag) {
    Reopen("[faults]\ndisk0.write.0 = 29");
    partition_info_tag* g = At(0, G_START);
    EXPECT_EQ(enSetActive(g), KX_ERR_WRITE_FAULT);
    EXPECT_FALSE(g->flags & PI_ACTIVE);
    EXPECT_TRUE(At(0, C_START)->flags & PI_ACTIVE);
}

}  // namespace

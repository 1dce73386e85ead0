// Copies refused or cut short, an extended partition's copy, and the serial
// a FAT32 copy gets.
#include "enapi_copypart_test.h"

namespace {

using namespace copytest;

// Nothing is written when the copy cannot go where it was asked to.
TEST_F(PartCopy, RefusalsWriteNothing) {
    AddBlankDisk(400, D2_HEADS, D2_SPT);
    const auto h0 = ImageHash(0), h1 = ImageHash(1);
    // The FAT32 logical drive is five cylinders; the gap is one.
    EXPECT_EQ(enCopyPartition(At(0, FAT32_START), FreeAt(0, FREE0_START), 0, 0, '*'), KX_ERR_COPY_NO_ROOM);
    EXPECT_NE(Trace().find("Free space is too small to copy the partition"), std::string::npos);
    // Disk 1 has an extended partition, disk 0 is the source's own.
    EXPECT_EQ(enCopyPartition(Extended(0), FreeAt(1, 48195), 0, 0, '*'), KX_ERR_COPY_SECOND_EXTENDED);
    EXPECT_EQ(enCopyPartition(Extended(0), FreeAt(0, FREE0_START), 0, 0, '*'), KX_ERR_COPY_SECOND_EXTENDED);
    EXPECT_NE(Trace().find("Attempted to create a second extended partition"), std::string::npos);
    EXPECT_EQ(ImageHash(0), h0);
    EXPECT_EQ(ImageHash(1), h1);
    EXPECT_EQ(Sector(2, 0), std::vector<std::uint8_t>(512, 0));
}

// FAT32 keeps a second boot sector that must say the same.
TEST_F(PartCopy, Fat32SerialAlsoInItsBackup) {
    const u32 backupAt = FAT32_START + kxGetLe16(Sector(0, FAT32_START).data() + 50);
    ASSERT_NE(backupAt, FAT32_START);
    u32 h = 0;
    ASSERT_EQ(kxLogOpen(At(0, FAT32_START), &h), KX_OK);
    EXPECT_EQ(AssignSerialNumber(h, 0x0BADCAFE, FS_FAT32, At(0, FAT32_START)->sectorCount), KX_OK);
    kxLogClose(h);
    EXPECT_EQ(entest::Le32(Sector(0, FAT32_START), 67), 0x0BADCAFEu);
    EXPECT_EQ(Sector(0, backupAt), Sector(0, FAT32_START));
}

// A copy cut short by a failing write goes again; the source is untouched.
TEST_F(PartCopy, FailedCopyLeavesNoEntry) {
    Reopen("[faults]\ndisk0.write." + std::to_string(FREE0_START + 100) + " = 29");
    const auto before = Table(0);
    const auto source = testsupport::read_bytes(Image(0), u64{G_START} * 512, std::size_t{G_COUNT} * 512);
    EXPECT_EQ(enCopyPartition(At(0, G_START), FreeAt(0, FREE0_START), 0, 0, '*'), KX_ERR_WRITE_FAULT) << Trace();
    EXPECT_EQ(Table(0).size(), before.size());
    EXPECT_EQ(Entry(0, FREE0_START).size, 0u);
    EXPECT_EQ(testsupport::read_bytes(Image(0), u64{G_START} * 512, std::size_t{G_COUNT} * 512), source);
    partition_info_tag* gap = FreeAt(0, FREE0_START);
    ASSERT_NE(gap, nullptr);
    EXPECT_EQ(gap->startSector, FREE0_START);
    EXPECT_EQ(gap->sectorCount, CYL);
}

// An extended partition's copy is an empty one of the same size.
TEST_F(PartCopy, ExtendedBecomesAnEmptyOne) {
    AddBlankDisk(400, D2_HEADS, D2_SPT);
    partition_info_tag* ext = Extended(0);
    ASSERT_NE(ext, nullptr);
    const u32 count = ext->sectorCount;
    ASSERT_EQ(enCopyPartition(ext, FreeAt(2, 0), 0, 0, '*'), KX_OK) << Trace();
    auto table = Table(2);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].start, D2_SPT);
    EXPECT_EQ(table[0].size, count);
    EXPECT_EQ(table[0].type, 0x05u);
    partition_info_tag* copy = Extended(2);
    ASSERT_NE(copy, nullptr);
    for (partition_info_tag* p = copy->next; p; p = p->next) EXPECT_FALSE(kxIsLogical(p) && !kxIsFree(p) && !kxIsLink(p));
}

}  // namespace

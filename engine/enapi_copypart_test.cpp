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

// An NTFS-like volume laid over G:'s sectors: sector 0 and a backup where
// the case puts valid ones.
TEST_F(PartCopy, NtfsSerialInBootSectorAndBackup) {
    const u32 last = G_COUNT - 1, middle = G_COUNT / 2;
    const struct {
        const char* name;
        bool lastValid, middleValid;
        std::vector<u32> written;  // sectors that get the serial
    } cases[] = {
        {"backup at the last sector", true, true, {0, last}},
        {"last sector without signature: the middle one", false, true, {0, middle}},
        {"no backup", false, false, {0}},
    };
    auto ntfsSector = [](bool valid) {
        std::vector<std::uint8_t> s(512, 0);
        const char oem[] = "NTFS    ";
        std::copy(oem, oem + 8, s.begin() + 3);
        for (int i = 0; i < 8; ++i) s[72 + i] = static_cast<std::uint8_t>(0xA0 + i);
        if (valid) s[510] = 0x55, s[511] = 0xAA;
        return s;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::write_bytes(Image(0), u64{G_START} * 512, ntfsSector(true));
        testsupport::write_bytes(Image(0), u64{G_START + last} * 512, ntfsSector(c.lastValid));
        testsupport::write_bytes(Image(0), u64{G_START + middle} * 512, ntfsSector(c.middleValid));
        u32 h = 0;
        ASSERT_EQ(kxLogOpen(At(0, G_START), &h), KX_OK);
        EXPECT_EQ(AssignSerialNumber(h, 0x13572468, FS_NTFS, G_COUNT), KX_OK);
        kxLogClose(h);
        for (u32 s : {0u, middle, last}) {
            const auto got = Sector(0, G_START + s);
            const bool expect = std::find(c.written.begin(), c.written.end(), s) != c.written.end();
            EXPECT_EQ(entest::Le32(got, 72), expect ? 0x13572468u : 0xA3A2A1A0u) << "sector " << s;
            EXPECT_EQ(entest::Le32(got, 76), expect ? 0u : 0xA7A6A5A4u) << "sector " << s;
        }
    }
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

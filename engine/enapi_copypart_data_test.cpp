// Copies whose data travels: FAT12, FAT16 and FAT32 on their own disk and
// onto one of another geometry.
#include "enapi_copypart_test.h"

namespace {

using namespace copytest;

struct CopyCase {
    const char* name;
    int disk;
    u32 start;      // the source
    int toDisk;
    u32 freeStart;  // the free space copied into
    u32 copyStart;
    u8 type;
    bool active;
};

// The copies the batch asks for: each file's content, a clean fsck.fat,
// a serial of its own where the volume keeps it, the boot sector's
// geometry and hidden sectors of the copy's own place. The boot-file
// fix-ups do not exist yet and answer "not supported": the copy stays.
TEST_F(PartCopy, FatCopiesAreWholeAndTheirOwn) {
    const CopyCase cases[] = {
        {"FAT12 into the gap of its disk", 0, G_START, 0, FREE0_START, FREE0_START, 0x01, false},
        {"active FAT16 onto a disk of another geometry", 1, DATA_START, 2, 0, D2_SPT, 0x04, true},
        {"FAT32 logical drive onto a disk of another geometry", 0, FAT32_START, 2, 0, D2_SPT, 0x0B, false},
        {"FAT16 logical drive into a primary gap of its disk", 1, 128583, 1, 144585, 144585, 0x04, false},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Remake("mixed");
        AddBlankDisk(400, D2_HEADS, D2_SPT);
        Fill(c.disk, c.start);
        const auto files = Files(c.disk, c.start);
        ASSERT_GE(files.size(), 3u);
        partition_info_tag* source = At(c.disk, c.start);
        if (c.active) {
            ASSERT_EQ(enSetActive(source), KX_OK) << Trace();
        }
        const u32 count = source->sectorCount;
        const auto sourceBoot = Sector(c.disk, c.start);
        const auto sourceBytes = testsupport::read_bytes(Image(c.disk), u64{c.start} * 512, std::size_t{count} * 512);

        ASSERT_EQ(enCopyPartition(source, FreeAt(c.toDisk, c.freeStart), 0, 0, '*'), KX_OK) << Trace();
        SfPart e = Entry(c.toDisk, c.copyStart);
        ASSERT_GE(e.size, count);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.bootable, c.active);
        const disk_info_tag* to = GetDi(c.toDisk);
        EXPECT_EQ((e.start + e.size) % (u32{to->heads} * to->sectorsPerTrack), 0u) << "grown to a cylinder's end";
        EXPECT_EQ(Files(c.toDisk, c.copyStart), files);
        EXPECT_EQ(Label(c.toDisk, c.copyStart), Label(c.disk, c.start));
        auto fsck = Fsck(c.toDisk, c.copyStart, static_cast<u32>(e.size));
        EXPECT_EQ(fsck.status, 0) << fsck.out;

        const auto boot = Sector(c.toDisk, c.copyStart);
        const bool fat32 = kxGetLe16(boot.data() + 22) == 0;
        const std::size_t serialAt = fat32 ? 67 : 39;
        partition_info_tag* copy = At(c.toDisk, c.copyStart);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(kxGetLe32(boot.data() + serialAt), copy->serialNumber);
        EXPECT_NE(kxGetLe32(boot.data() + serialAt), kxGetLe32(sourceBoot.data() + serialAt));
        if (fat32) {
            EXPECT_EQ(Sector(c.toDisk, c.copyStart + kxGetLe16(boot.data() + 50)), boot) << "backup boot sector";
        }
        EXPECT_EQ(kxGetLe16(boot.data() + 24), GetDi(c.toDisk)->sectorsPerTrack);
        EXPECT_EQ(kxGetLe16(boot.data() + 26), GetDi(c.toDisk)->heads);
        EXPECT_EQ(kxGetLe32(boot.data() + 28), c.copyStart);
        EXPECT_EQ(copy->driveLetter, '*');
        EXPECT_EQ(testsupport::read_bytes(Image(c.disk), u64{c.start} * 512, std::size_t{count} * 512), sourceBytes)
            << "the source changed";
    }
}

// A copy of the active partition is made active only where nothing is.
TEST_F(PartCopy, ActiveOnlyOnADiskWithoutOne) {
    AddBlankDisk(400, D2_HEADS, D2_SPT);
    partition_info_tag* source = At(1, DATA_START);
    ASSERT_EQ(enSetActive(source), KX_OK) << Trace();
    ASSERT_EQ(enCopyPartition(source, FreeAt(2, 0), 0, 0, '*'), KX_OK) << Trace();
    partition_info_tag* first = kxFindPart(GetDi(2)->firstPi, 0, 0xFFFFFFFFu, FIND_PRIMARY);
    ASSERT_NE(first, nullptr);
    const u32 second = static_cast<u32>(kxPiEnd(first));
    ASSERT_EQ(enCopyPartition(source, FreeAt(2, second), 0, 0, '*'), KX_OK) << Trace();
    auto table = Table(2);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_TRUE(table[0].bootable);
    EXPECT_FALSE(table[1].bootable);
    EXPECT_TRUE(Entry(1, DATA_START).bootable) << "the source stays active";
}

// The system links the letter the batch chose to the new volume.
TEST_F(PartCopy, TheCopyGetsItsLetter) {
    AddBlankDisk(400, D2_HEADS, D2_SPT);
    ASSERT_EQ(Device('K'), "");
    ASSERT_EQ(enCopyPartition(At(1, DATA_START), FreeAt(2, 0), 0, 0, 'K'), KX_OK) << Trace();
    EXPECT_EQ(Device('K'), "\\Device\\Harddisk2\\Partition1");
    EXPECT_EQ(At(2, D2_SPT)->driveLetter, 'K');
}

// Past cylinder 1024 a primary copy is addressed by LBA.
TEST_F(PartCopy, PastCylinder1024TheTypeIsLba) {
    AddBlankDisk(1100, 255, 63);
    const u32 offset = 1030 * CYL;
    partition_info_tag* source = At(0, FAT32_START);
    const u32 count = source->sectorCount;
    ASSERT_EQ(source->type, 0x0B);
    ASSERT_EQ(kxCopyPartition(source, FreeAt(2, 0), offset, COPY_KEEP_SIZE, '*'), KX_OK) << Trace();
    SfPart e = Entry(2, offset);
    EXPECT_EQ(e.size, count);
    EXPECT_EQ(e.type, 0x0Cu);
    // Kept at its size, the copy shows what the copy itself wrote: the
    // serial in both boot sectors, the label where it was.
    auto fsck = Fsck(2, offset, count);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_EQ(Label(2, offset), Label(0, FAT32_START));
}

// Into an extended partition the copy becomes a logical drive one track
// behind its own boot record.
TEST_F(PartCopy, IntoAnExtendedPartition) {
    AddBlankDisk(400, D2_HEADS, D2_SPT);
    ASSERT_EQ(enCreate(FreeAt(2, 0), FS_EXTENDED, nullptr, 100 * D2_CYL, 0, 0, '*'), KX_OK) << Trace();
    partition_info_tag* ext = Extended(2);
    ASSERT_NE(ext, nullptr);
    const u32 recordAt = ext->startSector;
    ASSERT_EQ(recordAt % D2_CYL, 0u);
    Fill(0, G_START);
    const auto files = Files(0, G_START);
    ASSERT_EQ(enCopyPartition(At(0, G_START), FreeAt(2, recordAt + D2_SPT), 0, 0, '*'), KX_OK) << Trace();
    const u32 start = recordAt + D2_SPT;
    SfPart e = Entry(2, start);
    ASSERT_GE(e.size, G_COUNT);
    EXPECT_EQ((e.start + e.size) % D2_CYL, 0u);
    EXPECT_EQ(e.type, 0x01u);
    EXPECT_TRUE(kxIsLogical(At(2, start)));
    EXPECT_EQ(Files(2, start), files);
    auto fsck = Fsck(2, start, static_cast<u32>(e.size));
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// Without the extended boot signature the bytes after it are boot code:
// the copy's sector 0 is the source's but for its own hidden sectors.
TEST_F(PartCopy, OldStyleBootSectorKeepsItsCode) {
    auto boot = Sector(0, G_START);
    boot[38] = 0x90;
    testsupport::write_bytes(Image(0), u64{G_START} * 512, boot);
    ASSERT_EQ(enCopyPartition(At(0, G_START), FreeAt(0, FREE0_START), 0, 0, '*'), KX_OK) << Trace();
    auto copy = Sector(0, FREE0_START);
    EXPECT_EQ(entest::Le32(copy, 28), FREE0_START);
    std::fill(copy.begin() + 28, copy.begin() + 32, 0);
    std::fill(boot.begin() + 28, boot.begin() + 32, 0);
    EXPECT_EQ(copy, boot);
}

}  // namespace

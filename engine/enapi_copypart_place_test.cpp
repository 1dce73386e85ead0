// Where a copy's entry goes, on hand-made records of a 255-head, 63-sector
// disk larger than 1024 cylinders.
#include <gtest/gtest.h>

#include "enapi_copypart.h"

namespace {

// The target disk's geometry: a cylinder is 255 * 63 = 16065 sectors, and the row tables below
// give positions and sizes as multiples of it.
constexpr u32 SPT = 63;
constexpr u32 CYL = 255 * SPT;
constexpr u32 BELOW_1024 = 1024 * CYL;
constexpr u32 EXT_START = 1000 * CYL;  // extended partition: cylinders 1000 to 1099

// Holds the target disk and one extended partition as plain records, so placement runs without a
// disk image. The extended partition stays unlinked until WithExtended; before that PlaceCopy
// treats free space anywhere as primary.
class CopyPlace : public testing::Test {
protected:
    void SetUp() override {
        di_.heads = 255;
        di_.sectorsPerTrack = SPT;
        di_.sectorsBelow1024 = BELOW_1024;
        di_.totalSectors = 1200 * CYL;
        ext_.disk = &di_;
        ext_.startSector = EXT_START;
        ext_.sectorCount = 100 * CYL;
        ext_.fsKind = FS_EXTENDED;
        ext_.type = 0x05;
    }
    partition_info_tag Free(u32 start, u32 count) {
        partition_info_tag f{};
        f.disk = &di_;
        f.startSector = start;
        f.sectorCount = count;
        f.fsKind = FS_FREE;
        return f;
    }
    // The source sits on other_, whose heads and sectors per track are zero. PlaceCopy has to take
    // its geometry from the free space's disk: a cylinder of zero sectors would end in
    // KX_ERR_BAD_ARGUMENT.
    partition_info_tag Source(u8 type, u8 kind, u32 count) {
        partition_info_tag s{};
        s.disk = &other_;
        s.type = type;
        s.fsKind = kind;
        s.sectorCount = count;
        return s;
    }
    void WithExtended() { di_.extendedPi = &ext_; }

    disk_info_tag di_{};
    disk_info_tag other_{};
    partition_info_tag ext_{};
};

TEST_F(CopyPlace, StartSizeAndType) {
    struct Case {
        const char* name;
        u32 freeStart, freeCount, offset;
        u8 type;
        u32 count;
        u32 start, size;
        u8 newType;
    };
    // With free space at 0 and offset 10, the start is first lifted to 63 and then rounded up to
    // 16065; with offset 0 it stays at 63. Inside the extended partition, a start on a cylinder
    // boundary or a nonzero offset adds 63 sectors, so a source of 16065 becomes 16128.
    const Case cases[] = {
        {"blank disk: past the first track", 0, 10 * CYL, 0, 0x06, 2 * CYL - SPT, SPT, 2 * CYL - SPT, 0x06},
        {"offset inside the first track: next cylinder", 0, 10 * CYL, 10, 0x06, CYL, CYL, CYL, 0x06},
        {"primary on a cylinder boundary", 2 * CYL, 3 * CYL, 0, 0x01, CYL, 2 * CYL, CYL, 0x01},
        {"offset rounds up to a cylinder", 2 * CYL, 3 * CYL, 5, 0x01, CYL, 3 * CYL, CYL, 0x01},
        {"logical on a cylinder boundary: a track for its record", EXT_START + CYL, 5 * CYL, 0, 0x06, CYL,
         EXT_START + CYL, CYL + SPT, 0x06},
        {"logical behind an empty record keeps its place", EXT_START + SPT, 5 * CYL - SPT, 0, 0x06, CYL - SPT,
         EXT_START + SPT, CYL - SPT, 0x06},
        {"logical with an offset: cylinder and record track", EXT_START + SPT, 5 * CYL - SPT, 7, 0x06, CYL,
         EXT_START + CYL, CYL + SPT, 0x06},
        {"past cylinder 1024: LBA type", 1020 * CYL, 100 * CYL, 0, 0x06, 5 * CYL, 1020 * CYL, 5 * CYL, 0x0E},
        {"ending on cylinder 1024 exactly keeps CHS", 1020 * CYL, 100 * CYL, 0, 0x06, 4 * CYL, 1020 * CYL, 4 * CYL,
         0x06},
        {"free space that fits exactly", 2 * CYL, CYL, 0, 0x0B, CYL, 2 * CYL, CYL, 0x0B},
    };
    WithExtended();
    // The extended partition sits past cylinder 1024 in the LBA case; the
    // logical cases lie inside it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rows at cylinder 1020 would otherwise lie within the extended partition's cylinders
        // 1000 to 1099 and be placed as logical drives, with a track added and the type unchanged.
        // Moving it to 1100 makes them primary; the disk holds a pointer to ext_, so the move
        // takes effect at once.
        const bool lbaCase = c.freeStart == 1020 * CYL;
        ext_.startSector = lbaCase ? 1100 * CYL : EXT_START;
        partition_info_tag f = Free(c.freeStart, c.freeCount);
        partition_info_tag s = Source(c.type, FS_FAT, c.count);
        COPY_PLACE p{};
        ASSERT_EQ(PlaceCopy(&s, &f, c.offset, &p), KX_OK);
        EXPECT_EQ(p.start, c.start);
        EXPECT_EQ(p.size, c.size);
        EXPECT_EQ(p.type, c.newType);
    }
}

// The copy ends a track past cylinder 1025, where a primary 0x06 would turn into 0x0E.
TEST_F(CopyPlace, LogicalPastCylinder1024KeepsItsType) {
    ext_.startSector = 1010 * CYL;
    WithExtended();
    partition_info_tag f = Free(1020 * CYL, 50 * CYL);
    partition_info_tag s = Source(0x06, FS_FAT, 5 * CYL);
    COPY_PLACE p{};
    ASSERT_EQ(PlaceCopy(&s, &f, 0, &p), KX_OK);
    EXPECT_EQ(p.type, 0x06);
}

TEST_F(CopyPlace, LbaTypes) {
    const std::pair<u8, u8> map[] = {{0x05, 0x0F}, {0x06, 0x0E}, {0x0B, 0x0C}, {0x14, 0x1E},
                                     {0x16, 0x1E}, {0x1B, 0x1C}, {0x01, 0x01}, {0x83, 0x83}};
    // The cast to int makes a failure print the type as a number, not as a character.
    for (auto [chs, lba] : map) EXPECT_EQ(CopyLbaType(chs), lba) << int{chs};
}

// The logical row needs 16065 + 63 = 16128 sectors and gets 16127.
TEST_F(CopyPlace, FreeSpaceOneSectorShort) {
    const struct {
        const char* name;
        u32 freeStart, freeCount;
        bool logical;
    } cases[] = {
        {"primary", 2 * CYL, CYL - 1, false},
        {"logical without room for its record", EXT_START + CYL, CYL + SPT - 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        di_.extendedPi = c.logical ? &ext_ : nullptr;
        partition_info_tag f = Free(c.freeStart, c.freeCount);
        partition_info_tag s = Source(0x06, FS_FAT, CYL);
        COPY_PLACE p{};
        EXPECT_EQ(PlaceCopy(&s, &f, 0, &p), KX_ERR_COPY_NO_ROOM);
    }
}

// From sector 63 the 126 sectors grow to 16002, ending at 16065; from cylinder 3 they grow to a
// full 16065.
TEST_F(CopyPlace, BootManagerTakesWholeCylinders) {
    partition_info_tag s = Source(0x0A, FS_BOOTMGR, 2 * SPT);
    COPY_PLACE p{};
    partition_info_tag first = Free(0, 10 * CYL);
    ASSERT_EQ(PlaceCopy(&s, &first, 0, &p), KX_OK);
    EXPECT_EQ(p.start + p.size, CYL) << "ends where the first cylinder does";
    partition_info_tag later = Free(3 * CYL, 10 * CYL);
    ASSERT_EQ(PlaceCopy(&s, &later, 0, &p), KX_OK);
    EXPECT_EQ(p.size, CYL);
    // Rounded up it no longer fits.
    partition_info_tag tight = Free(3 * CYL, CYL - 1);
    EXPECT_EQ(PlaceCopy(&s, &tight, 0, &p), KX_ERR_COPY_NO_ROOM);
}

TEST_F(CopyPlace, SecondExtendedRefused) {
    partition_info_tag s = Source(0x05, FS_EXTENDED, 10 * CYL);
    partition_info_tag f = Free(2 * CYL, 20 * CYL);
    EXPECT_EQ(CopyExtendedAllowed(&s, &f), KX_OK) << "a disk without one";
    WithExtended();
    EXPECT_EQ(CopyExtendedAllowed(&s, &f), KX_ERR_COPY_SECOND_EXTENDED);
    // With no extended partition linked, the refusal can come only from source and free space
    // sharing a disk.
    di_.extendedPi = nullptr;
    s.disk = &di_;
    EXPECT_EQ(CopyExtendedAllowed(&s, &f), KX_ERR_COPY_SECOND_EXTENDED) << "its own disk";
    partition_info_tag fat = Source(0x06, FS_FAT, CYL);
    WithExtended();
    EXPECT_EQ(CopyExtendedAllowed(&fat, &f), KX_OK);
}

// A copy at EXT_START + 63 has 16002 sectors to the next boundary. A count of 16065 passes it, so
// the target is 16002 + 16065 = 32067.
TEST_F(CopyPlace, TargetSizeEndsOnACylinder) {
    const struct {
        u32 start, count, target;
    } cases[] = {
        {SPT, 2 * CYL - SPT, 2 * CYL - SPT},       // already ends on a cylinder
        {2 * CYL, 2 * CYL - SPT, 2 * CYL},         // a track short
        {EXT_START + SPT, CYL - SPT, CYL - SPT},   // logical ending on a cylinder
        {EXT_START + SPT, CYL, 2 * CYL - SPT},     // logical running into the next one
        {2 * CYL, 1, CYL},
    };
    for (const auto& c : cases) {
        partition_info_tag copy = Free(c.start, c.count);
        EXPECT_EQ(CopyTargetSize(&copy), c.target) << c.start << "+" << c.count;
    }
}

}  // namespace

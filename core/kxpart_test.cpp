// Partition records and free-space derivation over a disk record built in
// memory: only types that need no boot-sector probe, so no device is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kxpart.h"
#include "core/kxpartedit.h"

namespace {

// With these numbers a cylinder is 1008 sectors and the disk in di holds 64 of them, 64512
// sectors. The expected values are built from C and S, so a start such as 3 * C + S reads as one
// track into cylinder 3.
constexpr u32 H = 16, S = 63, C = H * S, CYLS = 64;

struct Rec {
    u32 start;
    u32 count;
    u8 kind;
    bool logical;
    bool operator==(const Rec&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rec& r) {
    return os << "{" << r.start << "," << r.count << ",kind " << int{r.kind} << (r.logical ? ",log" : "") << "}";
}

class PartChain : public ::testing::Test {
protected:
    disk_info_tag di{};

    void SetUp() override {
        di.heads = H;
        di.sectorsPerTrack = S;
        di.cylinders = CYLS;
        di.totalSectors = CYLS * C;
        di.knownEnd = di.totalSectors;
        // This limit is 1032192, far beyond the 64512 sectors of the disk, so only a record placed
        // past the disk's own end can cross it.
        di.sectorsBelow1024 = 1024 * C;
    }
    void TearDown() override {
        // Records made through CreatePi hang in di's chain and are freed here together, so a test
        // need not free what add() returned.
        kxDeletePiChain(di.firstPi);
        di.firstPi = nullptr;
    }

    partition_info_tag* add(u8 type, u32 start, u32 count, u32 tableSector = 0, u8 index = 0) {
        partition_info_tag* pi = nullptr;
        // EXPECT is used because ASSERT can only stand in a function that returns void. After a
        // failure the test goes on with whatever CreatePi left in pi, at worst null.
        EXPECT_EQ(CreatePi(&di, 0, nullptr, 0, start, count, type, tableSector, index, &pi), KX_OK);
        return pi;
    }

    std::vector<Rec> chain() const {
        std::vector<Rec> out;
        // Records are taken in link order, so comparing the result with a list checks the sorting
        // of the chain as well as its contents.
        for (partition_info_tag* p = di.firstPi; p; p = p->next)
            out.push_back({p->startSector, p->sectorCount, p->fsKind, kxIsLogical(p)});
        return out;
    }
};

// The records go in as logical, link, extended, logical, all starting at sector 2016, and must
// come out as extended, link, logical, logical. Equal starts are therefore ordered by what the
// record is, and only then by arrival.
TEST_F(PartChain, EqualStartsPutTheExtendedPartitionFirstThenLinks) {
    add(0x4D, 2 * C, C, 2 * C, 0);                   // logical data at the same start
    // A type 0x05 record becomes the extended partition when its table sector is 0 and a link
    // otherwise. The first link is named by no other table, so it passes PI_NO_TABLE_SECTOR, which
    // is enough to make it a link.
    add(0x05, 2 * C, S, PI_NO_TABLE_SECTOR, 255);    // link of the first EBR
    partition_info_tag* ext = add(0x05, 2 * C, 10 * C);  // the MBR's extended partition
    add(0x4D, 2 * C, C, 2 * C, 1);                   // another record of that start, arriving last
    EXPECT_EQ(chain(), (std::vector<Rec>{{2 * C, 10 * C, FS_EXTENDED, false},
                                         {2 * C, S, FS_EPBR, true},
                                         {2 * C, C, 77, true},
                                         {2 * C, C, 77, true}}));
    // The link has the same type and came earlier, yet it must not be taken for the extended
    // partition.
    EXPECT_EQ(di.extendedPi, ext);
    // The record that arrived last comes last among equals.
    EXPECT_EQ(di.firstPi->next->next->next->tableIndex, 1);
}

TEST_F(PartChain, KindsOfTypesThatNeedNoProbe) {
    struct Case {
        u8 type;
        u32 tableSector;
        u8 kind;
    };
    // 0x4D is 77 in decimal: a type without a kind of its own keeps its number as the kind. The
    // two 0x0F cases differ only in the table sector, which decides between extended partition and
    // link.
    for (Case c : {Case{0x4D, 0, 77}, Case{0x0D, 0, FS_UNKNOWN}, Case{0x02, 0, FS_XENIX}, Case{0xFF, 0, FS_XENIX},
                   Case{0x0A, 0, FS_BOOTMGR}, Case{0x3C, 0, FS_RECOVERABLE}, Case{0x65, 0, FS_NETWARE},
                   Case{0x0F, 0, FS_EXTENDED}, Case{0x0F, 5 * C, FS_EPBR}}) {
        partition_info_tag* pi = add(c.type, 40 * C, C, c.tableSector);
        EXPECT_EQ(pi->fsKind, c.kind) << "type " << std::hex << int{c.type};
        partition_info_tag* p = pi;
        // Each case frees its record, so the next one starts with an empty chain. The address goes
        // through a copy because kxFreePi takes a pointer to the pointer and may change it.
        kxFreePi(&p);
        // After a 0x0F case this must not carry the address of the freed record into the next
        // case.
        di.extendedPi = nullptr;
    }
}

TEST_F(PartChain, RecordFieldsFromCreatePi) {
    partition_info_tag* pi = add(0x4D, 1023 * C + 5, 2 * C);
    // The start lies 5 sectors into cylinder 1023, which leaves 1003 sectors to the next boundary.
    EXPECT_EQ(pi->toNextCylinder, C - 5);
    EXPECT_EQ(pi->cylinderSize, C);
    EXPECT_EQ(pi->driveLetter, '*');
    EXPECT_EQ(pi->usedSectors, 2 * C);
    // A new record has only its own size as room. kxAddFree later sets the room from the position
    // of the next record.
    EXPECT_EQ(pi->room, 2 * C);
    EXPECT_EQ(pi->fileEstimate, 1u);
    EXPECT_TRUE(pi->flags & PI_VALID);
    // The record ends at 1031189 + 2016 = 1033205, above the limit of 1032192, although it starts
    // below it. The end decides, not the start.
    EXPECT_TRUE(pi->flags & PI_BEYOND_1024) << "ends past cylinder 1024";
    partition_info_tag* below = add(0x4D, 2 * C, C);
    EXPECT_FALSE(below->flags & PI_BEYOND_1024);
}

TEST_F(PartChain, BootManagerNameIsCutToEightAndLosesTrailingBlanks) {
    partition_info_tag* pi = nullptr;
    // The literal holds OS2, two blanks and three zero bytes, which makes eight characters, so XYZ
    // falls outside the cut. The blanks before the first zero byte must go too, leaving three
    // letters.
    ASSERT_EQ(CreatePi(&di, 0x81, "OS2  \0\0\0XYZ", 0, 3 * C, C, 0x4D, 2 * C, 0, &pi), KX_OK);
    EXPECT_STREQ(pi->bootManagerName, "OS2");
    EXPECT_EQ(pi->bootManagerFlag, 0x81);
    partition_info_tag* full = nullptr;
    // Here the first eight characters contain no zero byte, so the stored name must get its own
    // terminator for the string comparison to hold.
    ASSERT_EQ(CreatePi(&di, 0, "ABCDEFGHIJ", 0, 4 * C, C, 0x4D, 2 * C, 0, &full), KX_OK);
    EXPECT_STREQ(full->bootManagerName, "ABCDEFGH");
}

// Free-space derivation: each case lays out records (types without probes)
// and expects the chain kxAddFree leaves.
struct FreeCase {
    std::string name;
    std::vector<Rec> records;  // kind field: 0 primary 0x4D, 5 extended, 6 link, 1 logical 0x4D
    std::vector<Rec> expected;
    u32 extendedFree;
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const FreeCase& c, std::ostream* os) { *os << c.name; }

class FreeSpace : public PartChain, public ::testing::WithParamInterface<FreeCase> {};

TEST_P(FreeSpace, Chain) {
    const FreeCase& c = GetParam();
    // Holds the start of the latest link, which becomes the table sector of the logicals after it.
    // A case must therefore list a link before its logical.
    u32 ebr = 0;
    for (const Rec& r : c.records) {
        if (r.kind == FS_EXTENDED) add(0x05, r.start, r.count);
        else if (r.kind == FS_EPBR) add(0x05, r.start, r.count, ebr = r.start, 1);
        else if (r.logical) add(0x4D, r.start, r.count, ebr ? ebr : r.start - S, 0);
        else add(0x4D, r.start, r.count);
    }
    ASSERT_EQ(kxAddFree(&di), KX_OK);
    EXPECT_EQ(chain(), c.expected);
    EXPECT_TRUE(di.flags & DI_FREE_BUILT);
    // Cases without an extended partition give 0 for extendedFree, and that value is not looked
    // at.
    if (di.extendedPi) {
        EXPECT_EQ(di.extendedPi->freeSectors, c.extendedFree);
        // Used and free sectors must add up to the whole extended partition: with 10 cylinders and
        // 7 free, 3 are used.
        EXPECT_EQ(di.extendedPi->usedSectors, di.extendedPi->sectorCount - c.extendedFree);
    }
    // Removing free space must take out both the primary and the logical free records and clear
    // the flag, so that the chain counts as not built again.
    vRemoveFree(&di);
    for (partition_info_tag* p = di.firstPi; p; p = p->next) EXPECT_NE(p->fsKind, FS_FREE);
    EXPECT_FALSE(di.flags & DI_FREE_BUILT);
}

const u32 END = CYLS * C;

// Gaps between primaries shrink to whole cylinders: a gap from 1008 to 5140 gives a free record
// from 1008 to 5040, and one of 1007 sectors gives none. The gap at the front starts at sector 63
// instead. In an extended partition a gap from 3026, two sectors past cylinder 3, starts one track
// past that boundary at 3087, while one from 3224 moves up to cylinder 4 at 4032. A record past
// the disk end does not stretch the free space beyond the end.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FreeSpace,
    ::testing::Values(
        FreeCase{"EmptyDisk", {}, {{S, END - S, FS_FREE, false}}, 0},
        FreeCase{"GapBelowOneCylinderGivesNothing",
                 {{S, C - S, 77, false}, {C + C - 1, 3 * C + 1, 77, false}},
                 {{S, C - S, 77, false}, {2 * C - 1, 3 * C + 1, 77, false}, {5 * C, END - 5 * C, FS_FREE, false}},
                 0},
        FreeCase{"GapTrimmedToCylinders",
                 {{S, C - S, 77, false}, {5 * C + 100, C, 77, false}},
                 {{S, C - S, 77, false},
                  {C, 5 * C - C, FS_FREE, false},
                  {5 * C + 100, C, 77, false},
                  {7 * C, END - 7 * C, FS_FREE, false}},
                 0},
        FreeCase{"LeadingGapIsNotRounded",
                 {{3 * C, 2 * C, 77, false}},
                 {{S, 3 * C - S, FS_FREE, false}, {3 * C, 2 * C, 77, false}, {5 * C, END - 5 * C, FS_FREE, false}},
                 0},
        FreeCase{"EmptyExtendedIsOneLogicalFreeRecord",
                 {{S, C - S, 77, false}, {C, 10 * C, FS_EXTENDED, false}},
                 {{S, C - S, 77, false},
                  {C, 10 * C, FS_EXTENDED, false},
                  {C, 10 * C, FS_FREE, true},
                  {11 * C, END - 11 * C, FS_FREE, false}},
                 10 * C},
        FreeCase{"LogicalGapTwoSectorsPastABoundaryStartsOneTrackPast",
                 {{S, C - S, 77, false},
                  {C, 10 * C, FS_EXTENDED, false},
                  {C, 2 * C + 2, FS_EPBR, true},
                  {C + S, 2 * C + 2 - S, 77, true}},
                 {{S, C - S, 77, false},
                  {C, 10 * C, FS_EXTENDED, false},
                  {C, 2 * C + 2, FS_EPBR, true},
                  {C + S, 2 * C + 2 - S, 77, true},
                  {3 * C + S, 11 * C - (3 * C + S), FS_FREE, true},
                  {11 * C, END - 11 * C, FS_FREE, false}},
                 11 * C - (3 * C + S)},
        FreeCase{"LogicalGapFarPastABoundaryRoundsUp",
                 {{S, C - S, 77, false},
                  {C, 10 * C, FS_EXTENDED, false},
                  {C, 2 * C + 200, FS_EPBR, true},
                  {C + S, 2 * C + 200 - S, 77, true}},
                 {{S, C - S, 77, false},
                  {C, 10 * C, FS_EXTENDED, false},
                  {C, 2 * C + 200, FS_EPBR, true},
                  {C + S, 2 * C + 200 - S, 77, true},
                  {4 * C, 7 * C, FS_FREE, true},
                  {11 * C, END - 11 * C, FS_FREE, false}},
                 7 * C},
        FreeCase{"RecordPastTheDiskEnd",
                 {{END + 10, 100, 77, false}},
                 {{S, END - S, FS_FREE, false}, {END + 10, 100, 77, false}},
                 0}),
    [](const auto& tc) { return tc.param.name; });

TEST_F(PartChain, RoomsReachTheNextRecordAndTheExtendedSkipsItsLogicals) {
    partition_info_tag* p1 = add(0x4D, S, C - S);
    partition_info_tag* ext = add(0x05, C, 4 * C);
    partition_info_tag* link = add(0x05, C, 2 * C, PI_NO_TABLE_SECTOR, 255);
    partition_info_tag* log = add(0x4D, C + S, 2 * C - S, C, 0);
    partition_info_tag* p2 = add(0x4D, 6 * C, 2 * C);
    partition_info_tag* overlapped = add(0x4D, 7 * C, C);
    ASSERT_EQ(kxAddFree(&di), KX_OK);
    EXPECT_EQ(p1->room, C - S);
    // The extended partition runs from cylinder 1 and the next primary starts at cylinder 6. Its
    // link and logical lie in between but do not limit it.
    EXPECT_EQ(ext->room, 5 * C) << "to the next primary, not the first logical";
    // The link starts at 1008 and its logical at 1071, so only the track between them is left as
    // room.
    EXPECT_EQ(link->room, S);
    // The distance from 1071 to the primary at 6048 is 4977 sectors. A free record in between
    // would have cut it short had it been there already.
    EXPECT_EQ(log->room, 5 * C - S) << "rooms are set before the free records exist";
    // Room can be smaller than the record: this one has 2016 sectors, but the next record starts
    // 1008 after it.
    EXPECT_EQ(p2->room, C);
    // The last record has no successor, so its room reaches to the end of the disk.
    EXPECT_EQ(overlapped->room, END - 7 * C);
}

TEST_F(PartChain, TablesBadDiskGetsNoFreeSpace) {
    di.flags |= DI_TABLES_BAD;
    // The call succeeds without adding anything, whereas a good empty disk gets one free record.
    EXPECT_EQ(kxAddFree(&di), KX_OK);
    EXPECT_EQ(di.firstPi, nullptr);
}

TEST_F(PartChain, FindPartByKindAndOverlap) {
    add(0x4D, S, C - S);                          // primary
    add(0x05, C, 10 * C);                         // extended
    add(0x05, C, 2 * C, PI_NO_TABLE_SECTOR, 255);  // link
    add(0x4D, C + S, 2 * C - S, C, 0);            // logical
    ASSERT_EQ(kxAddFree(&di), KX_OK);
    struct Case {
        u32 lo, hi, mask;
        int expectStart;  // -1 none
        u8 kind;
    };
    // Both ends of the range are inclusive, so a single sector is written as lo equal to hi.
    // Sector 1108 lies in the extended partition, the link and the logical at once, and the mask
    // picks which one is returned. With FIND_ANY_POSITION the range is ignored, so even 10 to 5
    // finds the first free record, the logical one at 3024.
    for (Case c : {Case{100, 200, FIND_PRIMARY, 63, 77},
                   Case{C + 100, C + 100, FIND_LOGICAL, int(C + S), 77},
                   Case{C + 100, C + 100, FIND_EPBR, int(C), FS_EPBR},
                   Case{C + 100, C + 100, FIND_PRIMARY, -1, 0},
                   Case{5 * C, 6 * C, FIND_FREE, int(3 * C), FS_FREE},
                   Case{C - 1, C - 1, FIND_PRIMARY, 63, 77},  // last sector of the primary
                   Case{C, C, FIND_PRIMARY, -1, 0},           // one past its end
                   Case{10, 5, FIND_PRIMARY, -1, 0},          // lo > hi
                   Case{10, 5, FIND_FREE | FIND_ANY_POSITION, int(3 * C), FS_FREE}}) {
        partition_info_tag* p = kxFindPart(di.firstPi, c.lo, c.hi, c.mask);
        if (c.expectStart < 0) {
            EXPECT_EQ(p, nullptr) << c.lo << " " << c.mask;
        } else {
            ASSERT_NE(p, nullptr) << c.lo << " " << c.mask;
            EXPECT_EQ(p->startSector, u32(c.expectStart));
            EXPECT_EQ(p->fsKind, c.kind);
        }
    }
}

TEST_F(PartChain, NavigationAroundTheExtendedBootRecords) {
    partition_info_tag* ext = add(0x05, C, 10 * C);
    partition_info_tag* link1 = add(0x05, C, 2 * C, PI_NO_TABLE_SECTOR, 255);
    partition_info_tag* log1 = add(0x4D, C + S, 2 * C - S, C, 0);
    // The table sector of a link is the start of the link before it, and that of a logical is the
    // start of its own link. Here link2 is named by the table at C, and no logical names 3 * C.
    partition_info_tag* link2 = add(0x05, 3 * C, C, C, 1);  // its logical slot is empty
    partition_info_tag* link3 = add(0x05, 5 * C, 2 * C, 3 * C, 1);
    partition_info_tag* log3 = add(0x4D, 5 * C + S, 2 * C - S, 5 * C, 0);
    partition_info_tag* primary = add(0x4D, 20 * C, C);
    EXPECT_EQ(EpbrLogDrive(link1), log1);
    EXPECT_EQ(EpbrLogDrive(link2), nullptr);
    // True only for a link without a logical; link1 has one and log1 is no link.
    EXPECT_TRUE(EpbrForFree(link2));
    EXPECT_FALSE(EpbrForFree(link1));
    EXPECT_FALSE(EpbrForFree(log1));
    EXPECT_EQ(piPrevEpbr(log3), link3);
    EXPECT_EQ(piPrevEpbr(log1), link1);
    EXPECT_EQ(piNextEpbr(log1), link2);
    EXPECT_EQ(piNextEpbr(log3), nullptr);
    EXPECT_EQ(NextPrimary(ext), primary);
    // The last logical ends at 7 * C and the extended partition starts at C, so 6 cylinders from
    // its start are in use, with the empty link counted in.
    EXPECT_EQ(ulUsedAtStart(ext), 7 * C - C);
}

TEST_F(PartChain, ClonesAndFreeing) {
    partition_info_tag* pi = add(0x4D, 2 * C, C);
    partition_info_tag* clone = nullptr;
    ASSERT_EQ(kxClonePi(pi, &clone), KX_OK);
    EXPECT_TRUE(clone->flags & PI_CLONE);
    EXPECT_EQ(clone->next, nullptr);
    partition_info_tag* notClone = pi;
    // A chain record is refused and the caller's pointer stays, while freeing a real clone sets
    // the pointer to null.
    EXPECT_EQ(kxFreeClone(&notClone), KX_ERR_NOT_A_CLONE);
    EXPECT_EQ(notClone, pi) << "nothing freed";
    EXPECT_EQ(kxFreeClone(&clone), KX_OK);
    EXPECT_EQ(clone, nullptr);

    partition_info_tag* stray = nullptr;
    ASSERT_EQ(kxClonePi(pi, &stray), KX_OK);
    stray->flags &= ~PI_CLONE;  // looks like a chain record but is in no chain
    EXPECT_EQ(kxFreePi(&stray), KX_ERR_NOT_IN_CHAIN);
    // The pointer is cleared even though an error comes back, unlike the refusal of kxFreeClone
    // above.
    EXPECT_EQ(stray, nullptr);

    EXPECT_EQ(kxFreePi(&pi), KX_OK);
    EXPECT_EQ(di.firstPi, nullptr);
}

TEST(PartNames, PtNameAndSect2mb) {
    disk_info_tag di{};
    partition_info_tag pi{};
    pi.disk = &di;
    struct Case {
        u8 type, kind;
        u32 flags;
        const char* name;
    };
    // The name depends on type and kind together: 0x07 is NTFS or HPFS by kind, and 0x17 adds the
    // hidden prefix. A type without a name gives an empty string unless flag 1 asks for its number
    // in hex.
    for (Case c : {Case{0x4D, 77, 1, "Type 4D"}, Case{0x4D, 77, 0, ""}, Case{0x07, FS_NTFS, 0, "NTFS"},
                   Case{0x17, FS_NTFS, 0, "Hidden NTFS"}, Case{0x07, FS_HPFS, 0, "HPFS"}, Case{0x00, FS_FREE, 0, "Free Space"},
                   Case{0x05, FS_EPBR, 0, "EPBR"}, Case{0x05, FS_EXTENDED, 0, "Extended"},
                   Case{0x83, FS_EXT2, 0, "Linux Ext2"}, Case{0x83, FS_LINUX_OTHER, 0, "Linux Ext2"},
                   Case{0x82, FS_UNKNOWN, 0, "Linux Swap"}, Case{0x06, FS_FAT, 0, "FAT16B"},
                   Case{0x06, FS_UNFORMATTED, 0, "FAT16B"}, Case{0x3C, FS_RECOVERABLE, 0, "KxRP"},
                   Case{0xDE, FS_FAT, 0, "Dell"}}) {
        pi.type = c.type;
        pi.fsKind = c.kind;
        EXPECT_STREQ(PtName(&pi, c.flags), c.name) << std::hex << int{c.type};
    }
    struct MbCase {
        u32 sectors;
        const char* text;
    };
    // The count is divided by 2048 and rounded to one decimal: 1000 gives 0.488, shown as 0.5.
    // 429496729 is the largest count whose tenfold fits in 32 bits, so the two after it would
    // expose an overflow in such a step.
    for (MbCase c : {MbCase{0, "0.0"}, MbCase{1000, "0.5"}, MbCase{2097152, "1024.0"}, MbCase{429496729, "209715.2"},
                     MbCase{500000000, "244140.6"}, MbCase{0xFFFFFFFFu, "2097152.0"}})
        EXPECT_STREQ(sect2mb(c.sectors), c.text) << c.sectors;
}

TEST(PartEdit, RoundSize) {
    struct Case {
        u32 base, unit, value, mode, expected;
    };
    // Results lie on base plus a multiple of unit. From base 63, 1072 is just past 1071 and goes
    // up to 2079, while 10 lies below the base and gives 63. A tie such as 504 of 1008 rounds up,
    // and unit 0 returns the value unchanged.
    for (Case c : {Case{0, 1008, 0, ROUND_UP, 0}, Case{0, 1008, 1, ROUND_UP, 1008}, Case{0, 1008, 1007, ROUND_DOWN, 0},
                   Case{0, 1008, 503, ROUND_NEAREST, 0}, Case{0, 1008, 504, ROUND_NEAREST, 1008},
                   Case{63, 1008, 10, ROUND_DOWN, 63}, Case{63, 1008, 1071, ROUND_UP, 1071},
                   Case{63, 1008, 1072, ROUND_UP, 2079}, Case{0, 0, 77, ROUND_UP, 77}})
        EXPECT_EQ(kxRoundSize(c.base, c.unit, c.value, c.mode), c.expected)
            << c.base << " " << c.unit << " " << c.value << " " << c.mode;
}

}  // namespace

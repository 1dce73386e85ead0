// The operations each record allows, over small layouts on disk 1 (disk 0
// is the system disk with C:).
#include <functional>
#include <utility>

#include "core/kxle.h"
#include "core/legalops.h"
#include "kxtest_engine.h"

namespace kxtest {
namespace {

// Size of the image for disk 1. The layouts below end by cylinder 32 or earlier, apart from the
// one that fills the disk on purpose, so free space normally follows the last partition.
constexpr u32 CYLS = 64;

// A boot sector the disk library takes for FAT, with `spc` sectors per cluster.
void FatBoot(Image& img, u32 sector, u8 spc) {
    img.bootSector(sector);
    // Byte 13 of a FAT boot sector holds the sectors per cluster, so overwriting this one byte is
    // enough to choose the cluster size.
    img.poke(sector, 13, {spc});
}

// The start sector alone does not settle which record is meant: links are passed over and the
// extended flag has to match as well. Gives null when the disk or the record is missing, which the
// callers assert on.
partition_info_tag* Record(int disk, u32 start, bool extended = false) {
    for (partition_info_tag* p = GetDi(disk) ? GetDi(disk)->firstPi : nullptr; p; p = p->next)
        if (p->startSector == start && !kxIsLink(p) && (p->fsKind == FS_EXTENDED) == extended) return p;
    return nullptr;
}

// One layout and the record to look at in it. Bits in want must be set and bits in never must be
// clear; a bit named in neither is not checked, so a case states only what it is about.
struct OpsCase {
    std::string name;
    std::function<void(Image&)> build;
    int disk;
    u32 start;
    bool extended;
    u32 want;
    u32 never;
    std::function<void()> tweak = nullptr;  // after the open; the bits are worked out again
    // Adds /MUP to the arguments before the disks are opened.
    bool mup = false;
};

// GoogleTest prints a parameter through this operator, so a failing case shows its name instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const OpsCase& c) { return os << c.name; }

class Ops : public EngineTest, public ::testing::WithParamInterface<OpsCase> {};

// The case draws disk 1 only; disk 0 is the same system disk each time, even when the case
// inspects a record there. The tweak has to run before the reset, because the reset works out the
// flags from the changed state.
TEST_P(Ops, Bits) {
    const OpsCase& c = GetParam();
    Image sys = systemDisk();
    Image img = image(1, CYLS);
    c.build(img);
    if (c.mup) args.push_back("/MUP");
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    if (c.tweak) c.tweak();
    // As the engine does once the disks are read.
    kxResetLegalOps();
    partition_info_tag* p = Record(c.disk, c.start, c.extended);
    ASSERT_NE(p, nullptr);
    // With want at 0 this check passes whatever the flags are, which suits the cases that only
    // forbid bits.
    EXPECT_EQ(p->flags & c.want, c.want) << std::hex << "flags " << p->flags;
    EXPECT_EQ(p->flags & c.never, 0u) << std::hex << "flags " << p->flags;
}

// The volume starts one track in and ends on a cylinder boundary: S + (4 * C - S) = 4 * C.
void PlainFat(Image& img) {
    img.table(0, {{0x06, S, 4 * C - S}});
    FatBoot(img, S, 4);
}

// What an ordinary FAT volume offers. Copying is left out because it also depends on a fitting
// target elsewhere, and the case that expects it adds OP_COPY itself.
const u32 kFatOps = OP_LABEL | OP_RETEST | OP_CLUSTER_SIZE | OP_ROOT_SIZE | OP_FORMAT | OP_DELETE | OP_RESIZE |
                    OP_MOVE | OP_CHECK | OP_INFO | OP_ACTIVE | OP_HIDE;

// The lambda at the end turns the case name into the test name, so GoogleTest needs the names to
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Ops,
    ::testing::Values(
        OpsCase{"PlainFatVolume", PlainFat, 1, S, false, kFatOps | OP_COPY, OP_UNHIDE | OP_CREATE},
        OpsCase{"ActiveFatOfTheSystemDiskCannotBeHidden", PlainFat, 0, S, false, OP_FORMAT, OP_HIDE | OP_ACTIVE},
        OpsCase{"ActiveFatOfAnotherDiskCanBeHidden",
                [](Image& img) {
                    // The fourth value, 0x80, is the active flag of the table entry. The volume is
                    // active already, so OP_ACTIVE is not expected, while hiding stays possible
                    // because this is not the system disk.
                    img.table(0, {{0x06, S, 4 * C - S, 0x80}});
                    FatBoot(img, S, 4);
                },
                1, S, false, OP_HIDE, OP_ACTIVE},
        OpsCase{"HiddenFatCanBeUnhidden",
                [](Image& img) {
                    // 0x16 is the hidden form of 0x06 (0x06 | 0x10), so hiding and unhiding swap
                    // places compared with the plain volume.
                    img.table(0, {{0x16, S, 4 * C - S}});
                    FatBoot(img, S, 4);
                },
                1, S, false, OP_UNHIDE, OP_HIDE},
        OpsCase{"ExtendedWithALogicalDriveHasNoDelete",
                [](Image& img) {
                    img.table(0, {{0x06, S, 2 * C - S}, {0x05, 2 * C, 10 * C}});
                    FatBoot(img, S, 4);
                    // The start S in this boot record counts from the sector of the record itself,
                    // so the drive begins at 2 * C + S, where the next line puts its boot sector.
                    img.table(2 * C, {{0x06, S, 2 * C - S}}, 2 * C);
                    FatBoot(img, 2 * C + S, 4);
                },
                1, 2 * C, true, OP_RESIZE | OP_INFO, OP_DELETE | OP_FORMAT | OP_ACTIVE | OP_MOVE},
        OpsCase{"EmptyExtendedCanBeDeletedAndMoved",
                [](Image& img) {
                    // The gap from 2 * C to 4 * C and the space after 14 * C leave the extended
                    // partition somewhere to move to.
                    img.table(0, {{0x06, S, 2 * C - S}, {0x05, 4 * C, 10 * C}});
                    FatBoot(img, S, 4);
                    // An empty table makes this an extended partition without logical drives,
                    // which is what allows the delete that the previous case forbids.
                    img.table(4 * C, {});
                },
                1, 4 * C, true, OP_DELETE | OP_MOVE | OP_RESIZE, OP_FORMAT},
        OpsCase{"FreeSpaceOutsideTheExtendedWithFourPrimariesCannotBeUsed",
                [](Image& img) {
                    // Three 0x06 entries and the 0x05 entry fill all four slots of the MBR. The
                    // record checked is the gap from 2 * C to 4 * C, which could only become a
                    // primary partition.
                    img.table(0, {{0x06, S, 2 * C - S}, {0x06, 4 * C, 2 * C}, {0x05, 10 * C, 10 * C}, {0x06, 30 * C, 2 * C}});
                    img.table(10 * C, {{0x06, S, 2 * C - S}}, 10 * C);
                },
                1, 2 * C, false, 0, OP_CREATE | OP_DELETE | OP_FORMAT},
        OpsCase{"FreeSpaceInsideTheExtendedWithFourPrimaries",
                [](Image& img) {
                    // The same table as before, but the record checked is at 12 * C, where the
                    // logical drive ends (10 * C + 2 * C). A new logical drive there needs no MBR
                    // slot.
                    img.table(0, {{0x06, S, 2 * C - S}, {0x06, 4 * C, 2 * C}, {0x05, 10 * C, 10 * C}, {0x06, 30 * C, 2 * C}});
                    img.table(10 * C, {{0x06, S, 2 * C - S}}, 10 * C);
                },
                1, 12 * C, false, OP_CREATE, OP_DELETE},
        OpsCase{"SixtyFourSectorClustersKeepTheRootSize",
                [](Image& img) {
                    img.table(0, {{0x06, S, 4 * C - S}});
                    // This layout and the one in the next case differ only in the sectors per
                    // cluster, 64 against 16, so the cluster size alone must decide OP_ROOT_SIZE.
                    FatBoot(img, S, 64);
                },
                1, S, false, OP_CLUSTER_SIZE | OP_LABEL, OP_ROOT_SIZE},
        OpsCase{"SixteenSectorClustersLetTheRootSizeChange",
                [](Image& img) {
                    img.table(0, {{0x06, S, 4 * C - S}});
                    FatBoot(img, S, 16);
                },
                1, S, false, OP_ROOT_SIZE, 0},
        OpsCase{"Fat32HasNoRootSize",
                [](Image& img) {
                    // 0x0B is FAT32, whose root directory is an ordinary cluster chain and has no
                    // fixed number of entries. The 16-sector clusters would allow a root change on
                    // the 0x06 volume of the previous case.
                    img.table(0, {{0x0B, S, 4 * C - S}});
                    FatBoot(img, S, 16);
                },
                1, S, false, OP_CLUSTER_SIZE, OP_ROOT_SIZE},
        OpsCase{"NeighboursOnBothSidesAndNoTrackBeforeLeaveNoMove",
                [](Image& img) {
                    // The middle volume touches both neighbours: the first ends at 2 * C and the
                    // third begins at 4 * C. It also starts right on a cylinder boundary, so there
                    // is no spare track in front of it.
                    img.table(0, {{0x06, S, 2 * C - S}, {0x06, 2 * C, 2 * C}, {0x06, 4 * C, 2 * C}});
                    for (u32 s : {S, 2 * C, 4 * C}) FatBoot(img, s, 4);
                },
                1, 2 * C, false, OP_RESIZE, OP_MOVE},
        OpsCase{"RoomAfterLetsItMove",
                [](Image& img) {
                    // Without the third volume the space from 4 * C on is free, and that alone
                    // brings the move back.
                    img.table(0, {{0x06, S, 2 * C - S}, {0x06, 2 * C, 2 * C}});
                    for (u32 s : {S, 2 * C}) FatBoot(img, s, 4);
                },
                1, 2 * C, false, OP_MOVE, 0},
        OpsCase{"EndBeyondTheDiskKeepsOnlyWhatNeedsNoData", PlainFat, 1, S, false,
                OP_INFO | OP_DELETE | OP_ACTIVE | OP_HIDE,
                OP_FORMAT | OP_LABEL | OP_MOVE | OP_RESIZE | OP_CHECK | OP_COPY | OP_CLUSTER_SIZE,
                [] { GetDi(1)->totalSectors = 2 * C; }},
        OpsCase{"TypeDeIsNeverFormattedMovedOrRelabelled",
                [](Image& img) {
                    // The case runs with /MUP and the boot sector is a usable FAT one, so the type
                    // by itself must hold back the forbidden operations.
                    img.table(0, {{0xDE, S, 4 * C - S}});
                    FatBoot(img, S, 4);
                },
                1, S, false, OP_DELETE | OP_INFO | OP_RESIZE | OP_CHECK,
                OP_FORMAT | OP_MOVE | OP_LABEL | OP_ACTIVE | OP_CLUSTER_SIZE | OP_ROOT_SIZE, nullptr, true},
        OpsCase{"UnformattedDiagnosticsPartitionIsOnlyDeleted",
                [](Image& img) { img.table(0, {{0x12, S, 4 * C - S}}); }, 1, S, false, OP_DELETE | OP_INFO,
                OP_ACTIVE | OP_FORMAT | OP_RESIZE | OP_MOVE | OP_LABEL},
        OpsCase{"FaultToleranceMemberIsLeftAlone",
                [](Image& img) {
                    // 0x86 is 0x06 with the high bit set, the mark Windows NT gives to members of
                    // a fault tolerance set. The FAT boot sector is present, so the refusals come
                    // from the type and not from unreadable contents.
                    img.table(0, {{0x86, S, 4 * C - S}});
                    FatBoot(img, S, 4);
                },
                1, S, false, OP_INFO,
                OP_LABEL | OP_ACTIVE | OP_ROOT_SIZE | OP_FORMAT | OP_DELETE | OP_RESIZE | OP_MOVE | OP_CHECK, nullptr,
                true},
        OpsCase{"UnknownTypesMoveOnlyWithMup",
                [](Image& img) { img.table(0, {{0x63, S, 4 * C - S}}); }, 1, S, false, OP_FORMAT | OP_DELETE,
                OP_MOVE | OP_COPY},
        OpsCase{"ExcludedDiskIsNoCopyTarget",
                // C: could go only to disk 0's own free space, which is excluded.
                [](Image& img) {
                    // S + (CYLS * C - S) = CYLS * C, so the volume reaches the end of disk 1 and
                    // leaves no free record after it.
                    img.table(0, {{0x06, S, CYLS * C - S}});
                    FatBoot(img, S, 4);
                },
                0, S, false, 0, OP_COPY, [] { GetDi(0)->flags |= DI_EXCLUDED; }}),
    [](const ::testing::TestParamInfo<OpsCase>& i) { return i.param.name; });

// ---- what the FAT engine reports decides resizing ---------------------------

FAT_USAGE gUsage{};
// The fake answers from globals, and their values outlive a test. A test that installs the fake
// therefore sets this result before it opens the disks.
KXRESULT gUsageResult = KX_OK;
int gUsageCalls = 0;
// Counts its calls, so that a test can prove a volume was not measured again, and fills the output
// even when it reports a failure.
KXRESULT FakeFatUsage(partition_info_tag*, FAT_USAGE* out) {
    ++gUsageCalls;
    *out = gUsage;
    return gUsageResult;
}

class FatResize : public EngineTest {
protected:
    // The call table is global to the process, so the fake has to be taken out or later tests
    // would still be answered by it.
    void TearDown() override {
        kxSetLegalOpsEngineCalls(nullptr);
        EngineTest::TearDown();
    }
    // A FAT volume of 4 cylinders with 10 cylinders of free space after it.
    partition_info_tag* Open() {
        Image sys = systemDisk();
        Image img = image(1, CYLS);
        // The second volume begins at 14 * C. That ends the free space and fixes the room of the
        // first volume at 14 * C - S.
        img.table(0, {{0x06, S, 4 * C - S}, {0x06, 14 * C, 2 * C}});
        FatBoot(img, S, 4);
        FatBoot(img, 14 * C, 4);
        // An ASSERT macro returns without a value and cannot be used in a function that returns a
        // pointer. The callers therefore check the result for null.
        EXPECT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
        kxResetLegalOps();
        return Record(1, S);
    }
};

// Resize needs used + C to be no more than the room. With used = 13 * C - S the sum is 14 * C - S,
// exactly the room, and passes; one sector more fails.
TEST_F(FatResize, RoomMustHoldTheUsedSectorsAndACylinder) {
    LEGALOPS_ENGINE_CALLS calls{};
    calls.fatUsage = FakeFatUsage;
    kxSetLegalOpsEngineCalls(&calls);
    struct Case {
        u32 used;  // sectors in use and system area together
        bool resize;
    };
    // The room is 14 cylinders less a track.
    for (Case c : {Case{13 * C - S - 1, true}, Case{13 * C - S, true}, Case{13 * C - S + 1, false}}) {
        // One sector per cluster and 100 system sectors make the smallest size (used - 100) * 1 +
        // 100 = used, so the case chooses it to the sector.
        gUsage = {4 * C - S, c.used - 100, 1, 100};
        gUsageResult = KX_OK;
        partition_info_tag* p = Open();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->room, 14 * C - S);
        EXPECT_EQ((p->flags & OP_RESIZE) != 0, c.resize) << c.used;
        EXPECT_EQ(p->minimumSize, c.used);
        // The minimum is measured once and kept.
        gUsageCalls = 0;
        kxLegalOps(p);
        EXPECT_EQ(gUsageCalls, 0);
        // The next turn opens the disks afresh, so this one closes them and clears the fixture's
        // flag by hand.
        kxLibClose();
        opened = false;
    }
}

// As the engine starts: the pass while the disks are read leaves the room
// check to the one after the measure of the free sectors, which keeps the
// smallest size; the volume is measured once and resize comes out as with
// a measure of its own.
TEST_F(FatResize, TheStartMeasuresEachVolumeOnce) {
    LEGALOPS_ENGINE_CALLS calls{};
    calls.fatUsage = FakeFatUsage;
    kxSetLegalOpsEngineCalls(&calls);
    // The mode is global too. The destructor puts it back even when a failed ASSERT leaves the
    // test early.
    struct ModeReset {
        ~ModeReset() { kxSetFatRoomMode(FAT_ROOM_OWN_MEASURE); }
    } reset;
    for (auto [used, resize] : {std::pair{13 * C - S, true}, std::pair{13 * C - S + 1, false}}) {
        gUsage = {4 * C - S, used - 100, 1, 100};
        gUsageResult = KX_OK;
        gUsageCalls = 0;
        // Must come before Open, which already runs kxResetLegalOps and would otherwise measure
        // the volume there.
        kxSetFatRoomMode(FAT_ROOM_DEFERRED);
        partition_info_tag* p = Open();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(gUsageCalls, 0) << used;
        EXPECT_EQ(p->minimumSize, 0u) << used;
        // From here the free-sector query supplies the smallest size and kxLegalOps only compares
        // it with the room. The call count of 1 below shows that the two steps share one measure.
        kxSetFatRoomMode(FAT_ROOM_FROM_MEASURE);
        ASSERT_EQ(kxQueryPartFreeSects(p), KX_OK);
        EXPECT_EQ(p->minimumSize, used);
        kxLegalOps(p);
        EXPECT_EQ(gUsageCalls, 1) << used;
        EXPECT_EQ((p->flags & OP_RESIZE) != 0, resize) << used;
        kxSetFatRoomMode(FAT_ROOM_OWN_MEASURE);
        kxLibClose();
        opened = false;
    }
}

TEST_F(FatResize, AVolumeThatCannotBeMeasuredKeepsResizeAndTheFaultToleranceRule) {
    LEGALOPS_ENGINE_CALLS calls{};
    calls.fatUsage = FakeFatUsage;
    kxSetLegalOpsEngineCalls(&calls);
    // Without a measure there is no smallest size to hold against the room, and resize is expected
    // to stay allowed.
    gUsageResult = 1003;
    partition_info_tag* p = Open();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->flags & OP_RESIZE);
    // Only the record in memory changes. Running kxLegalOps again must apply the rule for the new
    // type even though the measure still fails.
    p->type = 0x86;
    kxLegalOps(p);
    EXPECT_FALSE(p->flags & (OP_RESIZE | OP_DELETE | OP_FORMAT));
}

// ---- copy targets -------------------------------------------------------------

// Records in memory: only what the fit and the marks read.
struct World {
    disk_info_tag d[2]{};
    // Held by pointer so that the records keep their addresses when the vector grows; the lists
    // and the tests point straight at them.
    std::vector<std::unique_ptr<partition_info_tag>> recs;
    disk_info_tag* saved = diFirst;

    World() {
        for (int i = 0; i < 2; ++i) {
            d[i].diskNumber = static_cast<u16>(i);
            d[i].heads = H;
            d[i].sectorsPerTrack = S;
            d[i].totalSectors = 1000 * C;
        }
        // kxSetPiCopy2 finds its disks through the global diFirst, so the two disks are chained
        // and put in its place for the life of the World.
        d[0].next = &d[1];
        diFirst = &d[0];
    }
    // Without this diFirst would point into a destroyed object.
    ~World() { diFirst = saved; }

    // Appends to the end of the disk's list, so records stand in the order of the calls and are
    // not sorted by start sector.
    partition_info_tag* add(int disk, u32 start, u32 count, u8 kind, bool logical = false) {
        auto p = std::make_unique<partition_info_tag>();
        p->disk = &d[disk];
        p->startSector = start;
        p->sectorCount = count;
        p->fsKind = kind;
        p->flags = PI_VALID | (logical ? PI_LOGICAL : 0);
        p->cylinderSize = C;
        // A start at S leaves C - S sectors to the next cylinder; a start on a boundary gives a
        // full C, not 0.
        p->toNextCylinder = C - start % C;
        // Just a slot number from 0 to 3, counted over both disks, so two primaries on one disk
        // may share it.
        p->tableIndex = logical ? PI_NO_TABLE_INDEX : static_cast<u8>(recs.size() % 4);
        partition_info_tag** at = &d[disk].firstPi;
        while (*at) at = &(*at)->next;
        *at = p.get();
        if (kind == FS_EXTENDED) d[disk].extendedPi = p.get();
        recs.push_back(std::move(p));
        return recs.back().get();
    }
};

// Into a region at 10 * C the needed size is rounded up to whole cylinders. The partition of 100 *
// C - S sectors therefore needs 100 * C, and is refused by a region of 100 * C - S even though its
// own sectors would fit.
TEST(CopyWillFit, CylinderGridAndExtendedBootRecords) {
    World w;
    partition_info_tag* ext = w.add(1, 200 * C, 400 * C, FS_EXTENDED);
    partition_info_tag* p100 = w.add(0, 10 * C, 100 * C, FS_FAT);
    partition_info_tag* p100less = w.add(0, 120 * C, 100 * C - S, FS_FAT);
    struct Case {
        const char* name;
        partition_info_tag* part;
        u32 start, count;
        bool logical, fits;
    };
    // A partition of 100 cylinders less its first track.
    const Case cases[] = {
        {"into exactly 100 cylinders on another disk", p100less, 10 * C, 100 * C, false, true},
        {"into a track less", p100less, 10 * C, 100 * C - S, false, false},
        {"whole cylinders into exactly 100 cylinders", p100, 10 * C, 100 * C, false, true},
        {"whole cylinders, one sector short", p100, 10 * C, 100 * C - 1, false, false},
        {"into a region that starts in the first track", p100less, 0, 100 * C + S, false, true},
        {"into a region that starts in the first track, a sector short", p100less, 0, 100 * C + S - 1, false, false},
        {"into the logical region right after the first extended boot record", p100less, ext->startSector + S,
         100 * C - S, true, true},
        {"into another logical region of 100 cylinders", p100less, 300 * C, 100 * C, true, false},
        {"into another logical region a track larger", p100less, 300 * C, 100 * C + S, true, true},
    };
    for (const Case& c : cases) {
        // The free records pile up on disk 1 from case to case. That does no harm, because the fit
        // looks only at the two records and at the disk's geometry and extended partition.
        partition_info_tag* f = w.add(1, c.start, c.count, FS_FREE, c.logical);
        EXPECT_EQ(CopyWillFit(c.part, f), c.fits) << c.name;
    }
    // On the same disk and the same level the size alone counts.
    partition_info_tag* same = w.add(0, 500 * C + 7, 100 * C, FS_FREE);
    // The start lies 7 sectors off the grid, so rounding would ask for C - 7 plus 100 whole
    // cylinders, more than the 100 * C available. The same-disk path skips that rounding.
    EXPECT_TRUE(CopyWillFit(p100, same));
}

TEST(SetPiCopy2, MarksTheRecordsACopyCanUse) {
    World w;
    partition_info_tag* a = w.add(0, S, 10 * C - S, FS_FAT);
    partition_info_tag* big = w.add(0, 10 * C, 50 * C, FS_FREE);
    // Its 5 * C - S sectors are fewer than the 10 * C - S of the source, so size rules it out.
    partition_info_tag* small = w.add(1, S, 5 * C - S, FS_FREE);
    partition_info_tag* other = w.add(1, 5 * C, 20 * C, FS_FREE);
    // With 4 * C sectors it would easily fit the 20 * C region, so only its kind can keep it
    // unmarked.
    partition_info_tag* linux = w.add(1, 30 * C, 4 * C, FS_LINUX_OTHER);
    u32 n = 0;
    ASSERT_EQ(kxSetPiCopy2(a, &n), KX_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(big->flags & PI_COPY_TARGET);
    EXPECT_FALSE(small->flags & PI_COPY_TARGET);
    EXPECT_TRUE(other->flags & PI_COPY_TARGET);
    EXPECT_FALSE(a->flags & PI_COPY_TARGET);
    // Into free space: the partitions that fit and may be moved.
    ASSERT_EQ(kxSetPiCopy2(other, &n), KX_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_TRUE(a->flags & PI_COPY_TARGET);
    EXPECT_FALSE(linux->flags & PI_COPY_TARGET);  // its kind is not moved
    EXPECT_FALSE(big->flags & PI_COPY_TARGET);
    // An excluded disk keeps none of its marks.
    w.d[1].flags |= DI_EXCLUDED;
    ASSERT_EQ(kxSetPiCopy2(a, &n), KX_OK);
    // Only the region on disk 0 is left.
    EXPECT_EQ(n, 1u);
    EXPECT_FALSE(other->flags & PI_COPY_TARGET);
}

TEST(SetPiCopy2, AFullMbrTakesNoPrimaryCopy) {
    World w;
    partition_info_tag* a = w.add(0, S, 10 * C - S, FS_FAT);
    // Three primaries at 20, 40 and 60 cylinders leave one slot on disk 1; the fourth, added
    // later, takes it while the free region stays large enough.
    for (u32 i = 1; i < 4; ++i) w.add(1, i * 20 * C, 10 * C, FS_FAT);
    w.add(1, 100 * C, 50 * C, FS_FREE);
    u32 n = 0;
    kxSetPiCopy2(a, &n);
    EXPECT_EQ(n, 1u);  // three primaries: the fourth slot is free
    w.add(1, 200 * C, 10 * C, FS_FAT);
    kxSetPiCopy2(a, &n);
    EXPECT_EQ(n, 0u);
}

TEST(HiddenTypes, KnownAndApplied) {
    // The int conversion makes a failure print the type as a number; a u8 would come out as a
    // character.
    for (u8 t : {0x11, 0x14, 0x16, 0x17, 0x1B, 0x1C, 0x1E, 0x3D, 0x84, 0x93}) EXPECT_TRUE(IsPartKnownHidden(t)) << int{t};
    for (u8 t : {0x01, 0x06, 0x07, 0x0B, 0x12, 0x15, 0x65, 0x83}) EXPECT_FALSE(IsPartKnownHidden(t)) << int{t};
    struct Case {
        u8 type;
        int hide;
        u8 want;
    };
    // Not each hidden type is the plain one with 0x10 added: 0x65 becomes 0x3D. 0x83 stays as it
    // is, although 0x93 is recognised as hidden.
    const Case cases[] = {{0x01, 1, 0x11}, {0x04, 1, 0x14}, {0x06, 1, 0x16}, {0x07, 1, 0x17}, {0x0B, 1, 0x1B},
                          {0x0C, 1, 0x1C}, {0x0E, 1, 0x1E}, {0x65, 1, 0x3D}, {0x83, 1, 0x83}, {0x16, 1, 0x16},
                          {0x06, 0, 0x06}, {0x65, 0, 0x65}};
    for (const Case& c : cases) EXPECT_EQ(ApplyHidden(c.type, c.hide), c.want) << int{c.type} << "/" << c.hide;
}

}  // namespace
}  // namespace kxtest

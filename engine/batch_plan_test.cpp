// The layout after the first operations of a file, from its lines, against
// a live disk: what each operation changes, what it leaves to the engine's
// choice (a type byte, the container's links), and what must still match.
#include <functional>
#include <string>
#include <vector>

#include "batch_test_support.h"
#include "core/kxdisk.h"
#include "core/limits.h"
#include "engine/batch_ops.h"
#include "engine/batch_plan.h"

namespace {

using batchtest::Entry;
using batchtest::Id;
using batchtest::LiveDisk;

// Disk 0 as the file was written over it: C:, the container with its link
// and a logical drive D:, free space behind.
const std::vector<Entry> kBefore = {
    {63, 16002, 0x06, FS_FAT}, {16065, 48195, 0x05, FS_EXTENDED}, {16065, 63, 0x05, FS_EPBR},
    {16128, 16002, 0x06, FS_FAT}, {64260, 32130, 0x00, FS_FREE}};
// Id takes a sector count, while the operations below take an end sector, hence 63 + 8001 there.
// Start and count must agree with kBefore, or Named finds nothing.
const auto kC = Id(0, BATCH_CLASS_PRIMARY, 63, 16002, 0x06, FS_FAT, 'C', "SYSTEM");
const auto kD = Id(0, BATCH_CLASS_LOGICAL, 16128, 16002, 0x06, FS_FAT, 'D', "DATA");
// C: as a shrink to 8001 sectors leaves it.
const auto cSmall = Id(0, BATCH_CLASS_PRIMARY, 63, 8001, 0x06, FS_FAT, 'C', "SYSTEM");

// The list comes in by value, so the change works on a copy and kBefore stays the same for the
// other cases.
std::vector<Entry> With(std::vector<Entry> entries, const std::function<void(std::vector<Entry>&)>& change) {
    change(entries);
    return entries;
}

// Disk 0 with a copy of D: in the container behind it: its link, then the
// copy of count sectors holding kind.
std::vector<Entry> WithCopy(u32 count, u8 kind) {
    // Index 4 puts both entries before the free space. The link at 32130 takes 63 sectors, so the
    // copy starts at 32193, and with 16002 sectors it ends at 48195, inside the container.
    return With(kBefore,
                [=](auto& e) { e.insert(e.begin() + 4, {{32130, 63, 0x05, FS_EPBR}, {32193, count, 0x06, kind}}); });
}

TEST(BatchPlan, TheLayoutAfterTheFinishedOperationsIsTheOneTheDiskMustHold) {
    using Ops = std::vector<KXBatchOperation*>;
    // Only the first done operations are applied. The expected result of kxBatchPlanAfter is in
    // planned; where that is false, check is not looked at.
    struct Case {
        const char* name;
        // A function instead of a finished list, so the operations are made only when their case
        // runs.
        std::function<Ops()> ops;
        u16 done;
        std::vector<Entry> live;
        bool planned;
        KXRESULT check;
    } cases[] = {
        {"a label changes no entry", [] { return Ops{new KXBatchSetVolLabel(kC, kxBatchLabel("NEW"))}; }, 1, kBefore,
         true, KX_OK},
        {"a shrink to FAT32: the new size and kind, any type",
         [] { return Ops{new KXBatchFATAdjust(kC, 63, 63 + 8001, 4096, FAT_LIMITS_FAT32, 0, '*')}; }, 1,
         With(kBefore, [](auto& e) { e[0] = {63, 8001, 0x0C, FS_FAT32}; }), true, KX_OK},
        {"the shrink not on the disk",
         [] { return Ops{new KXBatchFATAdjust(kC, 63, 63 + 8001, 4096, FAT_LIMITS_FAT32, 0, '*')}; }, 1, kBefore,
         true, KX_ERR_BATCH_LAYOUT},
        {"the shrink with the old kind",
         [] { return Ops{new KXBatchFATAdjust(kC, 63, 63 + 8001, 4096, FAT_LIMITS_FAT32, 0, '*')}; }, 1,
         With(kBefore, [](auto& e) { e[0] = {63, 8001, 0x06, FS_FAT}; }), true, KX_ERR_BATCH_LAYOUT},
        {"a logical drive moved: its link follows it",
         [] { return Ops{new KXBatchAdjust(kD, 32193, 32193 + 16002)}; }, 1,
         With(kBefore, [](auto& e) { e[2] = {32130, 63, 0x05, FS_EPBR}, e[3] = {32193, 16002, 0x06, FS_FAT}; }), true,
         KX_OK},
        {"beside the moved drive, another type of C:",
         [] { return Ops{new KXBatchAdjust(kD, 32193, 32193 + 16002)}; }, 1,
         With(kBefore, [](auto& e) {
             // The move opens the type of D: alone. C: was not touched, so 0x0B against the
             // recorded 0x06 must fail, even though the moved link beside it is accepted.
             e[0].type = 0x0B;
             e[2] = {32130, 63, 0x05, FS_EPBR}, e[3] = {32193, 16002, 0x06, FS_FAT};
         }),
         true, KX_ERR_BATCH_LAYOUT},
        {"with no drive moved, the link may not change", [] { return Ops{}; }, 0,
         With(kBefore, [](auto& e) { e[2] = {32130, 63, 0x05, FS_EPBR}; }), true, KX_ERR_BATCH_LAYOUT},
        {"a logical drive deleted", [] { return Ops{new KXBatchDelete(kD)}; }, 1,
         {kBefore[0], kBefore[1], {16065, 64260 - 16065, 0, FS_FREE}}, true, KX_OK},
        {"the deleted drive still there", [] { return Ops{new KXBatchDelete(kD)}; }, 1, kBefore, true,
         KX_ERR_BATCH_LAYOUT},
        {"a primary made in the free space",
         [] {
             // The identity is the free region itself, which the plan leaves out; a create is
             // applied without looking it up. The live type 0x0E passes against 0x06 because the
             // type of a made partition is open.
             return Ops{new KXBatchCreate(Id(0, BATCH_CLASS_PRIMARY, 64260, 32130, 0, FS_FREE, '*', ""), 64260,
                                          64260 + 32130, BATCH_CLASS_PRIMARY, 0x06, FS_FAT, 'E', kxBatchLabel(""))};
         },
         1, With(kBefore, [](auto& e) { e[4] = {64260, 32130, 0x0E, FS_FAT}; }), true, KX_OK},
        {"C: converted", [] { return Ops{new KXBatchConvertTo(kC, FS_NTFS)}; }, 1,
         With(kBefore, [](auto& e) { e[0] = {63, 16002, 0x07, FS_NTFS}; }), true, KX_OK},
        {"only the finished operations count",
         [] {
             // With done at 1 the move to 4000 is still ahead, so C: has to be at 63 with 8001
             // sectors.
             return Ops{new KXBatchAdjust(kC, 63, 63 + 8001), new KXBatchAdjust(cSmall, 4000, 4000 + 8001)};
         },
         1, With(kBefore, [](auto& e) { e[0] = {63, 8001, 0x06, FS_FAT}; }), true, KX_OK},
        {"an operation goes by the layout the one before leaves",
         [] {
             // The second line finds C: only because the first has already cut it to 8001 sectors
             // in the plan. The move then puts it at 4000 to 12001.
             return Ops{new KXBatchAdjust(kC, 63, 63 + 8001), new KXBatchAdjust(cSmall, 4000, 4000 + 8001)};
         },
         2, With(kBefore, [](auto& e) { e[0] = {4000, 8001, 0x06, FS_FAT}; }), true, KX_OK},
        {"a copy lands in the region its line names, a track behind its link",
         [] { return Ops{new KXBatchCopy(kD, 0, 32130, 64260, 'E')}; }, 1, WithCopy(16002, FS_FAT), true, KX_OK},
        {"a copy outside the region its line names", [] { return Ops{new KXBatchCopy(kD, 0, 32130, 64260, 'E')}; },
         1, With(kBefore, [](auto& e) { e[4] = {64260, 16065, 0x06, FS_FAT}; }), true, KX_ERR_BATCH_LAYOUT},
        {"a copy of another file system than its source",
         [] { return Ops{new KXBatchCopy(kD, 0, 32130, 64260, 'E')}; }, 1, WithCopy(16002, FS_UNFORMATTED), true,
         KX_ERR_BATCH_LAYOUT},
        {"a later line names the made partition where the engine put it",
         [] {
             // The second line's 32193 to 48195 lies within the copy's region of 32130 to 64260,
             // so the open entry takes that place and can then be shrunk to 8001 sectors.
             return Ops{new KXBatchCopy(kD, 0, 32130, 64260, 'E'),
                        new KXBatchAdjust(Id(0, BATCH_CLASS_LOGICAL, 32193, 16002, 0x06, FS_FAT, 'E', "DATA"), 32193,
                                          32193 + 8001)};
         },
         2, WithCopy(8001, FS_FAT), true, KX_OK},
        {"an operation on a partition the layout does not hold",
         [] { return Ops{new KXBatchAdjust(cSmall, 4000, 4000 + 8001)}; }, 1, kBefore, false, KX_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXBatchLists lists;
        // The free entry goes in too, as it would from a file; kxBatchPlanAfter skips it.
        for (const Entry& e : kBefore) lists.AddPartitionConfig(new PartitionConfigCheck(0, e.start, e.count, e.type, e.kind));
        // A partition of another disk is not disk 0's.
        lists.AddPartitionConfig(new PartitionConfigCheck(1, 63, 1000, 0x83, FS_EXT2));
        for (KXBatchOperation* op : c.ops()) lists.AddOperation(op);
        BATCH_PLAN plan;
        // A wrong result here ends the whole test, so the cases after it do not run.
        ASSERT_EQ(kxBatchPlanAfter(lists, c.done, &plan), c.planned);
        if (!c.planned) continue;
        LiveDisk live(c.live);
        // The count alone decides some cases: deleting D: leaves C: as the only compared entry,
        // since the links are skipped, while a disk that still has D: shows two.
        EXPECT_EQ(kxBatchPlanCheckDisk(plan, &live.disk), c.check);
    }
}

// A format cut short leaves its partition with any type and file system;
// the rest of the layout must still be the one before it.
TEST(BatchPlan, AFormatCutShortMayLeaveAnythingOnItsPartitionOnly) {
    // Index 3 is D:. Its place is kept while type and kind both differ from the plan, so it passes
    // only when both have been loosened.
    const auto halfFormatted = [](auto& e) { e[3] = {16128, 16002, 0x0B, FS_UNFORMATTED}; };
    struct Case {
        const char* name;
        UNIQUE_PARTITION_ID id;
        std::vector<Entry> live;
        // Whether kxBatchPlanAnyContent finds the identity. It compares places, so cSmall with its
        // 8001 sectors is not found where C: has 16002.
        bool named;
        KXRESULT check;
    } cases[] = {
        {"the formatted drive unformatted under a new type", kD, With(kBefore, halfFormatted), true, KX_OK},
        {"and C: changed beside it", kD,
         With(With(kBefore, halfFormatted), [](auto& e) { e[0].kind = FS_UNFORMATTED; }), true, KX_ERR_BATCH_LAYOUT},
        {"the drive at another place", kD, With(kBefore, [](auto& e) { e[3].count = 8001; }), true,
         KX_ERR_BATCH_LAYOUT},
        {"a format of a partition the layout does not hold", cSmall, kBefore, false, KX_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXBatchLists lists;
        for (const Entry& e : kBefore) lists.AddPartitionConfig(new PartitionConfigCheck(0, e.start, e.count, e.type, e.kind));
        BATCH_PLAN plan;
        // With done at 0 the plan is the configuration lines alone, the layout before the format
        // that was cut short.
        ASSERT_TRUE(kxBatchPlanAfter(lists, 0, &plan));
        ASSERT_EQ(kxBatchPlanAnyContent(&plan, c.id), c.named);
        if (!c.named) continue;
        LiveDisk live(c.live);
        // Loosening leaves the place binding, so D: with 8001 sectors fails, and C: keeps its own
        // kind, so a change beside D: fails as well.
        EXPECT_EQ(kxBatchPlanCheckDisk(plan, &live.disk), c.check);
    }
}

// A copy cut short leaves its entry in its region holding anything; the
// rest of the layout must be the one before it, and a label or a shrink
// before the copy leaves no made partition to loosen.
TEST(BatchPlan, ACopyCutShortMayLeaveAnythingInItsRegionOnly) {
    using Ops = std::vector<KXBatchOperation*>;
    struct Case {
        const char* name;
        std::function<Ops()> ops;
        std::vector<Entry> live;
        // Whether the last planned entry still has an open place. After a label the last entry is
        // D:, whose place is known, so there is nothing to loosen.
        bool made;
        KXRESULT check;
    } cases[] = {
        {"the copy's entry with no volume yet", [] { return Ops{new KXBatchCopy(kD, 0, 32130, 64260, 'E')}; },
         WithCopy(16002, FS_UNFORMATTED), true, KX_OK},
        {"and another type byte", [] { return Ops{new KXBatchCopy(kD, 0, 32130, 64260, 'E')}; },
         With(WithCopy(16002, FS_UNFORMATTED), [](auto& e) { e[5].type = 0x83; }), true, KX_OK},
        {"and C: changed beside it", [] { return Ops{new KXBatchCopy(kD, 0, 32130, 64260, 'E')}; },
         With(WithCopy(16002, FS_UNFORMATTED), [](auto& e) { e[0].kind = FS_UNFORMATTED; }), true,
         KX_ERR_BATCH_LAYOUT},
        {"the entry outside the copy's region", [] { return Ops{new KXBatchCopy(kD, 0, 32130, 64260, 'E')}; },
         With(kBefore, [](auto& e) { e[4] = {64260, 16065, 0x06, FS_UNFORMATTED}; }), true, KX_ERR_BATCH_LAYOUT},
        {"no entry made", [] { return Ops{new KXBatchCopy(kD, 0, 32130, 64260, 'E')}; }, kBefore, true,
         KX_ERR_BATCH_LAYOUT},
        {"a label makes nothing", [] { return Ops{new KXBatchSetVolLabel(kC, kxBatchLabel("NEW"))}; }, kBefore, false,
         KX_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXBatchLists lists;
        for (const Entry& e : kBefore) lists.AddPartitionConfig(new PartitionConfigCheck(0, e.start, e.count, e.type, e.kind));
        for (KXBatchOperation* op : c.ops()) lists.AddOperation(op);
        BATCH_PLAN plan;
        // The copy is first planned as if it had finished. Without the loosening that follows, an
        // unformatted entry in its region would fail on the kind.
        ASSERT_TRUE(kxBatchPlanAfter(lists, 1, &plan));
        ASSERT_EQ(kxBatchPlanMadeAnyContent(&plan), c.made);
        if (!c.made) continue;
        LiveDisk live(c.live);
        // An entry at 64260 starts only where the region ends, so it does not fit. With no entry
        // made, the plan compares three partitions, C:, D: and the copy, against two on the disk.
        EXPECT_EQ(kxBatchPlanCheckDisk(plan, &live.disk), c.check);
    }
}

}  // namespace

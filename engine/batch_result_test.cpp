// Whether the disks hold what the operation a cut stopped leaves: the sign
// each operation's last write gives, and the half-done states that must not
// pass for it.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "batch_test_support.h"
#include "core/kxdisk.h"
#include "engine/batch_ops.h"

namespace {

using batchtest::Entry;
using batchtest::Id;
using batchtest::LiveDisk;

// C:, the container with D: in its first cylinder, free space in the
// container behind D: (its link comes with the copy) and outside it.
constexpr u32 kFreeStart = 32130, kFreeEnd = 64260;
// The entries abut: C: ends at 63 + 16002 = 16065, where the container begins; D: ends at 16128 +
// 16002 = 32130, which is kFreeStart; the container ends at 16065 + 48195 = 64260, which is both
// kFreeEnd and the start of kFree. A number changed here moves the expected regions in both tables
// below.
const Entry kC{63, 16002, 0x06, FS_FAT}, kExt{16065, 48195, 0x05, FS_EXTENDED}, kLink{16065, 63, 0x05, FS_EPBR},
    kD{16128, 16002, 0x06, FS_FAT}, kFree{64260, 32130, 0x00, FS_FREE};
// The copy's link takes the first 63 sectors of the free region, so the copy itself runs from
// 32193 to 48195 and stays short of the region's end at 64260.
const Entry kCopyLink{kFreeStart, 63, 0x05, FS_EPBR}, kCopy{kFreeStart + 63, 16002, 0x06, FS_FAT};
// Must repeat kD's start, size, type and kind: the cases depend on this identity naming the very
// entry that kD puts on the disk.
const auto idD = Id(0, BATCH_CLASS_LOGICAL, 16128, 16002, 0x06, FS_FAT, 'D', "DATA");
// The same drive once hidden: type 0x06 with bit 0x10 set gives 0x16, and '*' stands for no
// letter.
const auto idHiddenD = Id(0, BATCH_CLASS_LOGICAL, 16128, 16002, 0x16, FS_FAT, '*', "DATA");
// D: as an ext2 drive, whose scan reads no serial.
const Entry kLinuxD{16128, 16002, 0x83, FS_EXT2};
// Keeps D:'s place, so kLinuxD can stand in for kD at index 3 without moving the other entries.
const auto idLinux = Id(0, BATCH_CLASS_LOGICAL, 16128, 16002, 0x83, FS_EXT2, '*', "");

// The entry comes in by value, so a case changes its own copy and the shared constants stay as
// they are.
Entry Typed(Entry e, u8 type, u8 kind) {
    e.type = type;
    e.kind = kind;
    return e;
}

// Each case sets an operation against an invented disk and asks ResultOnDisks whether the
// operation had finished. The sign differs by operation: a delete needs the entry gone, a hide the
// changed type byte with the file system still recognised, a FAT copy a serial other than the
// source's, an ext2 copy its final type in place of the marker 0x3C, a FAT format the new kind
// together with the label.
TEST(BatchResult, TheDisksHoldTheCutOperationsResultOnlyOnceItsLastWriteIsThere) {
    struct Case {
        const char* name;
        // Returns a new object that the caller owns; the loop hands it to a unique_ptr.
        std::function<KXBatchOperation*()> op;
        // The order fixes the indices that read uses: with kLink and kCopyLink present, parts[3]
        // is D: and parts[5] the copy, so an entry inserted before them would give the labels and
        // serials to the wrong drives.
        std::vector<Entry> live;
        // Labels and serials as the scan read them, by entry.
        std::function<void(LiveDisk&)> read;
        // False stands for unfinished and for undecidable alike. The FAT format without a label
        // expects false although the kind matches, because D: was FAT before and nothing on the
        // disk shows that the format wrote it.
        bool done;
    } cases[] = {
        {"a delete: the entry gone", [] { return new KXBatchDelete(idD); }, {kC, kExt, kFree}, nullptr, true},
        {"a delete: the entry still there", [] { return new KXBatchDelete(idD); }, {kC, kExt, kLink, kD, kFree},
         nullptr, false},
        {"a delete of the container: its drives gone, it not",
         [] { return new KXBatchDelete(Id(0, BATCH_CLASS_EXTENDED, 16065, 48195, 0x05, FS_EXTENDED, '*', "")); },
         {kC, kExt, kFree}, nullptr, false},
        {"a hide: the type byte hidden", [] { return new KXBatchHide(idD); },
         {kC, kExt, kLink, Typed(kD, 0x16, FS_FAT), kFree}, nullptr, true},
        {"a hide: the type byte as it was", [] { return new KXBatchHide(idD); }, {kC, kExt, kLink, kD, kFree},
         nullptr, false},
        {"a hide: hidden, but not the file system it had", [] { return new KXBatchHide(idD); },
         {kC, kExt, kLink, Typed(kD, 0x16, FS_UNFORMATTED), kFree}, nullptr, false},
        {"an unhide: the type byte shown", [] { return new KXBatchUnHide(idHiddenD, 'E'); },
         {kC, kExt, kLink, kD, kFree}, nullptr, true},
        {"an unhide: still hidden", [] { return new KXBatchUnHide(idHiddenD, 'E'); },
         {kC, kExt, kLink, Typed(kD, 0x16, FS_FAT), kFree}, nullptr, false},
        {"a copy with a serial of its own", [] { return new KXBatchCopy(idD, 0, kFreeStart, kFreeEnd, 'E'); },
         {kC, kExt, kLink, kD, kCopyLink, kCopy, kFree},
         [](LiveDisk& l) { l.parts[3].serialNumber = 1, l.parts[5].serialNumber = 2; }, true},
        {"a copy whose data is there, not its serial",
         [] { return new KXBatchCopy(idD, 0, kFreeStart, kFreeEnd, 'E'); },
         {kC, kExt, kLink, kD, kCopyLink, kCopy, kFree},
         [](LiveDisk& l) { l.parts[3].serialNumber = l.parts[5].serialNumber = 1; }, false},
        {"a copy whose entry holds no volume yet", [] { return new KXBatchCopy(idD, 0, kFreeStart, kFreeEnd, 'E'); },
         {kC, kExt, kLink, kD, kCopyLink, Typed(kCopy, 0x06, FS_UNFORMATTED), kFree},
         [](LiveDisk& l) { l.parts[3].serialNumber = 1; }, false},
        {"a copy outside the region its line names",
         [] { return new KXBatchCopy(idD, 0, kFreeStart, kFreeEnd, 'E'); },
         {kC, kExt, kLink, kD, {64260, 16002, 0x06, FS_FAT}}, [](LiveDisk& l) { l.parts[4].serialNumber = 2; },
         false},
        {"an ext2 copy whose type says it is whole",
         [] { return new KXBatchCopy(idLinux, 0, kFreeStart, kFreeEnd, 'E'); },
         {kC, kExt, kLink, kLinuxD, kCopyLink, Typed(kCopy, 0x83, FS_EXT2), kFree}, nullptr, true},
        {"an ext2 copy still under the marker type",
         [] { return new KXBatchCopy(idLinux, 0, kFreeStart, kFreeEnd, 'E'); },
         {kC, kExt, kLink, kLinuxD, kCopyLink, Typed(kCopy, 0x3C, FS_EXT2), kFree}, nullptr, false},
        {"a copy of a swap volume holding another kind",
         [] { return new KXBatchCopy(Id(0, BATCH_CLASS_LOGICAL, 16128, 16002, 0x82, FS_LINUX_SWAP, '*', ""), 0,
                                     kFreeStart, kFreeEnd, 'E'); },
         {kC, kExt, kLink, Typed(kD, 0x82, FS_LINUX_SWAP), kCopyLink, Typed(kCopy, 0x82, FS_UNFORMATTED), kFree},
         nullptr, false},
        {"a FAT copy under the marker type, its serial its own",
         [] { return new KXBatchCopy(idD, 0, kFreeStart, kFreeEnd, 'E'); },
         {kC, kExt, kLink, kD, kCopyLink, Typed(kCopy, 0x3C, FS_FAT), kFree},
         [](LiveDisk& l) { l.parts[3].serialNumber = 1, l.parts[5].serialNumber = 2; }, false},
        {"a format: the new kind and the line's label",
         [] { return new KXBatchFormat(idD, FS_FAT32, kxBatchLabel("Fresh"), 'D'); },
         {kC, kExt, kLink, Typed(kD, 0x0B, FS_FAT32), kFree},
         [](LiveDisk& l) { std::strcpy(l.parts[3].label, "FRESH"); }, true},
        {"a FAT16 format: the label field padded",
         [] { return new KXBatchFormat(idD, FS_FAT, kxBatchLabel("FRESH"), 'D'); }, {kC, kExt, kLink, kD, kFree},
         [](LiveDisk& l) { std::strcpy(l.parts[3].label, "FRESH      "); }, true},
        {"a format before its label: the boot sector's placeholder",
         [] { return new KXBatchFormat(idD, FS_FAT32, kxBatchLabel("FRESH"), 'D'); },
         {kC, kExt, kLink, Typed(kD, 0x0B, FS_FAT32), kFree},
         [](LiveDisk& l) { std::strcpy(l.parts[3].label, "NO NAME"); }, false},
        {"a format cut after the type byte, its boot sector not written",
         [] { return new KXBatchFormat(idD, FS_FAT32, kxBatchLabel("FRESH"), 'D'); },
         {kC, kExt, kLink, Typed(kD, 0x0B, FS_UNFORMATTED), kFree}, nullptr, false},
        {"a format without a label cannot tell",
         [] { return new KXBatchFormat(idD, FS_FAT, kxBatchLabel(""), 'D'); }, {kC, kExt, kLink, kD, kFree},
         [](LiveDisk& l) { std::strcpy(l.parts[3].label, "NO NAME    "); }, false},
        {"an ext2 format cannot tell", [] { return new KXBatchFormat(idD, FS_EXT2, kxBatchLabel("FRESH"), 'D'); },
         {kC, kExt, kLink, Typed(kD, 0x83, FS_EXT2), kFree},
         [](LiveDisk& l) { std::strcpy(l.parts[3].label, "FRESH"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<KXBatchOperation> op(c.op());
        LiveDisk live(c.live);
        // A case with nullptr leaves labels and serials as LiveDisk built them.
        if (c.read) c.read(live);
        EXPECT_EQ(op->ResultOnDisks(&live.disk), c.done);
    }
}

// A format run again after a cut takes its partition as the cut left it,
// at the recorded place only.
TEST(BatchResult, AFormatRunAgainFindsItsPartitionWhateverItHolds) {
    KXBatchFormat format(idD, FS_FAT, kxBatchLabel("FRESH"), 'D');
    // The first entry lies exactly at D:'s place but has type 0x0E and no file system; the second
    // has the recorded type, kind and start but is 16065 sectors long, not 16002.
    LiveDisk live({Typed(kD, 0x0E, FS_UNFORMATTED), {16128, 16065, 0x06, FS_FAT}});
    // Without the again mark the contents count too, so the entry is refused with 2.
    EXPECT_EQ(format.CheckUniqueIDParams(&live.parts[0]), 2u);
    // The mark lifts the check of type and kind but not that of the extent, which is why the
    // second entry still fails below.
    format.again = true;
    EXPECT_EQ(format.CheckUniqueIDParams(&live.parts[0]), KX_OK);
    EXPECT_EQ(format.CheckUniqueIDParams(&live.parts[1]), 2u);
}

// A copy cut short is written again only while nothing on its disk is
// numbered after it, or while it keeps the marker type of a copy without a
// record: the boot files it may have renumbered already would otherwise be
// renumbered twice.
TEST(BatchResult, AHalfCopyIsWrittenAgainOnlyWhenNothingIsNumberedAfterIt) {
    // kLinux takes the container's start as a primary, for a disk without logical drives;
    // kPrimaryCopy begins where kFree does, outside the container.
    const Entry kLinux{16065, 16002, 0x83, FS_EXT2}, kPrimaryCopy{64260, 16002, 0x83, FS_UNFORMATTED};
    struct Case {
        const char* name;
        // The copy's target region: 32130 to 64260 inside the container, or 64260 to 96390 behind
        // it.
        u32 regionStart, regionEnd;
        std::vector<Entry> live;
        // Entry has no flag for this, so the loop marks these indices. Links are not listed, since
        // their kind already tells them apart.
        std::vector<std::size_t> logical;  // entries in the container
        // Null when HalfCopy should find nothing; otherwise only the start sector is compared.
        const Entry* half;
        bool again;
    } cases[] = {
        {"the last logical drive", kFreeStart, kFreeEnd, {kC, kExt, kLink, kD, kCopyLink, kCopy, kFree}, {3, 5},
         &kCopy, true},
        {"a logical drive before another", kFreeStart, kFreeEnd,
         {kC, kExt, kLink, kD, kCopyLink, kCopy, {64260, 63, 0x05, FS_EPBR}, {64323, 16002, 0x83, FS_EXT2}},
         {3, 5, 7}, &kCopy, false},
        {"a logical drive before another, under the marker type", kFreeStart, kFreeEnd,
         {kC, kExt, kLink, kD, kCopyLink, Typed(kCopy, 0x3C, FS_RECOVERABLE), {64260, 63, 0x05, FS_EPBR},
          {64323, 16002, 0x83, FS_EXT2}},
         {3, 5, 7}, &kCopy, true},
        {"a primary on a disk with logical drives", 64260, 96390, {kC, kExt, kLink, kD, kPrimaryCopy}, {3},
         &kPrimaryCopy, false},
        {"the same under the marker type", 64260, 96390,
         {kC, kExt, kLink, kD, Typed(kPrimaryCopy, 0x3C, FS_RECOVERABLE)}, {3}, &kPrimaryCopy, true},
        {"a primary behind the others", 64260, 96390, {kC, kLinux, kPrimaryCopy}, {}, &kPrimaryCopy, true},
        {"no entry in the region", kFreeStart, kFreeEnd, {kC, kExt, kLink, kD, kFree}, {3}, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveDisk live(c.live);
        u8 slot = 0;
        for (std::size_t k = 0; k < live.parts.size(); ++k) {
            partition_info_tag& p = live.parts[k];
            const bool logical = std::find(c.logical.begin(), c.logical.end(), k) != c.logical.end();
            if (logical) p.flags |= PI_LOGICAL;
            if (p.fsKind == FS_EPBR) p.flags |= PI_LOGICAL;
            // Numbers the entries by their place in the disk's main table: C: gets 0, the
            // container 1, a primary copy behind them 2. Logical drives, links and free space take
            // 0 and do not advance slot, since slot++ runs only for the rest.
            p.tableIndex = logical || p.fsKind == FS_EPBR || p.fsKind == FS_FREE ? 0 : slot++;
        }
        // The source identity is D: in each case, even on the disk that holds no such drive; what
        // varies is the region and the entries around it.
        KXBatchCopy copy(idD, 0, c.regionStart, c.regionEnd, 'E');
        const partition_info_tag* half = copy.HalfCopy(&live.disk);
        // The link at 32130 lies in the region too, so the expected 32193 also shows that HalfCopy
        // passes over links. Zero stands for no entry on both sides.
        EXPECT_EQ(half ? half->startSector : 0u, c.half ? c.half->start : 0u);
        // With another drive at 64323 behind the copy the half is found, yet the answer is no
        // unless the copy has the marker type.
        EXPECT_EQ(copy.MayRunAgain(&live.disk), c.again);
    }
}

}  // namespace

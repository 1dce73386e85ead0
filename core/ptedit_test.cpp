// Partition-table editing on simulated disks: every edit is read back by
// sfdisk and by the engine's own chain reader, and touches only the sectors
// it must.
#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>

#include "core/kxpartedit.h"
#include "kxtest_engine.h"
#include "pttest_support.h"

namespace kxtest {
namespace {

using pttest::SfPart;

// The edits on this disk reach up to 50 C, the end of the grown extended partition, so the size
// must stay above that.
constexpr std::uint32_t CYLS = 64;

std::vector<std::uint8_t> Snapshot(const Image& img) { return pttest::Snapshot(img.path()); }

// The link flag is needed because an extended partition and the link record for its first boot
// record start at the same sector. Free records are passed over, and null comes back if nothing
// matches.
partition_info_tag* RecordAt(disk_info_tag* di, std::uint32_t start, bool link = false) {
    for (partition_info_tag* p = di->firstPi; p; p = p->next)
        if (p->startSector == start && !kxIsFree(p) && kxIsLink(p) == link) return p;
    return nullptr;
}

// Checks both rounding functions against values worked out by hand. For the position case 1100
// with offset 945, the first grid point is 1008 - 945 = 63 and the remainder (1100 - 63) % 1008 is
// 29, so rounding down gives 1071 and rounding up gives 1100 + 979 = 2079.
TEST(Rounding, SizesAndPositionsOnTheirGrids) {
    struct Case {
        bool pos;
        u32 a, unit, value, mode, expected;
    };
    // Size grid base + k x unit; position grid p + offset = k x unit.
    const Case cases[] = {
        {false, 1008, 1008, 500, ROUND_UP, 1008},        // below the base
        {false, 0, 1008, 2016, ROUND_UP, 2016},          // on the grid
        {false, 0, 1008, 2017, ROUND_UP, 3024},
        {false, 0, 1008, 2017, ROUND_DOWN, 2016},
        {false, 0, 1008, 2519, ROUND_NEAREST, 2016},     // e = 503 < 504
        {false, 0, 1008, 2520, ROUND_NEAREST, 3024},     // e = 504 goes up
        {false, 63, 1008, 1070, 7, 63},                  // any other mode rounds down
        {true, 945, 1008, 10, ROUND_UP, 63},             // start one track into a cylinder
        {true, 945, 1008, 1100, ROUND_UP, 2079},
        {true, 945, 1008, 1100, ROUND_DOWN, 1071},
        {true, 1008, 1008, 1500, ROUND_NEAREST, 1008},   // whole-unit offset: multiples of the unit
        {true, 1008, 1008, 1600, ROUND_NEAREST, 2016},
    };
    for (const Case& c : cases) {
        u32 got = c.pos ? kxRoundPos(c.a, c.unit, c.value, c.mode) : kxRoundSize(c.a, c.unit, c.value, c.mode);
        EXPECT_EQ(got, c.expected) << (c.pos ? "pos " : "size ") << c.a << "/" << c.unit << " " << c.value << " mode "
                                   << c.mode;
    }
}

// Runs the slot search on hand-made chains without opening a disk. A free slot asked for is
// granted, a taken or invalid one falls back to the lowest free slot, and a full table gives
// MBR_NO_SLOT.
TEST(MbrSlots, PreferredFreeOrLowestFree) {
    disk_info_tag di{};
    partition_info_tag recs[4]{};
    // Links up to four records in the order given, one for each index, and turns PI_NO_TABLE_INDEX
    // into a free record.
    auto chain = [&](std::initializer_list<u8> indices) {
        di.firstPi = nullptr;
        partition_info_tag** at = &di.firstPi;
        int i = 0;
        for (u8 index : indices) {
            // Resetting the record also clears the next pointer left by an earlier chain.
            recs[i] = partition_info_tag{};
            recs[i].disk = &di;
            recs[i].tableIndex = index;
            recs[i].fsKind = index == PI_NO_TABLE_INDEX ? FS_FREE : FS_FAT;
            *at = &recs[i];
            // From here on the following record is hooked into this one's next field.
            at = &recs[i++].next;
        }
    };
    chain({});
    EXPECT_EQ(FindAvailMbrSlot(&di, 2), 2);
    EXPECT_EQ(FindAvailMbrSlot(&di, 9), 0);
    chain({PI_NO_TABLE_INDEX});  // one free record: the disk is blank
    EXPECT_EQ(FindAvailMbrSlot(&di, 3), 3);
    chain({0, 2});
    // Slots 0 and 2 are taken, so a request for 2 falls back to 1, while 3 is free and is granted
    // as asked.
    EXPECT_EQ(FindAvailMbrSlot(&di, 2), 1);
    EXPECT_EQ(FindAvailMbrSlot(&di, 3), 3);
    EXPECT_EQ(FindAvailMbrSlot(&di, 255), 1);
    chain({0, 1, 2, 3});
    EXPECT_EQ(FindAvailMbrSlot(&di, 1), MBR_NO_SLOT);
}

// A sequence of edits on a blank second disk, as NT 4.0 lays tables out.
struct Step {
    // One edit with what must hold after it. The steps run in order on the same disk, so each
    // starts from the table that the step before has left.
    std::string name;
    std::function<KXRESULT(disk_info_tag*)> edit;
    std::vector<SfPart> sfdisk;          // partitions sfdisk reads afterwards
    // This is an upper bound: a listed sector may stay unchanged, but a change in a sector that is
    // not listed fails the step.
    std::set<std::uint32_t> changed;     // sectors the edit may write
    bool sameAfterReading = true;        // the chain read back equals the edited one
};

// Gives each test a system disk as disk 0 and an image of its own as disk 1, the one that is
// edited.
class EditSequence : public EngineTest {
protected:
    Image sys = systemDisk();
    Image img = image(1, CYLS);

    // Closes and opens the library again so that the chain is built from the disk and not from the
    // edited records. Disk and record pointers must be fetched anew afterwards.
    void Reopen() {
        kxCloseAllHandles();
        kxLibClose();
        InspectLogCapture(true);
        // A failure here leaves only this helper, not the test that called it.
        ASSERT_EQ(kxLibOpen(), KX_OK);
    }
};

// Takes one disk through creates, deletes, resizes, a move and type changes. After each step the
// sectors written, the table as sfdisk reads it and the chain read back are compared with what the
// step expects.
TEST_F(EditSequence, TablesReadBackThroughSfdiskAndTheChainReader) {
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    // The changed sets follow the code paths. The second logical partition, asked for at 10 C,
    // writes its first data sector 10 C + S, its boot record at 10 C and the link in the record at
    // 4 C. Deleting it touches only 4 C, since bridging the chain leaves the dropped record as it
    // is. Growing the last one touches sector 0 for the extended partition, 4 C for the link and
    // 20 C for the data entry.
    const std::vector<Step> steps = {
        {"primary on a blank disk",
         [](disk_info_tag* di) { return kxCreatePartition(di, 0x06, S, 4 * C - S, 255); },
         {{S, 4 * C - S, 0x06}},
         {0, S}},
        {"extended partition",
         [](disk_info_tag* di) { return kxCreatePartition(di, 0x05, 4 * C, 40 * C, 255); },
         {{S, 4 * C - S, 0x06}, {4 * C, 40 * C, 0x05}},
         {0, 4 * C}},
        {"first logical takes the first extended boot record",
         [](disk_info_tag* di) { return kxCreatePartition(di, 0x06, 4 * C + S, 6 * C - S, 255); },
         {{S, 4 * C - S, 0x06}, {4 * C, 40 * C, 0x05}, {4 * C + S, 6 * C - S, 0x06}},
         {4 * C, 4 * C + S}},
        {"second logical links from the first",
         [](disk_info_tag* di) { return kxCreatePartition(di, 0x83, 10 * C, 10 * C, 255); },
         {{S, 4 * C - S, 0x06}, {4 * C, 40 * C, 0x05}, {4 * C + S, 6 * C - S, 0x06}, {10 * C + S, 10 * C - S, 0x83}},
         {4 * C, 10 * C, 10 * C + S}},
        {"third logical fills the extended partition",
         [](disk_info_tag* di) { return kxCreatePartition(di, 0x07, 20 * C, 24 * C, 255); },
         {{S, 4 * C - S, 0x06},
          {4 * C, 40 * C, 0x05},
          {4 * C + S, 6 * C - S, 0x06},
          {10 * C + S, 10 * C - S, 0x83},
          {20 * C + S, 24 * C - S, 0x07}},
         {10 * C, 20 * C, 20 * C + S}},
        {"deleting the middle logical links its neighbours",
         [](disk_info_tag* di) { return kxDeletePartition(RecordAt(di, 10 * C + S)); },
         {{S, 4 * C - S, 0x06}, {4 * C, 40 * C, 0x05}, {4 * C + S, 6 * C - S, 0x06}, {20 * C + S, 24 * C - S, 0x07}},
         {4 * C}},
        {"growing the last logical grows the extended partition first",
         [](disk_info_tag* di) { return kxResizePartition(RecordAt(di, 20 * C + S), 30 * C - S); },
         {{S, 4 * C - S, 0x06}, {4 * C, 46 * C, 0x05}, {4 * C + S, 6 * C - S, 0x06}, {20 * C + S, 30 * C - S, 0x07}},
         {0, 4 * C, 20 * C}},
        {"shrinking the first logical",
         [](disk_info_tag* di) { return kxResizePartition(RecordAt(di, 4 * C + S), 3 * C - S); },
         {{S, 4 * C - S, 0x06}, {4 * C, 46 * C, 0x05}, {4 * C + S, 3 * C - S, 0x06}, {20 * C + S, 30 * C - S, 0x07}},
         {4 * C}},
        {"moving a logical up rewrites its record and the link to it",
         [](disk_info_tag* di) { return kxMovePartition(RecordAt(di, 20 * C + S), 24 * C + S, 26 * C - S); },
         {{S, 4 * C - S, 0x06}, {4 * C, 46 * C, 0x05}, {4 * C + S, 3 * C - S, 0x06}, {24 * C + S, 26 * C - S, 0x07}},
         {4 * C, 24 * C}},
        {"marking recoverable changes only the type byte",
         [](disk_info_tag* di) {
             partition_info_tag* p = RecordAt(di, 4 * C + S);
             KXRESULT r = kxChangePartType(p, PT_TYPE_RECOVERABLE, FS_RECOVERABLE);
             // The record keeps type 0x06 and gains a flag, while the table on disk holds 0x3C.
             // That difference is why this step does not compare the edited chain with the one
             // read back.
             EXPECT_TRUE(p->flags & PI_HIDDEN_RECOVERABLE);
             EXPECT_EQ(p->type, 0x06);
             return r;
         },
         {{S, 4 * C - S, 0x06}, {4 * C, 46 * C, 0x05}, {4 * C + S, 3 * C - S, 0x3C}, {24 * C + S, 26 * C - S, 0x07}},
         {4 * C},
         false},
        {"and back",
         [](disk_info_tag* di) {
             partition_info_tag* p = RecordAt(di, 4 * C + S);
             KXRESULT r = kxChangePartType(p, 0x0E, FS_UNFORMATTED);
             // Setting an ordinary type clears the flag and this time changes the type in the
             // record as well.
             EXPECT_FALSE(p->flags & PI_HIDDEN_RECOVERABLE);
             EXPECT_EQ(p->type, 0x0E);
             return r;
         },
         {{S, 4 * C - S, 0x06}, {4 * C, 46 * C, 0x05}, {4 * C + S, 3 * C - S, 0x0E}, {24 * C + S, 26 * C - S, 0x07}},
         {4 * C}},
        {"deleting the only logical of the first record keeps the record",
         [](disk_info_tag* di) {
             KXRESULT r = kxDeletePartition(RecordAt(di, 4 * C + S));
             // The true asks for the link record: the extended partition starts at 4 C too and
             // would be found otherwise.
             partition_info_tag* first = RecordAt(di, 4 * C, true);
             EXPECT_NE(first, nullptr);
             if (first) {
                 // The link shrinks to its own track, which frees the space behind it. The next
                 // step depends on this when it places a partition at 4 C + S.
                 EXPECT_EQ(first->sectorCount, S);
             }
             return r;
         },
         {{S, 4 * C - S, 0x06}, {4 * C, 46 * C, 0x05}, {24 * C + S, 26 * C - S, 0x07}},
         {4 * C}},
        {"a logical in the emptied slot reuses that record",
         [](disk_info_tag* di) { return kxCreatePartition(di, 0x06, 4 * C + S, 4 * C - S, 255); },
         {{S, 4 * C - S, 0x06}, {4 * C, 46 * C, 0x05}, {4 * C + S, 4 * C - S, 0x06}, {24 * C + S, 26 * C - S, 0x07}},
         {4 * C, 4 * C + S}},
        {"deleting the extended partition drops its logicals",
         [](disk_info_tag* di) { return kxDeletePartition(di->extendedPi); },
         {{S, 4 * C - S, 0x06}},
         {0}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::vector<std::uint8_t> before = Snapshot(img);
        // An ASSERT, because the later steps build on this one and would only fail in its wake.
        ASSERT_EQ(step.edit(GetDi(1)), KX_OK);
        std::set<std::uint32_t> changed = pttest::ChangedSectors(before, Snapshot(img));
        // Testing each changed sector by itself names the stray one in the failure message.
        for (std::uint32_t s : changed) EXPECT_TRUE(step.changed.count(s)) << "sector " << s << " changed";
        EXPECT_EQ(pttest::Sfdisk(img.path()), step.sfdisk);

        // Callers rebuild the free space after a delete or a move.
        vRemoveFree(GetDi(1));
        ASSERT_EQ(kxAddFree(GetDi(1)), KX_OK);
        // Taken before the library is closed, as the records it reads belong to the open library.
        std::vector<Rec> edited = ChainOf(GetDi(1));
        Reopen();
        disk_info_tag* di = GetDi(1);
        ASSERT_NE(di, nullptr);
        // The captured log is printed with a failure to show what the reader objected to.
        EXPECT_FALSE(di->flags & DI_TABLES_BAD) << InspectLogCapture(false);
        if (step.sameAfterReading) {
            EXPECT_EQ(ChainOf(di), edited);
        }
    }
}

// A write cache may put sectors on the disk in any order between flushes:
// a new extended boot record must be flushed before the record that links
// to it is rewritten, or a cut leaves the chain pointing at a stale sector.
TEST_F(EditSequence, ANewExtendedRecordIsOnTheDiskBeforeItsLink) {
    // The extra settings switch on the log of disk requests that the checks below read.
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}, "\n[power]\nlog = 1\n"), KX_OK);
    ASSERT_EQ(kxCreatePartition(GetDi(1), 0x05, 4 * C, 40 * C, 255), KX_OK);
    ASSERT_EQ(kxCreatePartition(GetDi(1), 0x06, 4 * C + S, 6 * C - S, 255), KX_OK);
    const std::filesystem::path log = tmp.path() / "state" / "power.log";
    // The disk's requests since the log was last emptied: "write SECTOR" or "flush".
    auto requests = [&] {
        // Returns the requests to disk 1 in order and deletes the log, so the next call sees only
        // what came after.
        std::vector<std::string> out;
        const std::vector<u8> listed = testsupport::read_file(log);
        std::istringstream lines(std::string(listed.begin(), listed.end()));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream f(line);
            std::string n, disk;
            u64 first = 0;
            // A flush line has no sector number in third place; that does no harm, since first is
            // used for writes only.
            f >> n >> disk >> first;
            if (n == "flush" && disk == "disk1") out.push_back("flush");
            if (n != "flush" && disk == "disk1") out.push_back("write " + std::to_string(first));
        }
        std::filesystem::remove(log);
        return out;
    };
    // This is the order that matters: the new record at 10 C, a flush, and only then the record at
    // 4 C that links to it.
    const std::vector<std::string> recordThenLink = {"write " + std::to_string(10 * C), "flush",
                                                     "write " + std::to_string(4 * C)};
    auto linkAfterRecord = [&](const std::vector<std::string>& seen) {
        // The search wants the three requests side by side, so another write between them would
        // fail the test too.
        return std::search(seen.begin(), seen.end(), recordThenLink.begin(), recordThenLink.end()) != seen.end();
    };
    // Called for its side effect: it drops the requests of the setup above.
    requests();
    ASSERT_EQ(kxCreatePartition(GetDi(1), 0x83, 10 * C, 10 * C, 255), KX_OK);
    std::vector<std::string> seen = requests();
    EXPECT_TRUE(linkAfterRecord(seen)) << "create: " << testing::PrintToString(seen);

    // Moved back up a cylinder and down again: the record at 10 C is new the second time.
    ASSERT_EQ(kxMovePartition(RecordAt(GetDi(1), 10 * C + S), 11 * C + S, 9 * C - S), KX_OK);
    // Drops the requests of the first move, so that only the move back to 10 C is examined.
    requests();
    ASSERT_EQ(kxMovePartition(RecordAt(GetDi(1), 11 * C + S), 10 * C + S, 9 * C - S), KX_OK);
    seen = requests();
    EXPECT_TRUE(linkAfterRecord(seen)) << "move: " << testing::PrintToString(seen);
}

// The first partition on an empty disk must bring boot code with it, and on a blank disk the slot
// asked for must be granted.
TEST_F(EditSequence, BlankDiskGetsTheStandardMasterBootRecord) {
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    ASSERT_EQ(kxCreatePartition(GetDi(1), 0x06, S, 4 * C - S, 2), KX_OK);
    std::vector<std::uint8_t> mbr = img.read(0);
    // Only the first 440 bytes are compared, the boot code area. The partition entry follows later
    // in the sector and differs from the template.
    EXPECT_TRUE(std::equal(mbr.begin(), mbr.begin() + 440, kxStandardMbr()));
    std::string code(mbr.begin(), mbr.begin() + 440);
    // The messages of the standard boot code serve as a second check that does not rely on
    // kxStandardMbr itself.
    for (const char* text : {"Invalid partition table", "Error loading operating system", "Missing operating system"})
        EXPECT_NE(code.find(text), std::string::npos) << text;
    EXPECT_EQ(RecordAt(GetDi(1), S)->tableIndex, 2);
    EXPECT_EQ(pttest::Sfdisk(img.path()), (std::vector<SfPart>{{S, 4 * C - S, 0x06}}));
}

// Cylinder numbers in a table entry have 10 bits, so 1023 is the highest that fits. The partition
// starts at cylinder 1000, which can be stored, and ends in cylinder 1099, which cannot.
TEST_F(EditSequence, EntriesPastCylinder1023CarryPlaceholders) {
    Image big = image(1, 1100);
    ASSERT_EQ(open({fixed(0, sys), fixed(1, big)}), KX_OK);
    ASSERT_EQ(kxCreatePartition(GetDi(1), 0x06, 1000 * C + S, 100 * C - S, 255), KX_OK);
    std::vector<std::uint8_t> mbr = big.read(0);
    const std::uint8_t* e = mbr.data() + 0x1BE;
    // Head 1 comes first. Cylinder 1000 is 0x3E8: its two high bits join sector 1 to give 0xC1,
    // and the low byte is 0xE8.
    EXPECT_EQ(std::vector<std::uint8_t>(e + 1, e + 4), (std::vector<std::uint8_t>{1, 0xC1, 0xE8}));  // 1000/1/1
    // The end is replaced by the highest values: head 15, then sector 63 with both cylinder bits
    // set (0xFF) and the low byte 0xFF.
    EXPECT_EQ(std::vector<std::uint8_t>(e + 5, e + 8), (std::vector<std::uint8_t>{15, 0xFF, 0xFF}));  // 1023/15/63
    Reopen();
    // The chain reader has to accept such placeholders without marking the table bad.
    EXPECT_FALSE(GetDi(1)->flags & DI_TABLES_BAD) << InspectLogCapture(false);
}

// Edits that must fail leave the tables, the other sectors and the chain as
// they were.
struct Refusal {
    // One edit that must be refused, with the exact error code it must return.
    std::string name;
    std::function<KXRESULT(disk_info_tag*)> edit;
    KXRESULT result;
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class Refusals : public EditSequence, public ::testing::WithParamInterface<Refusal> {};

// Each case starts from a fresh disk with primaries at S to 4 C and 30 C to 34 C, an extended
// partition from 4 C to 24 C, and one logical partition from 4 C + S to 8 C.
TEST_P(Refusals, ChangeNothing) {
    // FAT16 and ext2-type primaries, an extended partition with one logical.
    img.table(0, {{0x06, S, 4 * C - S}, {0x05, 4 * C, 20 * C}, {0x83, 30 * C, 4 * C}});
    img.table(4 * C, {{0x06, S, 4 * C - S}}, 4 * C);
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    std::vector<Rec> chain = ChainOf(GetDi(1));
    std::vector<std::uint8_t> before = Snapshot(img);
    // The result alone is not enough: the two checks after it show that neither the records nor a
    // single sector changed before the refusal.
    EXPECT_EQ(GetParam().edit(GetDi(1)), GetParam().result);
    EXPECT_EQ(ChainOf(GetDi(1)), chain);
    EXPECT_EQ(pttest::ChangedSectors(before, Snapshot(img)), std::set<std::uint32_t>{});
}

// The numbers are picked to hit one check each. A logical partition of 6 C at 20 C would end at 26
// C, past the extended end at 24 C. One of S sectors would leave nothing after the track kept for
// its boot record. Growing the first primary to end at 5 C would run into the extended partition,
// and giving it 3 C sectors would end it at 3 C + S, off a cylinder. Shrinking the extended
// partition to 3 C would end it at 7 C, inside its logical partition.
INSTANTIATE_TEST_SUITE_P(
    Edits, Refusals,
    ::testing::Values(
        Refusal{"CreateWithoutSectors", [](disk_info_tag* di) { return kxCreatePartition(di, 0x06, 24 * C, 0, 255); },
                KX_ERR_NO_SECTORS},
        Refusal{"PrimaryOverlapsPrimary",
                [](disk_info_tag* di) { return kxCreatePartition(di, 0x06, 33 * C, 4 * C, 255); },
                KX_ERR_PARTITIONS_OVERLAP},
        Refusal{"LogicalCrossesTheExtendedEnd",
                [](disk_info_tag* di) { return kxCreatePartition(di, 0x06, 20 * C, 6 * C, 255); },
                KX_ERR_PARTITIONS_OVERLAP},
        Refusal{"LogicalOverlapsLogical",
                [](disk_info_tag* di) { return kxCreatePartition(di, 0x06, 7 * C, 2 * C, 255); },
                KX_ERR_PARTITIONS_OVERLAP},
        Refusal{"LogicalSmallerThanItsRecordTrack",
                [](disk_info_tag* di) { return kxCreatePartition(di, 0x06, 10 * C, S, 255); },
                KX_ERR_PARTITIONS_OVERLAP},
        Refusal{"ResizeBeyondTheRoom",
                [](disk_info_tag* di) { return kxResizePartition(RecordAt(di, S), 5 * C - S); },
                KX_ERR_RESIZE_TOO_LARGE},
        Refusal{"ResizeFat16OffACylinder",
                [](disk_info_tag* di) { return kxResizePartition(RecordAt(di, S), 3 * C); },
                KX_ERR_RESIZE_UNALIGNED},
        Refusal{"ResizeALinkRecord",
                [](disk_info_tag* di) { return kxResizePartition(RecordAt(di, 4 * C, true), 2 * C); },
                KX_ERR_BAD_ARGUMENT},
        Refusal{"ShrinkExtendedBelowItsLogical",
                [](disk_info_tag* di) { return kxResizePartition(di->extendedPi, 3 * C); }, KX_ERR_BAD_ARGUMENT},
        Refusal{"RetypeARecordWithoutEntry",
                [](disk_info_tag* di) { return kxChangePartType(RecordAt(di, 4 * C, true), 0x06, FS_FAT); },
                KX_ERR_BAD_ARGUMENT},
        Refusal{"WriteAnEntryPastTheFourth",
                [](disk_info_tag* di) { return ModifyPt(di, 0, 200, 40 * C, 42 * C - 1, 0, 0x06); },
                KX_ERR_BAD_ARGUMENT},
        Refusal{"MoveAPrimary",
                [](disk_info_tag* di) { return kxMovePartition(RecordAt(di, 30 * C), 40 * C, 4 * C); },
                KX_ERR_NOT_SUPPORTED},
        Refusal{"LabelAnUnknownKind",
                [](disk_info_tag* di) { return kxSetVolumeLabel(RecordAt(di, 30 * C), "NAME"); },
                KX_ERR_NOT_SUPPORTED}),
    [](const ::testing::TestParamInfo<Refusal>& p) { return p.param.name; });

// With four entries in use, the space at 10 C is free but no slot is left, and the refusal must
// come before sector 0 or the partition's first sector is written.
TEST_F(EditSequence, FullMbrRefusesAPrimary) {
    img.table(0, {{0x06, S, C - S}, {0x83, C, C}, {0x83, 2 * C, C}, {0x83, 3 * C, C}});
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    std::vector<std::uint8_t> before = Snapshot(img);
    EXPECT_EQ(kxCreatePartition(GetDi(1), 0x06, 10 * C, 2 * C, 1), KX_ERR_MBR_FULL);
    EXPECT_EQ(Snapshot(img), before);
}

// The cylinder rule holds only for records flagged as a known type. Type 0x83 is not flagged, so
// an end at 4 C + 100 is accepted.
TEST_F(EditSequence, UnknownTypeResizesOffACylinder) {
    img.table(0, {{0x83, C, 4 * C}});
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    ASSERT_EQ(kxResizePartition(RecordAt(GetDi(1), C), 3 * C + 100), KX_OK);
    EXPECT_EQ(pttest::Sfdisk(img.path()), (std::vector<SfPart>{{C, 3 * C + 100, 0x83}}));
}

// Tables made by another tool, with each extended boot record 2048 sectors
// before its partition, must keep their starts when an entry changes.
TEST_F(EngineTest, ForeignExtendedRecordsKeepTheirDistance) {
    // This disk has 255 heads and 63 sectors per track, so its cylinder is 16065 sectors.
    const std::uint32_t cyl = 255 * 63;
    std::filesystem::path path = tmp.path() / disk(1);
    testsupport::make_image(path, std::uint64_t{40} * cyl * 512);
    testsupport::RunResult made = testsupport::run(
        {"/bin/sh", "-c",
         "printf 'label: dos\\nstart=2048, size=20480, type=83\\nstart=22528, size=143360, type=5\\n"
         "start=24576, size=40960, type=83\\nstart=67584, size=40960, type=82\\n' | " +
             testsupport::sbin("sfdisk") + " --no-reread -q " + path.string()});
    ASSERT_EQ(made.status, 0) << made.out;
    const std::vector<SfPart> madeParts = pttest::Sfdisk(path);
    // Four entries show that sfdisk made the whole table: a primary, the extended partition and
    // two logical ones.
    ASSERT_EQ(madeParts.size(), 4u);

    Image sys0 = systemDisk();
    args.push_back("/IPE");
    ASSERT_EQ(open({fixed(0, sys0), Disk{disk(1), "auto", "fixed", ""}}), KX_OK);
    disk_info_tag* di = GetDi(1);
    partition_info_tag* first = RecordAt(di, 24576);
    partition_info_tag* second = RecordAt(di, 67584);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Noted before the edits, since these two are the only sectors the edits may write.
    const std::uint32_t firstTable = first->tableSector, secondTable = second->tableSector;
    // The first boot record is at 22528, the start of the extended partition, 2048 sectors ahead
    // of its data and not one track.
    EXPECT_EQ(24576 - firstTable, 2048u);

    std::vector<std::uint8_t> before = pttest::Snapshot(path);
    ASSERT_EQ(kxResizePartition(first, 30720), KX_OK);
    // Shrinking the second partition writes two sectors: its own record for the data entry, and
    // the first record for the link that covers it.
    ASSERT_EQ(kxResizePartition(second, 20480), KX_OK);
    EXPECT_EQ(pttest::Sfdisk(path), (std::vector<SfPart>{{2048, 20480, 0x83},
                                                          {22528, 143360, 0x05},
                                                          {24576, 30720, 0x83},
                                                          {67584, 20480, 0x82}}));
    std::set<std::uint32_t> changed = pttest::ChangedSectors(before, pttest::Snapshot(path));
    for (std::uint32_t s : changed) EXPECT_TRUE(s == firstTable || s == secondTable) << "sector " << s;
}

// A label must fill exactly its 11 bytes in the boot sector, whether the text is too long, holds
// accented letters or is missing, and the record must show the same label.
TEST_F(EditSequence, HpfsLabelKeepsToItsField) {
    img.table(0, {{0x07, S, 4 * C - S}});
    img.bootSector(S, "IBM 20.0");
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    partition_info_tag* p = RecordAt(GetDi(1), S);
    ASSERT_EQ(p->fsKind, FS_HPFS);
    // Far longer than the field: only DATA and seven of the x characters fit.
    std::string longLabel(256, 'x');
    longLabel.replace(0, 4, "DATA");
    // Stored as the HPFS format stores one: OEM, upper case, blank-padded;
    // the record shows what the disk holds. 0xE9 is ANSI e-acute, 0x82 its
    // OEM form and 0x90 the OEM capital.
    struct Case {
        const char* typed;
        std::string stored;
        const char* shown;
    };
    // The middle case follows one letter through both code pages: typed as 0xE9, stored as 0x90
    // and shown as 0xC9, the ANSI capital. Its trailing blanks are on the disk but not in the
    // record.
    for (const Case& c : std::vector<Case>{{longLabel.c_str(), "DATAXXXXXXX", "DATAXXXXXXX"},
                                           {"os2 d\xe9v", "OS2 D\x90V    ", "OS2 D\xc9V"},
                                           {nullptr, std::string(11, ' '), ""}}) {
        SCOPED_TRACE(c.typed ? c.typed : "(none)");
        ASSERT_EQ(kxSetVolumeLabel(p, c.typed), KX_OK);
        std::vector<std::uint8_t> bs = img.read(S);
        EXPECT_EQ(std::string(bs.begin() + 43, bs.begin() + 54), c.stored);
        // Bytes 43 to 53 are the field, so byte 54 is the first that an overlong label would
        // spoil.
        EXPECT_EQ(bs[54], 0) << "bytes after the label field";
        EXPECT_STREQ(p->label, c.shown);
    }
}

// Refusals must leave the disk as it was. The FAT case is turned down in the switch of
// kxSetVolumeLabel, the ext2 case in LabelExt2, where the service call is absent.
TEST_F(EditSequence, LabelsOfEnginesNotPresentAreRefused) {
    img.table(0, {{0x06, S, 4 * C - S}, {0x83, 4 * C, 4 * C}});
    img.bootSector(S);
    img.poke(S, 38, {0x29});
    // An ext2 superblock magic at byte 1024 + 56.
    img.poke(4 * C + 2, 56, {0x53, 0xEF});
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    // Without this the ext2 check below could pass for the wrong reason, as unknown kinds get the
    // same error code.
    ASSERT_EQ(RecordAt(GetDi(1), 4 * C)->fsKind, FS_EXT2);
    std::vector<std::uint8_t> before = Snapshot(img);
    EXPECT_EQ(kxSetVolumeLabel(RecordAt(GetDi(1), S), "NEW"), KX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(kxSetVolumeLabel(RecordAt(GetDi(1), 4 * C), "NEW"), KX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Snapshot(img), before);
}

// Starts with two logical partitions, at 4 C + S and 8 C + S, whose boot records are at 4 C and 8
// C. The first partition is deleted, its record is dropped from the chain and then both are built
// up again as an empty slot.
TEST_F(EditSequence, FirstFreeRecordComesAndGoes) {
    img.table(0, {{0x05, 4 * C, 20 * C}});
    img.table(4 * C, {{0x06, S, 4 * C - S}, {0x05, 4 * C, 4 * C}}, 4 * C, 4 * C);
    img.table(8 * C, {{0x06, S, 4 * C - S}}, 8 * C);
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    disk_info_tag* di = GetDi(1);
    partition_info_tag* ext = di->extendedPi;
    ASSERT_NE(ext, nullptr) << InspectLogCapture(false);
    // The next record is itself at 8 C, so the new one would not lie before it.
    EXPECT_EQ(kxCreate1stFree(ext, 8 * C), KX_ERR_FIRST_FREE_NOT_BEFORE_LINK);
    // The first extended boot record goes away: its logical is deleted, then
    // the leading free record and its link record.
    ASSERT_EQ(kxDeletePartition(RecordAt(di, 4 * C + S)), KX_OK);
    // The delete does not rebuild free space, and kxDelete1stFree expects the chain to show the
    // freed room.
    vRemoveFree(di);
    ASSERT_EQ(kxAddFree(di), KX_OK);
    ASSERT_EQ(kxDelete1stFree(ext), KX_OK);
    EXPECT_EQ(RecordAt(di, 4 * C, true), nullptr);
    // The link at 8 C now comes first and its drive follows it, so this second call changes
    // nothing.
    EXPECT_EQ(kxDelete1stFree(ext), KX_OK) << "a link with its logical stays";
    EXPECT_NE(RecordAt(di, 8 * C, true), nullptr);
    // And comes back with an empty slot that points on to the next record.
    ASSERT_EQ(kxCreate1stFree(ext, 4 * C), KX_OK);
    // kxCreate1stFree writes the sector and redirects the next link but adds no record, so this
    // call has to follow it.
    ASSERT_EQ(kxAdd1stEpbrPi(ext), KX_OK);
    std::vector<std::uint8_t> ebr = img.read(4 * C);
    // Entry 0 must be empty, because the slot is kept for a later logical partition and the link
    // goes in entry 1.
    EXPECT_EQ(std::vector<std::uint8_t>(ebr.begin() + 0x1BE, ebr.begin() + 0x1CE), std::vector<std::uint8_t>(16, 0));
    EXPECT_EQ(ebr[0x1CE + 4], 0x05);
    // Links count from the extended start: 8 C - 4 C = 4 C.
    EXPECT_EQ(kxGetLe32(ebr.data() + 0x1CE + 8), 4 * C);
    EXPECT_EQ(RecordAt(di, 8 * C, true)->tableSector, 4 * C);
    // sfdisk must still reach the partition at 8 C + S through the rebuilt record.
    EXPECT_EQ(pttest::Sfdisk(img.path()),
              (std::vector<SfPart>{{4 * C, 20 * C, 0x05}, {8 * C + S, 4 * C - S, 0x06}}));
}

}  // namespace
}  // namespace kxtest

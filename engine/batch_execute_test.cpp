// Running batch operations on the live disks of the "mixed" machine: the
// checks that come before any engine work, the operations that need none,
// and the choice of move and resize steps. Where an engine operation must
// fail, the disks are read-only, so no engine operation can succeed; where
// an operation must need none, its success shows that none ran.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "batch_test_support.h"
#include "engine/enapi.h"
#include "entest.h"
#include "recording_bridge.h"

namespace {

using batchtest::Id;

// Runs operations directly, without the builder or a batch file, and judges each by its return
// code, the changed flag and the status records the bridge collected. The identities are constants
// that match the machine's layout, and a failing case usually alters one field of a copy. Tests
// that look at what is announced or at engine errors reopen the library on read-only disks first.
// The identity tests need no machine: they compare an operation with a record built in memory. The
// last tests also ask the system which drive letters exist.
class BatchExecute : public entest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        Make("mixed");
        ASSERT_EQ(OpenLibrary(), KX_OK);
        Trace();
    }
    void TearDown() override {
        // The environment outlives a test, so a converter chosen by ConvertIs would otherwise
        // still be in force for the next one.
        unsetenv("NTSIM_PROGRAMS");
        MachineTest::TearDown();
    }
    // Every write to the disks fails from now on (the library is opened again).
    void ReadOnlyDisks() {
        // The machine description is edited while the library is closed and takes effect with the
        // second open. Records fetched through Live before this call have to be fetched again.
        CloseLibrary();
        std::string ini = (dir_ / "machine.ini").string();
        auto text = testsupport::read_file(ini);
        std::string t(text.begin(), text.end());
        // 13 is the length of the text searched for, so the new line goes in right behind it and
        // the next search starts past the match.
        for (std::size_t at = 0; (at = t.find("media = fixed", at)) != std::string::npos; at += 13)
            t.insert(at + 13, "\nread_only = 1");
        testsupport::write_file(ini, {t.begin(), t.end()});
        win32::ResetForTests();
        ASSERT_EQ(OpenLibrary(), KX_OK);
    }
    // Boot record entries are skipped, so a start sector leads to the partition or free region
    // itself. A miss is noted as a failure but does not end the test, and the caller gets null.
    partition_info_tag* Live(int disk, u32 start) {
        for (partition_info_tag* p = GetDi(disk)->firstPi; p; p = p->next)
            if (p->startSector == start && p->fsKind != FS_EPBR) return p;
        ADD_FAILURE() << "no record at " << start;
        return nullptr;
    }
    // The programs folder where "convert" is a host program of our choice.
    void ConvertIs(const std::string& program) {
        auto dir = tmp_.path() / "programs";
        std::filesystem::create_directories(dir);
        // A link cannot be created over an existing name, and a test may choose a converter more
        // than once.
        std::filesystem::remove(dir / "convert");
        std::filesystem::create_symlink(program, dir / "convert");
        setenv("NTSIM_PROGRAMS", dir.c_str(), 1);
    }

    testsupport::RecordingBridge bridge;
    int changed = -1;
};

// Disk 0: C: FAT16 63+32067, G: FAT12 48195+16065, extended 64260+112455
// holding a FAT32 logical 64323+80262 and ext2 160713+16002.
const auto kC = Id(0, 1, 63, 32067, 0x04, 1, 'C', "SYSTEM");
// The arguments are disk, class, start, sector count, type byte, file system kind, letter and
// label; a star stands for no letter.
const auto kG = Id(0, 1, 48195, 16065, 0x01, 1, 'G', "TOOLS");
const auto kExtended = Id(0, 2, 64260, 112455, 0x05, 5, '*', "");
const auto kFat32 = Id(0, 4, 64323, 80262, 0x0B, 13, '*', "BIGDATA");

TEST_F(BatchExecute, TheChecksBeforeTheEngineWork) {
    struct Case {
        const char* name;
        UNIQUE_PARTITION_ID id;
        KXRESULT code;
        const char* trace;
    };
    // Each altered copy differs from C: in a single field, so the resulting code can be put down
    // to that field.
    auto moved = kC;
    moved.startSector = 64;
    auto otherType = kC;
    otherType.partType = 0x06;
    auto otherKind = kC;
    otherKind.fsKind = 13;
    auto noDisk = kC;
    noDisk.diskNumber = 5;
    // 3 is not one of the class values FindLive knows, so it is refused before any search.
    auto badClass = kC;
    badClass.partClass = 3;
    // 4 is a valid class, so this one does get to the search, which finds no logical drive at 63.
    auto asLogical = kC;
    asLogical.partClass = 4;
    std::vector<Case> cases = {
        {"no such disk", noDisk, 635, "\nDelete::ExecuteOp: Unable to find the correct drive for operation (DriveId = 5)"},
        {"no such class", badClass, 630, nullptr},
        {"no logical drive there", asLogical, 631, nullptr},
        {"nothing but free space", Id(0, 1, 32130, 16065, 0, 3, '*', ""), 631, nullptr},
        {"moved by one sector", moved, 632, "CheckUniqueIDParams: pi->StartSect 63 != StartSect_Before 64\n"},
        {"another type byte", otherType, 632, "CheckUniqueIDParams: pi->PartType 4 != PartitionType_Before 6\n"},
        {"another file system", otherKind, 632, "CheckUniqueIDParams: pi->FSType 1 != FSType_Before 13\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so the count of one below belongs to this case alone.
        bridge.clear();
        KXBatchDelete op(c.id);
        EXPECT_EQ(op.ExecuteOp(2, 3, &changed), c.code);
        EXPECT_EQ(changed, 0);
        // The operation was announced before it failed.
        ASSERT_EQ(bridge.operations.size(), 1u);
        EXPECT_EQ(bridge.operations[0].opType, BATCH_DELETE);
        std::string trace = Trace();
        // Cases with a null text are judged by their code alone.
        if (c.trace) {
            EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
        }
    }
}

TEST_F(BatchExecute, TheStatusRecordDescribesTheRecordedPartition) {
    KXBatchSetVolLabel op(kC, kxBatchLabel("NEWSYS"));
    // The result is left unchecked, since the record is sent before the engine work and does not
    // depend on how that ends.
    op.ExecuteOp(2, 3, &changed);
    ASSERT_EQ(bridge.operations.size(), 1u);
    const current_op_tag& s = bridge.operations[0];
    EXPECT_EQ(s.opIndex, 2);
    EXPECT_EQ(s.opCount, 3);
    EXPECT_EQ(s.opType, BATCH_LABEL);
    EXPECT_EQ(s.source.driveLetter, 'C');
    EXPECT_STREQ(s.source.label.text, "SYSTEM");
    EXPECT_EQ(s.source.fsKind, 1);
    EXPECT_EQ(s.source.partClass, 1u);
    EXPECT_EQ(s.source.sectorCount, 32067u);
    EXPECT_EQ(s.source.extra, 512u);
    EXPECT_EQ(s.source.diskPlusOne, 1);
    EXPECT_STREQ(s.target.label.text, "NEWSYS");
}

TEST_F(BatchExecute, AFailingEngineOperationCountsAsNoChange) {
    ReadOnlyDisks();
    std::vector<std::pair<const char*, std::unique_ptr<KXBatchOperation>>> ops;
    ops.emplace_back("delete", std::make_unique<KXBatchDelete>(kG));
    ops.emplace_back("label", std::make_unique<KXBatchSetVolLabel>(kG, kxBatchLabel("X")));
    ops.emplace_back("retest", std::make_unique<KXBatchBadSectorRetest>(kG));
    ops.emplace_back("hide", std::make_unique<KXBatchHide>(kG));
    ops.emplace_back("set active", std::make_unique<KXBatchSetActive>(kG));
    ops.emplace_back("to HPFS", std::make_unique<KXBatchConvertTo>(kG, FS_HPFS));
    ops.emplace_back("copy", std::make_unique<KXBatchCopy>(kG, 1, 48195, 64260, 'I'));
    // The new partition takes the whole gap between C: and G:, from 63 + 32067 = 32130 up to
    // 48195.
    ops.emplace_back("create", std::make_unique<KXBatchCreate>(Id(0, 1, 32130, 16065, 0, 3, '*', ""), 32130, 48195,
                                                               1, 0x06, 1, 'H', kxBatchLabel("NEW")));
    for (auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        KXRESULT r = op->ExecuteOp(1, 1, &changed);
        // Past the checks: the engine's own answer.
        EXPECT_NE(r, KX_OK);
        // The checks before the engine work answer with codes from 630 to 635, for example 635 for
        // a missing disk and 632 for a mismatch. A code outside that range shows that the
        // operation got past them.
        EXPECT_TRUE(r < 630 || r > 635) << r;
        EXPECT_EQ(changed, 0);
    }
}

TEST_F(BatchExecute, HidingAHiddenOrUnhidingAVisiblePartitionIsDoneWithoutTheEngine) {
    // The change is made to the record in memory alone, which is what the operations compare
    // against; the disk image keeps its type byte.
    Live(0, 48195)->type = 0x11;  // G: as a hidden FAT12
    auto hidden = kG;
    // The identity has to carry the same byte, or the comparison would refuse the operation before
    // the hidden state is looked at.
    hidden.partType = 0x11;
    KXBatchHide hide(hidden);
    EXPECT_EQ(hide.ExecuteOp(1, 2, &changed), KX_OK);
    EXPECT_EQ(changed, 1);
    KXBatchUnHide unhide(kC, 'Q');
    EXPECT_EQ(unhide.ExecuteOp(2, 2, &changed), KX_OK);
    EXPECT_EQ(changed, 1);
    // Q was asked for, but a partition that is already visible keeps its own letter.
    EXPECT_EQ(Live(0, 63)->driveLetter, 'C');
    ASSERT_EQ(bridge.operations.size(), 2u);
    // The banner of an unhide shows the letter to give.
    EXPECT_EQ(bridge.operations[1].source.driveLetter, 'Q');
}

TEST_F(BatchExecute, ACancelRequestComesBackAsTheResult) {
    bridge.cancelAfterProgressCalls = 0;
    // C: is visible, so no engine work is needed and the request can surface only through the
    // closing of the progress scope.
    KXBatchUnHide unhide(kC, 'C');
    EXPECT_EQ(unhide.ExecuteOp(1, 1, &changed), KX_ERR_CANCELLED);
}

TEST_F(BatchExecute, ConversionsThatAreNotPossibleAreNotReportedAsDone) {
    // ext2 to NTFS is no conversion the engine or the system offers.
    KXBatchConvertTo other(Id(0, 4, 160713, 16002, 0x83, 9, '*', ""), FS_NTFS);
    EXPECT_EQ(other.ExecuteOp(1, 1, &changed), KX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(changed, 0);
    // The identity still says G, so the answer below shows that the live record's letter decides
    // whether the converter can run. A differing letter does not count as a mismatch.
    Live(0, 48195)->driveLetter = '*';
    KXBatchConvertTo noLetter(kG, FS_NTFS);
    EXPECT_EQ(noLetter.ExecuteOp(1, 1, &changed), KX_ERR_CONVERT_NO_LETTER);
    EXPECT_EQ(changed, 0);
}

TEST_F(BatchExecute, ConvertingToNtfsReportsWhatTheConverterDid) {
    // A converter that fails.
    ConvertIs("/bin/false");
    // The same object is run twice, so a failed conversion must leave it fit for another run.
    KXBatchConvertTo op(kG, FS_NTFS);
    EXPECT_EQ(op.ExecuteOp(1, 1, &changed), KX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(changed, 0);
    EXPECT_NE(Trace().find("CONVERT.EXE ended with exit code 1"), std::string::npos);
    // The machine's own converter turns the FAT12 drive into NTFS.
    ConvertIs(CONVERT_BIN);
    EXPECT_EQ(op.ExecuteOp(1, 1, &changed), KX_OK);
    EXPECT_EQ(changed, 1);
    // The volume begins at byte 48195 * 512 = 24675840; its boot sector holds an eight-byte system
    // name three bytes in, behind the jump instruction.
    auto oem = testsupport::read_bytes(Image(0), 48195ull * 512 + 3, 8);
    EXPECT_EQ(std::string(oem.begin(), oem.end()), "NTFS    ");
}

TEST_F(BatchExecute, AnAdjustThatChangesNothingIsDoneAndAnnouncesNothing) {
    // 48195 + 16065 = 64260, so the range asked for is the one the partition already has.
    KXBatchAdjust op(kG, 48195, 64260);
    EXPECT_EQ(op.ExecuteOp(1, 1, &changed), KX_OK);
    // The flag is raised although no step ran.
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(bridge.operations.empty());
}

TEST_F(BatchExecute, MovesAndResizesAreAnnouncedByWhatChanges) {
    ReadOnlyDisks();
    struct Case {
        const char* name;
        UNIQUE_PARTITION_ID id;
        // Chooses the operation: a FAT adjust, which also uses fatType, or a plain adjust, which
        // ignores it.
        bool fat;
        u32 newStart, newEnd;
        u8 fatType;
        u16 status;
        // How far the start moves, in either direction: from 48195 to 32130 is 16065, from 48195
        // to 48258 is 63. The extended partition is the exception, for its start goes from 64260
        // to 64323 and the change is still announced as a resize with distance 0.
        u32 distance;
        // Set when the adjust changes the kind of FAT, and 0 otherwise.
        u8 targetKind;
    };
    std::vector<Case> cases = {
        {"move down", kG, false, 32130, 48195, 0, BATCH_MOVE_DOWN, 16065, 0},
        {"move up", kG, false, 48258, 64323, 0, BATCH_MOVE_UP, 63, 0},
        {"resize", kG, false, 48195, 56000, 0, BATCH_RESIZE, 0, 0},
        {"move down and resize", kG, false, 32130, 64260, 0, BATCH_RESIZE_MOVE_DOWN, 16065, 0},
        {"resize and move up", kG, false, 48258, 56000, 0, BATCH_RESIZE_MOVE_UP, 63, 0},
        {"extended partition moved", kExtended, false, 64323, 176778, 0, BATCH_RESIZE, 0, 0},
        {"FAT to FAT32", kG, true, 48195, 64260, 3, BATCH_CONVERT, 0, FS_FAT32},
        {"FAT32 to FAT", kFat32, true, 64323, 144585, 2, BATCH_CONVERT, 0, FS_FAT},
        {"FAT cluster size", kG, true, 48195, 64260, 2, BATCH_RESIZE, 0, 0},
        {"FAT moved", kG, true, 32130, 48195, 2, BATCH_MOVE_DOWN, 16065, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.clear();
        std::unique_ptr<KXBatchOperation> op;
        if (c.fat) op = std::make_unique<KXBatchFATAdjust>(c.id, c.newStart, c.newEnd, 4096, c.fatType, 512, 'H');
        else op = std::make_unique<KXBatchAdjust>(c.id, c.newStart, c.newEnd);
        // Read-only disks make the first engine step fail, so a change that needs several steps is
        // still announced once.
        EXPECT_NE(op->ExecuteOp(1, 1, &changed), KX_OK);
        EXPECT_EQ(changed, 0);
        ASSERT_EQ(bridge.operations.size(), 1u);
        const current_op_tag& s = bridge.operations[0];
        EXPECT_EQ(s.opType, c.status);
        EXPECT_EQ(s.target.extra, c.distance);
        EXPECT_EQ(s.target.fsKind, c.targetKind);
        EXPECT_EQ(s.target.sectorCount, c.newEnd - c.newStart);
    }
}

TEST_F(BatchExecute, ACopyNeedsItsDestinationDiskAndFreeSpaceThere) {
    // The source is valid, so it is the lookup of disk 7 that fails.
    KXBatchCopy noDisk(kG, 7, 48195, 64260, 'I');
    EXPECT_EQ(noDisk.ExecuteOp(1, 1, &changed), KX_ERR_BATCH_NO_DISK);
    // The 2 at the end of the name marks the destination lookup; a missing source disk is logged
    // with a 1.
    EXPECT_NE(Trace().find("\nCopy::ExecuteOp2: Unable to find the correct drive for operation (DriveId = 7)"),
              std::string::npos);
    // Disk 1 has a partition at 63, no free space.
    KXBatchCopy noRoom(kG, 1, 63, 16065, 'I');
    EXPECT_EQ(noRoom.ExecuteOp(1, 1, &changed), KX_ERR_BATCH_NO_DESTINATION);
    ASSERT_FALSE(bridge.operations.empty());
    // Two copies have been announced by now and the last one is meant; disk 1 is reported as 2.
    EXPECT_EQ(bridge.operations.back().target.diskPlusOne, 2);
}

TEST_F(BatchExecute, ACreateNeedsFreeSpaceOverItsRange) {
    // The new range lies on C:.
    KXBatchCreate onC(Id(0, 1, 32130, 16065, 0, 3, '*', ""), 63, 16065, 1, 0x06, 1, 'H', kxBatchLabel(""));
    // No free region covers 63 to 16065, so the search fails before identities are compared.
    EXPECT_EQ(onC.ExecuteOp(1, 1, &changed), KX_ERR_BATCH_NO_PARTITION);
    // The free region recorded is not the one there.
    KXBatchCreate wrongType(Id(0, 1, 32130, 16065, 0x06, 3, '*', ""), 32130, 48195, 1, 0x06, 1, 'H',
                            kxBatchLabel(""));
    // Here the search does find the region at 32130, and the recorded type byte 0x06 is what the
    // comparison refuses.
    EXPECT_EQ(wrongType.ExecuteOp(1, 1, &changed), KX_ERR_BATCH_MISMATCH);
    ASSERT_EQ(bridge.operations.size(), 2u);
    // The banner of a create shows the partition to be made.
    EXPECT_EQ(bridge.operations[0].source.driveLetter, 'H');
    // 16065 - 63 = 16002: the size comes from the range of the new partition and not from the free
    // region, which has 16065 sectors.
    EXPECT_EQ(bridge.operations[0].source.sectorCount, 16002u);
    EXPECT_EQ(bridge.operations[0].source.fsKind, 1);
}

TEST(BatchIdentity, ALiveRecordMatchesItsIdentity) {
    partition_info_tag live{};
    live.startSector = 63;
    live.sectorCount = 32067;
    live.type = 0x04;
    live.fsKind = 1;
    struct Case {
        u32 start, count;
        u8 type, kind;
        KXRESULT want;
    };
    // A start of 64 with 32066 sectors ends at 32130 like the live partition and still fails, and
    // so does the right start with one sector less. The last two rows show that an identity with
    // kind 0 or 16 is accepted although the live kind is 1.
    for (const Case& c : std::vector<Case>{{63, 32067, 0x04, 1, 0},
                                          {64, 32066, 0x04, 1, 2},
                                          {63, 32066, 0x04, 1, 2},
                                          {63, 32067, 0x06, 1, 2},
                                          {63, 32067, 0x04, 13, 2},
                                          {63, 32067, 0x04, 0, 0},
                                          {63, 32067, 0x04, 16, 0}}) {
        KXBatchDelete op(Id(0, 1, c.start, c.count, c.type, c.kind, 'C', ""));
        EXPECT_EQ(op.CheckUniqueIDParams(&live), c.want) << c.start << " " << c.count << " " << int{c.type} << " "
                                                        << int{c.kind};
    }
}

TEST(BatchIdentity, ACreateMatchesFreeSpaceThatGrewOrHoldsTheNewPartition) {
    // Recorded: free 32130+16065; the new partition 32130+8000.
    KXBatchCreate op(Id(0, 1, 32130, 16065, 0, 3, '*', ""), 32130, 40130, 1, 0x06, 1, 'H', kxBatchLabel(""));
    struct Case {
        const char* name;
        u32 start, count;
        u8 kind;
        KXRESULT want;
    };
    // The grown region ends at 63 + 64197 = 64260, past the recorded 48195, and 32000 + 8130 ends
    // at 40130, exactly where the new partition does. The region starting at 32131 has sectors
    // enough, 16064 against the 8000 needed, so it fails on its position alone.
    for (const Case& c : std::vector<Case>{
             {"the same region", 32130, 16065, 3, 0},
             {"grown on both sides after a delete", 63, 64197, 3, 0},
             {"smaller but holding the new partition", 32130, 8000, 3, 0},
             {"beginning before the new partition and holding it", 32000, 8130, 3, 0},
             {"too small for the new partition", 32130, 7999, 3, 2},
             {"starting after the new partition's start", 32131, 16064, 3, 2},
             {"not free space", 32130, 16065, 1, 2},
         }) {
        // The type byte stays 0 from the initialisation and equals the recorded one, so the cases
        // differ in place, size and kind.
        partition_info_tag live{};
        live.startSector = c.start;
        live.sectorCount = c.count;
        live.fsKind = c.kind;
        EXPECT_EQ(op.CheckUniqueIDParams(&live), c.want) << c.name;
    }
}

}  // namespace

namespace {

// Asks the system itself, where 0 means that the letter has no device, so that it can be compared
// with what the partition record says.
bool Defined(char letter) {
    char name[3] = {letter, ':', '\0'};
    char target[512];
    return QueryDosDeviceA(name, target, sizeof target) != 0;
}

TEST_F(BatchExecute, FormatGivesOrTakesTheLetterItIsToHaveAndTakesBackOnlyWhatItGave) {
    // XENIX is a kind nothing formats: every format below fails, after the
    // letter step.
    partition_info_tag* g = Live(0, 48195);
    // Both the record and the system must have G to begin with, or the checks for its loss below
    // would prove nothing.
    ASSERT_EQ(g->driveLetter, 'G');
    ASSERT_TRUE(Defined('G'));
    // The same letter: a failed format leaves the partition its letter.
    KXBatchFormat same(kG, FS_XENIX, kxBatchLabel("T"), 'G');
    EXPECT_NE(same.ExecuteOp(1, 1, &changed), KX_OK);
    EXPECT_EQ(g->driveLetter, 'G');
    EXPECT_TRUE(Defined('G'));
    // No letter after formatting: the letter goes before the format.
    KXBatchFormat none(kG, FS_XENIX, kxBatchLabel("T"), '*');
    EXPECT_NE(none.ExecuteOp(1, 1, &changed), KX_OK);
    // The letter is not restored after the failure, because the format had taken it away and not
    // given it.
    EXPECT_EQ(g->driveLetter, '*');
    EXPECT_EQ(g->flags & PI_LETTER_KNOWN, 0u);
    EXPECT_FALSE(Defined('G'));
    // A new letter: given first, taken back when the format fails.
    auto unlettered = kG;
    // After the run above the partition has no letter, and the identity is made to say so too.
    unlettered.driveLetter = '*';
    KXBatchFormat give(unlettered, FS_XENIX, kxBatchLabel("T"), 'H');
    EXPECT_NE(give.ExecuteOp(1, 1, &changed), KX_OK);
    // Back to no letter, the state before this run, and not to the G it had at the start of the
    // test.
    EXPECT_EQ(g->driveLetter, '*');
    EXPECT_FALSE(Defined('H'));
    EXPECT_EQ(changed, 0);
}

TEST_F(BatchExecute, ADriveLetterChangeIsDoneThroughTheSystem) {
    KXBatchChangeDriveLetter op(kG, 'T');
    EXPECT_EQ(op.ExecuteOp(1, 1, &changed), KX_OK);
    EXPECT_EQ(changed, 1);
    // The record and the system have to agree: T is known to both, and the old name is gone from
    // the system.
    EXPECT_EQ(Live(0, 48195)->driveLetter, 'T');
    EXPECT_TRUE(Defined('T'));
    EXPECT_FALSE(Defined('G'));
    ASSERT_EQ(bridge.operations.size(), 1u);
    EXPECT_EQ(bridge.operations[0].target.driveLetter, 'T');
}

}  // namespace

/*
 * Runs the Boot Manager code against a machine whose second disk carries a hand-written menu, and
 * checks both the engine's records and the raw bytes of the disk image. The machine is built once
 * as a template; the fixture copies it for each test before opening the library, so a test may
 * write to its disks freely. Tests that add a fault or change the image under the engine's
 * start-up state close and reopen the library to have it read again. A second fixture covers a
 * machine with no Boot Manager.
 */
#include <cstdio>
#include <cstring>

#include "core/legalops.h"
#include "engine/bootfiles.h"
#include "engine/bootman.h"
#include "engine/bootman_save.h"
#include "engine/enapi_fixups.h"
#include "seconddisk_test.h"

namespace {

namespace fs = std::filesystem;
using namespace seconddisk;

// Disk 1: a type 0x0A partition without the signature, the Boot Manager, a
// FAT primary, a free cylinder and an extended partition with two logical
// drives. The menu lists the Boot Manager, the primary as "DOS" (the
// default) and the extended partition; the first logical drive lists itself
// as "LINUX".
constexpr u32 FAKE = TRACK, BM = CYL, PRIMARY = 2 * CYL, FREE = 4 * CYL, EXT = 5 * CYL;
// Each logical drive starts one track after its boot record, so the records are at L1 - TRACK and
// L2 - TRACK. The first of them is the first sector of the extended partition.
constexpr u32 L1 = EXT + TRACK, L2 = 6 * CYL + TRACK;

// The name is copied without its NUL and without a length check, so it must be at most 8
// characters.
void PutName(std::vector<std::uint8_t>& s, std::size_t at, const char* name) {
    std::memset(s.data() + at, ' ', 8);
    std::memcpy(s.data() + at, name, std::strlen(name));
}

// Built on the first call and reused by later ones. The directory is static because the template
// has to outlive the test that happened to create it.
fs::path Template() {
    static testsupport::TempDir dir;
    static fs::path made;
    if (!made.empty()) return made;
    made = testsupport::make_machine(dir.path() / "m", "fat");
    using testsupport::Part;
    WriteSecondDisk(made, {9,
                           {Part{0x0A, FAKE, CYL - TRACK}, Part{0x0A, BM, CYL}, Part{0x06, PRIMARY, 2 * CYL},
                            Part{0x05, EXT, 3 * CYL}},
                           {Part{0x01, L1, CYL - TRACK}, Part{0x01, L2, CYL - TRACK}}});
    const fs::path img = made / "disks" / "disk1.img";
    std::vector<std::uint8_t> s(512, 0);
    // The signature is six bytes at offset 3 of the partition's first sector. The partition in
    // front gets one that differs in its last letter, so a comparison that stops early would pick
    // the wrong partition.
    std::memcpy(s.data() + 3, "APJ&WN", 6);
    testsupport::write_bytes(img, u64{BM} * 512, s);
    std::memcpy(s.data() + 3, "APJ&WX", 6);
    testsupport::write_bytes(img, u64{FAKE} * 512, s);
    std::vector<std::uint8_t> settings(512, 0);
    settings[6] = 180;  // ten seconds
    PutName(settings, 20, "DOS");
    testsupport::write_bytes(img, (u64{BM} + 1) * 512, settings);
    std::vector<std::uint8_t> table(1536, 0);
    // The Boot Manager's own entry has 0x80 added to disk number 1, giving 0x81. The partition at
    // FAKE is left out on purpose: a rebuild of the slot adds it in front and shifts the others by
    // one, which shows whether a rebuild took place.
    const std::vector<std::vector<std::uint8_t>> entries = {MenuEntry(0x81, BM, 0, "BOOTMGR"),
                                                            MenuEntry(1, PRIMARY, 1, "DOS"), MenuEntry(1, EXT, 0, "")};
    // Slots are 64 bytes, four entries of 16, so disk 1's slot starts at byte 64 of the table.
    for (std::size_t i = 0; i < entries.size(); ++i)
        std::copy(entries[i].begin(), entries[i].end(), table.begin() + 64 + 16 * static_cast<long>(i));
    testsupport::write_bytes(img, (u64{BM} + 3) * 512, table);
    // The boot record is read, changed and written back, since its partition entries and signature
    // must survive. Offset 0x18A is the flag and 0x18B the start of the name.
    auto ebr = testsupport::read_bytes(img, u64{L1 - TRACK} * 512, 512);
    ebr[0x18A] = 1;
    PutName(ebr, 0x18B, "LINUX");
    testsupport::write_bytes(img, u64{L1 - TRACK} * 512, ebr);
    return made;
}

class BootManager : public entest::EngineTest {
protected:
    // The copy must be in place and chosen as the machine before Open, and the engine is
    // initialized last, so that the records the tests look at come from this copy.
    void SetUp() override {
        EngineTest::SetUp();
        dir_ = tmp_.path() / "m";
        auto r = testsupport::run({"cp", "-r", "--sparse=always", Template().string(), dir_.string()});
        ASSERT_EQ(r.status, 0) << r.out;
        testsupport::use_machine(dir_);
        cAt_ = ImageAt(0, 63);
        win32::ResetForTests();
        Open();
        ASSERT_EQ(enInitializeEngine(), KX_OK) << Trace();
    }

    // Link records are passed over, so a start finds the partition itself and not the record that
    // leads to a logical drive. A start with no record fails the test and returns null.
    partition_info_tag* At(u32 start) {
        for (partition_info_tag* p = GetDi(1)->firstPi; p; p = p->next)
            if (p->startSector == start && !kxIsLink(p)) return p;
        ADD_FAILURE() << "no record at " << start;
        return nullptr;
    }
    // Reads the image file directly, so the checks see what reached the disk and not what the
    // engine holds in memory.
    std::vector<std::uint8_t> Disk1(u64 sector, std::size_t bytes = 512) const {
        return testsupport::read_bytes(Image(1), sector * 512, bytes);
    }
    // Entry i of disk 1's slot in the menu table.
    std::vector<std::uint8_t> Menu(int i) const {
        // The table is three sectors long and begins at the Boot Manager's sector 3. Entry 1 of
        // disk 1, for example, is bytes 80 to 95.
        auto t = Disk1(BM + 3, 1536);
        return {t.begin() + 64 + 16 * i, t.begin() + 64 + 16 * (i + 1)};
    }
    std::string Settings(std::size_t at, std::size_t n) const {
        auto s = Disk1(BM + 1);
        return {s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + n)};
    }
};

TEST_F(BootManager, FoundByItsSignatureAndReadAtStart) {
    // The call answers 0 when a Boot Manager is there and 1 when there is none.
    EXPECT_EQ(enIsBootManagerPresent(), 0);
    BOOT_MANAGER bm;
    ASSERT_TRUE(bm.IsBMPresent());
    EXPECT_EQ(bm.Partition(), At(BM)) << "the unsigned type 0x0A partition in front is passed over";

    EXPECT_STREQ(At(PRIMARY)->bootManagerName, "DOS");
    EXPECT_EQ(At(PRIMARY)->bootManagerFlag, 1);
    EXPECT_STREQ(At(BM)->bootManagerName, "BOOTMGR");
    EXPECT_STREQ(At(L1)->bootManagerName, "LINUX") << "from its own boot record";
    EXPECT_STREQ(At(FAKE)->bootManagerName, "");
    EXPECT_TRUE(At(PRIMARY)->bootManagerOps & BM_OP_DEFAULT);
    EXPECT_FALSE(At(L1)->bootManagerOps & BM_OP_DEFAULT);
}

// Covers the operation word of each kind of record: the listed default, a listed drive that is not
// the default, an unlisted drive, and partitions that offer nothing. The first two words differ in
// bit 0 and bit 28, which swap when the default moves.
TEST_F(BootManager, OperationWords) {
    kxResetLegalOps();
    struct Row {
        u32 start;
        u32 ops;
    };
    for (Row r : {Row{PRIMARY, 0x28000003u}, Row{L1, 0x38000002u}, Row{L2, 0x40000000u}, Row{FAKE, 0u},
                  Row{BM, 0u}, Row{EXT, 0u}})
        EXPECT_EQ(At(r.start)->bootManagerOps, r.ops) << r.start;
    // With a Boot Manager already on the machine, free space does not offer to take another.
    partition_info_tag* freeRegion = kxFindPart(GetDi(1)->firstPi, FREE, FREE, FIND_FREE);
    ASSERT_NE(freeRegion, nullptr);
    EXPECT_EQ(freeRegion->bootManagerOps, 0u);
}

TEST_F(BootManager, RemovingALogicalDriveWritesItsStartAsItsName) {
    ASSERT_EQ(enBmRemoveMenuEntry(At(L1)), KX_OK);
    auto ebr = Disk1(L1 - TRACK);
    // Eight hexadecimal digits and the NUL.
    char want[9];
    std::snprintf(want, sizeof want, "%08lx", static_cast<unsigned long>(L1));
    EXPECT_EQ(ebr[0x18A], 0);
    EXPECT_EQ(std::string(ebr.begin() + 0x18B, ebr.begin() + 0x193), want);
    EXPECT_EQ(At(L1)->bootManagerFlag, 0);
    EXPECT_EQ(At(L1)->bootManagerOps, BM_OP_CAN_ADD);
    EXPECT_EQ(Menu(1), MenuEntry(1, PRIMARY, 1, "DOS")) << "the table is not touched for a logical drive";
}

// The primary is also the default here, so one removal has to change the table, the settings
// sector and the record's operation word.
TEST_F(BootManager, RemovingThePrimaryBlanksItsEntryAndTheDefault) {
    ASSERT_EQ(enBmRemoveMenuEntry(At(PRIMARY)), KX_OK);
    // The disk's slot is rebuilt from the records: every primary and the
    // extended partition in chain order, the Boot Manager itself marked.
    EXPECT_EQ(Menu(0), MenuEntry(1, FAKE, 0, ""));
    EXPECT_EQ(Menu(1), MenuEntry(0x81, BM, 0, "BOOTMGR"));
    EXPECT_EQ(Menu(2), MenuEntry(1, PRIMARY, 0, ""));
    EXPECT_EQ(Menu(3), MenuEntry(1, EXT, 0, ""));
    // Removal empties the record's name. As the record still carries the default mark, SetPartName
    // then stores that empty name as the default, which comes out as eight blanks and clears the
    // mark.
    EXPECT_EQ(Settings(20, 8), "        ");
    EXPECT_EQ(At(PRIMARY)->bootManagerOps, BM_OP_CAN_ADD);
}

TEST_F(BootManager, RenamingTheDefaultRenamesTheDefault) {
    // Byte 0xC4 is an A with umlaut in Windows-1252 and becomes 0x8E in the OEM code page. Both
    // the table and the settings sector must hold the converted byte, or the default would no
    // longer match its entry.
    ASSERT_EQ(enSetBootManagerName(At(PRIMARY), "WIN\xC4", 1), KX_OK);
    EXPECT_EQ(Menu(2), MenuEntry(1, PRIMARY, 1, "WIN\x8E")) << "the name in the OEM code page";
    EXPECT_EQ(Settings(20, 8), "WIN\x8E    ");
    EXPECT_EQ(At(PRIMARY)->bootManagerOps, 0x28000003u);
}

// The default follows a rename in the settings sector; when that write
// fails the rename does not report success.
TEST_F(BootManager, RenamingTheDefaultFailsWhenTheDefaultCannotBeWritten) {
    // The fault sits on the settings sector alone, so the table write before it still succeeds.
    // The library is reopened afterwards to start with the fault in place.
    AddToIni("[faults]\ndisk1.write." + std::to_string(BM + 1) + " = 29");
    CloseLibrary();
    Open();
    ASSERT_EQ(enInitializeEngine(), KX_OK) << Trace();
    // The table and the default now disagree: the entry says WIN while the settings sector still
    // says DOS. The error is what tells the caller.
    EXPECT_EQ(enSetBootManagerName(At(PRIMARY), "WIN", 1), KX_ERR_WRITE_FAULT);
    EXPECT_EQ(Menu(2), MenuEntry(1, PRIMARY, 1, "WIN")) << "the table was written before the settings";
    EXPECT_EQ(Settings(20, 8), "DOS     ");
}

// A Save keeps what it may write on the first track of the Boot Manager's
// disk under a record before its first write, and leaves the track as it
// found it. With no room there it writes the menu all the same; a record
// that cannot be written stops it before the menu changes.
TEST_F(BootManager, ASaveKeepsTheMenuOnTheFirstTrackFirstAndLeavesItAsItWas) {
    struct Case {
        const char* name;
        bool fullTrack;
        bool recordFails;
        BM_SAVE_STEP step;
    };
    const auto ebrL1 = Disk1(L1 - TRACK), ebrL2 = Disk1(L2 - TRACK), settings = Disk1(BM + 1);
    // The second case has no room for a record and still saves. The third has room but cannot
    // write the record, and reports the step prefs because nothing of the menu was written yet.
    for (const Case& c : {Case{"room on the track", false, false, BM_SAVE_STEP::done},
                          Case{"a full track", true, false, BM_SAVE_STEP::done},
                          Case{"the record's write fails", false, true, BM_SAVE_STEP::prefs}}) {
        SCOPED_TRACE(c.name);
        // The cases share one disk image, so what an earlier Save changed is put back before each
        // of them.
        testsupport::write_bytes(Image(1), (L1 - TRACK) * 512, ebrL1);
        testsupport::write_bytes(Image(1), (L2 - TRACK) * 512, ebrL2);
        testsupport::write_bytes(Image(1), (BM + 1) * 512, settings);
        // Sectors 1 to 62 are the track without its partition table sector. Filling them with 0xEE
        // leaves no empty sector for a record.
        testsupport::write_bytes(Image(1), 512, std::vector<std::uint8_t>(62 * 512, c.fullTrack ? 0xEE : 0));
        // The record takes the highest empty sector of the track.
        if (c.recordFails) AddToIni("[faults]\ndisk1.write." + std::to_string(TRACK - 1) + " = 29");
        CloseLibrary();
        Open();
        ASSERT_EQ(enInitializeEngine(), KX_OK) << Trace();
        // Taken after the engine has started, so that the comparison below covers the Save alone.
        const auto track = Disk1(1, 62 * 512);
        BM_MENU_SAVE save;
        save.prefs = {0, 5, 0};
        // The first logical drive is in the loaded list but not in the listed one, so the Save
        // must remove it. The second is new and must be added, while DOS stays the default.
        save.loaded = {{"DOS", 1, At(PRIMARY)}, {"LINUX", 0, At(L1)}};
        At(L2)->bootManagerFlag = 1;
        At(L1)->bootManagerFlag = 0;
        save.listed = {{"DOS", 1, At(PRIMARY)}, {"SECOND", 0, At(L2)}};
        EXPECT_EQ(enBmSaveMenu(save), c.step);
        EXPECT_EQ(Disk1(1, 62 * 512), track) << "the record and the kept sectors are gone";
        const bool saved = c.step == BM_SAVE_STEP::done;
        EXPECT_EQ(Disk1(L2 - TRACK)[0x18A], saved ? 1 : 0);
        EXPECT_EQ(Disk1(L1 - TRACK)[0x18A], saved ? 0 : 1);
        // Five seconds at 18 ticks each are 90. The stopped Save leaves the 180 ticks of the
        // template.
        EXPECT_EQ(Settings(6, 1), std::string(1, static_cast<char>(saved ? 90 : 180))) << "the timeout in ticks";
    }
}

TEST_F(BootManager, TheDefaultMatchesByNameWithoutTrailingBlanks) {
    partition_info_tag* got = nullptr;
    BOOT_MANAGER bm;
    ASSERT_EQ(bm.GetBootManagerDefault(&got), KX_OK);
    EXPECT_EQ(got, At(PRIMARY));

    ASSERT_EQ(enBmSetDefaultEntry(At(L1)), KX_OK);
    EXPECT_EQ(Settings(20, 8), "LINUX   ");
    // The mark moves as a pair: the drive takes the word the primary had as default, and the
    // primary takes the one for a listed entry that is not the default.
    EXPECT_EQ(At(L1)->bootManagerOps, 0x28000003u);
    EXPECT_EQ(At(PRIMARY)->bootManagerOps, 0x38000002u);

    // The blanks are written straight to the image, past the engine, so the record still carries
    // its default mark until GetBootManagerDefault reads the sector and clears it.
    auto s = Disk1(BM + 1);
    std::memset(s.data() + 20, ' ', 8);
    testsupport::write_bytes(Image(1), (u64{BM} + 1) * 512, s);
    BOOT_MANAGER again;
    ASSERT_EQ(again.GetBootManagerDefault(&got), KX_OK);
    EXPECT_EQ(got, nullptr) << "eight blanks name no entry";
    EXPECT_FALSE(At(L1)->bootManagerOps & BM_OP_DEFAULT);
}

TEST_F(BootManager, TimeoutAndMode) {
    bootman_prefs_tag p{};
    ASSERT_EQ(enGetBootManagerPrefs(&p), KX_OK);
    EXPECT_EQ(p.indefinite, 0);
    EXPECT_EQ(p.seconds, 10);
    EXPECT_EQ(p.advanced, 0);

    struct Row {
        bootman_prefs_tag set;
        unsigned ticks;
        bootman_prefs_tag read;
    };
    // With no timeout the seconds are not stored, so the 5 that was set reads back as 999. The
    // longest timeout is 3640 seconds, or 65520 ticks.
    for (const Row& r : {Row{{0, 10, 1}, 180, {0, 10, 1}}, Row{{1, 5, 0}, 0xFFFF, {1, 999, 0}},
                         Row{{0, 3640, 0}, 65520, {0, 3640, 0}},
                         // More than the tick word holds: the longest timeout, not a wrapped short one.
                         Row{{0, 4000, 0}, 65520, {0, 3640, 0}}}) {
        ASSERT_EQ(enSetBootManagerPrefs(&r.set), KX_OK);
        auto s = Disk1(BM + 1);
        // The tick count lies low byte first: 180 is stored as 0xB4, 0x00.
        EXPECT_EQ(unsigned{s[6]} | unsigned{s[7]} << 8, r.ticks) << r.set.seconds;
        EXPECT_EQ(s[9], r.set.advanced);
        ASSERT_EQ(enGetBootManagerPrefs(&p), KX_OK);
        EXPECT_EQ(p.indefinite, r.read.indefinite);
        EXPECT_EQ(p.seconds, r.read.seconds);
        EXPECT_EQ(p.advanced, r.read.advanced);
    }
    EXPECT_EQ(Settings(20, 8), "DOS     ") << "the rest of the sector stays";
}

TEST_F(BootManager, MovesAndDeletesOfListedPrimariesFollow) {
    const auto before = Disk1(BM + 3, 1536);
    // The hand-written table has no entry for this partition, and a move of something unlisted
    // must not add one.
    EXPECT_EQ(UpdateBootManager(At(FAKE), FAKE, FAKE + CYL), KX_OK);
    EXPECT_EQ(Disk1(BM + 3, 1536), before) << "no entry holds it: nothing written";
    EXPECT_EQ(UpdateBootManager(At(L1), L1, L1 + CYL), KX_OK);
    EXPECT_EQ(Disk1(BM + 3, 1536), before) << "logical drives are not in the table";

    ASSERT_EQ(enMove(At(PRIMARY), PRIMARY + CYL, 0), KX_OK) << Trace();
    // Still entry 1: a move replaces the address in place and does not rebuild the slot, which
    // would have put the partition at FAKE in front.
    EXPECT_EQ(Menu(1), MenuEntry(1, PRIMARY + CYL, 1, "DOS"));
    EXPECT_EQ(entest::SfdiskEntry(Image(1), PRIMARY + CYL).size, 2u * CYL);

    ASSERT_EQ(enDelete(At(PRIMARY + CYL)), KX_OK) << Trace();
    auto e = Menu(1);
    // After a delete the entry keeps its place but its three address bytes are zero, so it no
    // longer points at a partition.
    EXPECT_EQ(std::vector<std::uint8_t>(e.begin() + 1, e.begin() + 4), std::vector<std::uint8_t>(3, 0));
    EXPECT_EQ(Menu(0), MenuEntry(0x81, BM, 0, "BOOTMGR"));
}

TEST_F(BootManager, DisksPastTheTableAreNotListed) {
    partition_info_tag* p = At(PRIMARY);
    partition_info_tag* l2 = At(L2);
    disk_info_tag* di = p->disk;
    const u16 number = di->diskNumber;
    // The table's 1536 bytes hold 24 slots of 64, for disks 0 to 23, so 24 is the first number
    // without one. Only the record in memory is changed; the image stays disk 1's.
    di->diskNumber = 24;
    const auto before = Disk1(BM + 3, 1536);
    EXPECT_EQ(enBmAddMenuEntry(p, "NEW"), KX_ERR_BAD_ARGUMENT);
    EXPECT_STREQ(p->bootManagerName, "DOS") << "refused before the record changed";
    // GetPartName fills the name only when it comes in empty.
    char name[9] = {};
    u8 flag = 7;
    BOOT_MANAGER bm;
    EXPECT_EQ(bm.GetPartName(p, name, &flag), KX_OK);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(bm.NotifyPartStart(p, PRIMARY, PRIMARY + CYL), KX_OK);
    BootManLegalOps(l2);
    EXPECT_EQ(l2->bootManagerOps, BM_OP_CAN_ADD) << "a logical drive lists itself";
    // Taken off the menu in memory, the primary would normally be offered for adding. Without a
    // slot for its disk the offer must be missing.
    p->bootManagerFlag = 0;
    BootManLegalOps(p);
    EXPECT_EQ(p->bootManagerOps & BM_OP_CAN_ADD, 0u);
    EXPECT_EQ(enBmAddMenuEntry(l2, "L2"), KX_OK);
    // The real number goes back before the test ends, as the record belongs to the running engine.
    di->diskNumber = number;
    EXPECT_EQ(Disk1(BM + 3, 1536), before);
    EXPECT_EQ(Disk1(L2 - TRACK)[0x18A], 1);
}

class NoBootManager : public entest::EngineTest {};

TEST_F(NoBootManager, FreeSpaceMayTakeOne) {
    Make("fat");
    Open();
    EXPECT_EQ(enIsBootManagerPresent(), 1);
    kxResetLegalOps();
    partition_info_tag* freeRegion = nullptr;
    // Takes the last free region outside the extended partition.
    for (partition_info_tag* p = GetDi(0)->firstPi; p; p = p->next)
        if (kxIsFree(p) && !kxIsLogical(p)) freeRegion = p;
    ASSERT_NE(freeRegion, nullptr);
    EXPECT_EQ(freeRegion->bootManagerOps, BM_OP_CAN_CREATE);
    bootman_prefs_tag p{};
    EXPECT_EQ(enGetBootManagerPrefs(&p), KX_ERR_NO_BOOT_MANAGER);
    // Without a Boot Manager, reading the settings and adding an entry both give the same distinct
    // error, not a plain success.
    EXPECT_EQ(enBmAddMenuEntry(GetDi(0)->firstPi, "C"), KX_ERR_NO_BOOT_MANAGER);
}

}  // namespace

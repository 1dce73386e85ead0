// The preferences record: found, claimed or refused in track 0 of the first
// disk of a machine, else kept in KXDATA.002 beside the program.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "core/kxle.h"
#include "core/kxpart.h"
#include "core/prefs.h"
#include "enginemachine.h"

namespace {

using enginetest::EngineMachine;

constexpr const char* kProgram = "C:\\ARDENTIX\\ardentix.exe";
constexpr const char* kPrefsFile = "::/ARDENTIX/KXDATA.002";

// Puts the four values in the order Make takes them, so a single EXPECT_EQ compares a whole record
// and prints all of it on a mismatch.
std::array<u32, 4> Fields(const PREFERENCES& p) { return {p.version, p.options, p.badSectMask, p.readOnlyMask}; }

// The third argument, check, lands in badSectMask, which holds one bit for each disk that is to be
// checked for bad sectors.
PREFERENCES Make(u32 version, u32 options, u32 check, u32 readOnly) {
    PREFERENCES p;
    p.version = version;
    p.options = options;
    p.badSectMask = check;
    p.readOnlyMask = readOnly;
    return p;
}

// What a read yields where no record is stored: version 1, options 4, the bad-sector check on for
// all 32 disk bits, and no disk marked read-only.
const std::array<u32, 4> kDefaults{1, 4, 0xFFFFFFFF, 0};

class Preferences : public EngineMachine {
protected:
    void SetUp() override {
        EngineMachine::SetUp();
        // PreferencesSector is a global that keeps the chosen place between calls. Zero means none
        // is chosen yet, so the next read searches track 0; without the reset a test would inherit
        // the sector of the one before.
        PreferencesSector = 0;
        engFlags = 0;
        kxSetPrefsEngineCalls(nullptr);
    }
    void TearDown() override {
        // A test may have hung a local partition_info_tag on the disk, and that object is gone by
        // now. The pointer is dropped before the base class takes the machine down.
        disk_.firstPi = nullptr;
        PreferencesSector = 0;
        EngineMachine::TearDown();
    }

    // Track 0 after sector 0, as the image holds it.
    std::vector<std::vector<std::uint8_t>> track0() const {
        // Entry i of the result holds sector i + 1, for the 62 sectors 1 to 62; changes() relies
        // on this when it reports sector numbers.
        std::vector<std::vector<std::uint8_t>> t;
        for (u32 s = 1; s < 63; ++s) t.push_back(sector(s));
        return t;
    }
    // A sector made of one repeated byte counts as unused, so after this call the whole track is
    // open to a claim.
    void fill_track0(std::uint8_t value) const {
        for (u32 s = 1; s < 63; ++s) put_sector(s, std::vector<std::uint8_t>(512, value));
    }
    // Bytes no disk tool leaves behind: nothing in track 0 can be claimed.
    void scramble_track0() const {
        // The fixed seed gives the same bytes in each run, so no run can turn up a sector that
        // happens to look unused.
        std::mt19937 rng(7);
        for (u32 s = 1; s < 63; ++s) {
            std::vector<std::uint8_t> b(512);
            for (auto& x : b) x = static_cast<std::uint8_t>(rng());
            put_sector(s, b);
        }
    }
    // Sectors of track 0 whose bytes changed since `before`, with the first changed offset.
    std::vector<std::pair<u32, u32>> changes(const std::vector<std::vector<std::uint8_t>>& before) const {
        std::vector<std::pair<u32, u32>> out;
        auto now = track0();
        for (u32 i = 0; i < now.size(); ++i)
            for (u32 o = 0; o < 512; ++o)
                if (now[i][o] != before[i][o]) {
                    // Only the first difference in a sector is noted before moving on to the next
                    // one. Later bytes of the same sector may have changed too, so tests read
                    // those directly.
                    out.push_back({i + 1, o});
                    break;
                }
        return out;
    }
};

TEST_F(Preferences, FillerTrackClaimsSectorTenAndKeepsTheRecordThere) {
    fill_track0(0);
    auto before = track0();
    // Values other than the defaults go in, which shows that the read really fills each of the
    // four fields.
    PREFERENCES p = Make(9, 9, 9, 9);
    ASSERT_EQ(ReadPrefsRecord(kProgram, &p), 0u);
    EXPECT_EQ(PreferencesSector, 10);
    EXPECT_EQ(Fields(p), kDefaults);
    // Only the marker was written, into sector 10.
    EXPECT_EQ(changes(before), (std::vector<std::pair<u32, u32>>{{10, 400}}));
    EXPECT_EQ(kxGetLe32(sector(10).data() + 400), PREFS_MARKER);

    PREFERENCES w = Make(1, 0x12, 0x5, 0x2);
    ASSERT_EQ(WritePrefsRecord(kProgram, &w), 0u);
    auto s10 = sector(10);
    // The record starts at offset 408 as four little-endian 32-bit values: version at 408, options
    // at 412, bad-sector mask at 416 and read-only mask at 420.
    EXPECT_EQ(kxGetLe32(s10.data() + 408), 1u);
    EXPECT_EQ(kxGetLe32(s10.data() + 412), 0x12u);
    EXPECT_EQ(kxGetLe32(s10.data() + 416), 0x5u);
    EXPECT_EQ(kxGetLe32(s10.data() + 420), 0x2u);

    // The next engine run finds the sector by its marker.
    PreferencesSector = 0;
    PREFERENCES r;
    ASSERT_EQ(ReadPrefsRecord(kProgram, &r), 0u);
    EXPECT_EQ(PreferencesSector, 10);
    EXPECT_EQ(Fields(r), Fields(w));
    // Starts as true, so the false expected below has to come from mtype.
    bool fileThere = true;
    mtype(kPrefsFile, &fileThere);
    EXPECT_FALSE(fileThere);
}

TEST_F(Preferences, MarkedSectorIsUsedWhereverItIs) {
    struct Case {
        u32 sector;
        u32 markerOffset;
        u32 marker;
    } cases[] = {
        {12, PREFS_MARKER_OFFSET, PREFS_MARKER},
        {12, PREFS_MARKER_FOREIGN_OFFSET, PREFS_MARKER_FOREIGN},
        // Sectors below 10 come last, yet a marker there beats any claim.
        {5, PREFS_MARKER_OFFSET, PREFS_MARKER},
        {62, PREFS_MARKER_FOREIGN_OFFSET, PREFS_MARKER_FOREIGN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("sector " + std::to_string(c.sector) + " marker at " + std::to_string(c.markerOffset));
        // The rest of the track stays open to a claim. A search that took the first unused sector
        // it met would settle on 10 and miss the marker, so this proves that markers are looked
        // for first.
        fill_track0(0);
        std::vector<std::uint8_t> s(512, 0x33);
        kxPutLe32(s.data() + c.markerOffset, c.marker);
        PREFERENCES stored = Make(1, 0x6, 0xF0, 0x1);
        // The record sits at 408 under both kinds of marker.
        stored.ToRecord(s.data() + 408);
        put_sector(c.sector, s);
        auto before = track0();

        PreferencesSector = 0;
        PREFERENCES p;
        ASSERT_EQ(ReadPrefsRecord(kProgram, &p), 0u);
        EXPECT_EQ(PreferencesSector, c.sector);
        EXPECT_EQ(Fields(p), Fields(stored));
        PREFERENCES w = Make(1, 0, 0x3, 0);
        ASSERT_EQ(WritePrefsRecord(kProgram, &w), 0u);
        // Both records have version 1, so bytes 408 to 411 stay equal and the first difference is
        // the low options byte at 412, going from 0x6 to 0. A first change at a lower offset would
        // mean that the write touched more than the record.
        EXPECT_EQ(changes(before), (std::vector<std::pair<u32, u32>>{{c.sector, 412}}));
        EXPECT_EQ(kxGetLe32(sector(c.sector).data() + 416), 0x3u);
    }
}

TEST_F(Preferences, UnreadableOrUnwritableSectorsArePassedOver) {
    // With sector 10 unreadable the claim moves on to 11. With 10 and 11 unwritable it moves on to
    // 12, so a claim counts only once its marker could be written.
    struct Case {
        const char* fault;
        u32 claimed;
    } cases[] = {
        {"disk0.read.10 = 23", 11},
        {"disk0.write.10-11 = 29", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        fill_track0(0);
        add_to_ini(std::string("[faults]\n") + c.fault + "\n");
        PreferencesSector = 0;
        FindPrefsSector(&disk_);
        EXPECT_EQ(PreferencesSector, c.claimed);
        EXPECT_EQ(kxGetLe32(sector(c.claimed).data() + 400), PREFS_MARKER);
        // The sector passed over must hold no marker, or a later search could settle on it.
        EXPECT_EQ(kxGetLe32(sector(10).data() + 400), 0u);
        // Back to a machine without faults for the next case.
        auto ini = testsupport::read_file(dir_.path() / "m/machine.ini");
        std::string text(ini.begin(), ini.end());
        // Cuts everything from the line break before the section to the end of the text. If the
        // section were missing, find would give npos and erase would throw, so the next case can't
        // run with the old fault still in place.
        text.erase(text.find("\n[faults]"));
        testsupport::write_file(dir_.path() / "m/machine.ini", {text.begin(), text.end()});
        add_to_ini("");
    }
}

// A sector as a disk test leaves it: its number at both ends and a 16-byte
// pattern from offset 20 on.
std::vector<std::uint8_t> PatternSector(u32 n) {
    std::vector<std::uint8_t> s(512, 0xEE);
    std::uint8_t pattern[16] = {0xA5, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 12, 13, 14, 15};
    // Offset 508 falls on pattern byte 8: the number must be there.
    kxPutLe32(pattern + 8, n);
    // The 16 bytes repeat from offset 20 on. Offset 508 is 488 bytes further, which is 30 whole
    // patterns and 8 bytes, so the number placed at pattern byte 8 ends up in the last four bytes
    // of the sector.
    for (u32 i = 20; i < 512; ++i) s[i] = pattern[(i - 20) % 16];
    kxPutLe32(s.data(), n);
    return s;
}

// The sector after it: the same bytes between its own number at both ends.
std::vector<std::uint8_t> NextSector(std::vector<std::uint8_t> s, u32 n) {
    // Only the two ends get the new number. The copies inside the pattern, at 28, 44 and so on,
    // keep the number of the first sector, because bytes 4 to 507 have to match it.
    kxPutLe32(s.data(), n);
    kxPutLe32(s.data() + 508, n);
    return s;
}

TEST_F(Preferences, WhichSectorsCountAsUnused) {
    constexpr u32 n = 20;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> s;
        bool nextDiffers;  // else the next sector has the same bytes 4-507
        int unused;
    };
    // Works on its own copy and flips one bit, so the byte at that offset is sure to differ from
    // what it was.
    auto changed = [](std::vector<std::uint8_t> v, u32 at) {
        v[at] ^= 0x40;
        return v;
    };
    std::vector<std::uint8_t> longPattern(512, 0);
    // Repeats every 24 bytes, with correct numbers at both ends, so the length of the period is
    // what rules it out.
    for (u32 i = 0; i < 512; ++i) longPattern[i] = static_cast<std::uint8_t>(i % 24);
    kxPutLe32(longPattern.data(), n);
    kxPutLe32(longPattern.data() + 508, n);
    std::vector<std::uint8_t> noRepeat = PatternSector(n);
    // 0x5A occurs nowhere else in the sector, so no later byte can mark the start of a second
    // round of the pattern.
    noRepeat[20] = 0x5A;
    // The first row passes although the next sector differs: a uniform sector is judged by itself.
    // The rows expecting 0 each break one condition. Offset 300, for example, is pattern byte 8,
    // and the next sector gets the same change, so only the repetition fails. Flipping a bit of
    // byte 1 turns the leading number 20 into 0x4014 while the number at 508 stays 20.
    std::vector<Case> cases = {
        {"one byte value throughout", std::vector<std::uint8_t>(512, 0xF6), true, 1},
        {"pattern and a matching next sector", PatternSector(n), false, 1},
        {"next sector differs", PatternSector(n), true, 0},
        {"one pattern byte changed", changed(PatternSector(n), 300), false, 0},
        {"another number at both ends", PatternSector(n + 5), false, 0},
        {"its number at one end only", changed(PatternSector(n), 1), false, 0},
        {"period above 20", longPattern, false, 0},
        {"byte 20 never repeats", noRepeat, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> next = NextSector(c.s, n + 1);
        // The neighbour is built from the case's own bytes, so it matches in 4 to 507 unless
        // offset 100 is changed on purpose.
        put_sector(n + 1, c.nextDiffers ? changed(next, 100) : next);
        EXPECT_EQ(IsSectorUnused(c.s.data(), n, &disk_), c.unused);
    }

    // Such a sector is claimed in a track that holds nothing else usable.
    scramble_track0();
    put_sector(n, PatternSector(n));
    // Without this matching neighbour, sector 20 would count as used and nothing could be claimed.
    put_sector(n + 1, NextSector(PatternSector(n), n + 1));
    FindPrefsSector(&disk_);
    EXPECT_EQ(PreferencesSector, n);
}

TEST_F(Preferences, WithoutAUsableSectorTheFileBesideTheProgramIsUsed) {
    scramble_track0();
    auto before = track0();
    PREFERENCES p = Make(5, 5, 5, 5);
    ASSERT_EQ(ReadPrefsRecord(kProgram, &p), 0u);
    EXPECT_EQ(PreferencesSector, PREFS_IN_FILE);
    EXPECT_EQ(Fields(p), kDefaults);
    // A read that finds no record returns the defaults and must not create the file.
    bool there = true;
    mtype(kPrefsFile, &there);
    EXPECT_FALSE(there);

    PREFERENCES w = Make(1, 0x14, 0xFFFFFFFE, 0x8);
    ASSERT_EQ(WritePrefsRecord(kProgram, &w), 0u);
    std::string file = mtype(kPrefsFile, &there);
    ASSERT_TRUE(there);
    // The file holds the bare 16 bytes of the record, with no marker in front.
    std::vector<std::uint8_t> want(16);
    w.ToRecord(want.data());
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.end()), want);
    EXPECT_TRUE(changes(before).empty());

    // Forgets the choice, so the next read has to search the scrambled track again and end at the
    // file by itself.
    PreferencesSector = 0;
    PREFERENCES r;
    ASSERT_EQ(ReadPrefsRecord(kProgram, &r), 0u);
    EXPECT_EQ(Fields(r), Fields(w));

    // A stored record of version 0 takes the defaults but keeps its read-only mask.
    PREFERENCES v0 = Make(0, 0x10, 0x1, 0x6);
    // PreferencesSector still says PREFS_IN_FILE here, so this write and the read after it both
    // use the file.
    ASSERT_EQ(WritePrefsRecord(kProgram, &v0), 0u);
    ASSERT_EQ(ReadPrefsRecord(kProgram, &r), 0u);
    EXPECT_EQ(Fields(r), (std::array<u32, 4>{1, 4, 0xFFFFFFFF, 0x6}));
}

TEST_F(Preferences, OverlayDisksAreNeverClaimed) {
    for (u32 overlay : {DI_EZDRIVE, DI_DISKMGR}) {
        SCOPED_TRACE(overlay);
        fill_track0(0);
        // The zero-filled track would be claimed at sector 10 if the overlay flag did not forbid
        // it.
        disk_.flags = overlay;
        auto before = track0();
        PreferencesSector = 0;
        PREFERENCES p;
        ASSERT_EQ(ReadPrefsRecord(kProgram, &p), 0u);
        EXPECT_EQ(PreferencesSector, PREFS_IN_FILE);
        // In the second round the file of the first is already there, but it holds the defaults
        // written below, so the same values are expected.
        EXPECT_EQ(Fields(p), kDefaults);
        ASSERT_EQ(WritePrefsRecord(kProgram, &p), 0u);
        EXPECT_TRUE(changes(before).empty());
        bool there = false;
        EXPECT_EQ(mtype(kPrefsFile, &there).size(), 16u);
    }
    // A sector marked before the overlay came is still used.
    std::vector<std::uint8_t> s(512, 0);
    kxPutLe32(s.data() + 400, PREFS_MARKER);
    put_sector(30, s);
    PreferencesSector = 0;
    FindPrefsSector(&disk_);
    EXPECT_EQ(PreferencesSector, 30);
}

TEST_F(Preferences, FileWriteFailuresAndTheQuarantinedProgramVolume) {
    // Choosing the file beforehand skips the search, so the results below come from the file write
    // alone.
    PreferencesSector = PREFS_IN_FILE;
    PREFERENCES p = Make(1, 4, 0, 0);
    // Drives A and B give the write-protect code, whether the letter is upper or lower case. An
    // absent drive and a missing folder both give the read-only code.
    struct Case {
        const char* program;
        KXRESULT result;
    } cases[] = {
        {"A:\\ardentix.exe", KX_ERR_FLOPPY_WRITE_PROTECTED},
        {"b:\\KX\\ardentix.exe", KX_ERR_FLOPPY_WRITE_PROTECTED},
        {"Q:\\KX\\ardentix.exe", KX_ERR_READ_ONLY_MEDIA},
        {"C:\\NOFOLDER\\ardentix.exe", KX_ERR_READ_ONLY_MEDIA},
    };
    for (const Case& c : cases) EXPECT_EQ(WritePrefsRecord(c.program, &p), c.result) << c.program;

    partition_info_tag c{};
    c.driveLetter = 'C';
    c.flags = PI_VALID | PI_QUARANTINED;
    disk_.firstPi = &c;
    // On a quarantined program volume the write reports success yet leaves no file, so a caller
    // can't tell from the result that nothing was stored.
    EXPECT_EQ(WritePrefsRecord(kProgram, &p), 0u);
    bool there = true;
    mtype(kPrefsFile, &there);
    EXPECT_FALSE(there);
    // The same call with only the quarantine flag gone does write the file, so that flag was what
    // held it back.
    c.flags = PI_VALID;
    EXPECT_EQ(WritePrefsRecord(kProgram, &p), 0u);
    mtype(kPrefsFile, &there);
    EXPECT_TRUE(there);
}

// Whatever version goes in, 1 comes out. Version 0 also resets the options and the bad-sector
// mask, as in 0x12 to 4 and 0x3 to all ones, while the read-only mask 0x5 is kept.
TEST(PrefsRecord, InitTakesDefaultsOnlyForVersionZero) {
    struct Case {
        PREFERENCES in;
        std::array<u32, 4> out;
    } cases[] = {
        {Make(0, 0, 0, 0), kDefaults},
        {Make(0, 0x12, 0x3, 0x5), {1, 4, 0xFFFFFFFF, 0x5}},
        {Make(1, 0x12, 0x3, 0x5), {1, 0x12, 0x3, 0x5}},
        {Make(7, 0x12, 0x3, 0x5), {1, 0x12, 0x3, 0x5}},
    };
    for (Case& c : cases) {
        InitPrefsRecord(&c.in);
        EXPECT_EQ(Fields(c.in), c.out);
    }
}

// The engine calls are plain function pointers, so the lambdas assigned to them can't capture
// anything. They record into these static members instead.
struct CallLog {
    static inline std::vector<std::pair<short, int>> diskOptions;
    static inline const PREFERENCES* seen = nullptr;
};

TEST(PrefsAccessors, SwitchesMasksAndEngineCalls) {
    PREFERENCES p = Make(1, 4, 0xFFFFFFFF, 0);
    engFlags = 0;
    EXPECT_EQ(p.GetCheckForBadSects(9), 1);
    p.SetCheckForBadSects(9, 0);
    EXPECT_EQ(p.GetCheckForBadSects(9), 0);
    // Disk 9 is bit 0x200, and all ones without it is 0xFFFFFDFF.
    EXPECT_EQ(p.badSectMask, 0xFFFFFDFFu);
    // The two engine flags override the mask when it is read: this one gives 1 with bit 9 cleared,
    // and ENG_NO_BAD_SECTOR_TEST gives 0 with bit 9 set.
    engFlags = ENG_CHECK_BAD_SECTORS;
    EXPECT_EQ(p.GetCheckForBadSects(9), 1);
    engFlags = ENG_NO_BAD_SECTOR_TEST;
    p.SetCheckForBadSects(9, 1);
    EXPECT_EQ(p.GetCheckForBadSects(9), 0);
    engFlags = 0;
    // No mask bit past disk 31.
    p.SetCheckForBadSects(200, 0);
    EXPECT_EQ(p.badSectMask, 0xFFFFFFFFu);
    EXPECT_EQ(p.GetCheckForBadSects(200), 1);

    p.SetIgnoreOS2EAs(1);
    p.SetAllow64KClusters(1);
    // The default 4 stays in place while the two switches add 0x2 and 0x10.
    EXPECT_EQ(p.options, 0x16u);
    EXPECT_EQ(p.GetIgnoreOS2EAs(), 1);
    EXPECT_NE(p.GetAllow64KClusters(), 0);
    p.SetIgnoreOS2EAs(0);
    p.SetAllow64KClusters(0);
    EXPECT_EQ(p.options, 4u);
    EXPECT_EQ(p.GetAllow64KClusters(), 0);

    // Without the engine the calls are plainly not there.
    kxSetPrefsEngineCalls(nullptr);
    EXPECT_EQ(p.Read(), 1);
    EXPECT_EQ(p.Write(), 1);
    // The mask changes even with no engine to tell about it.
    p.SetReadOnly(3, 1);
    EXPECT_EQ(p.GetReadOnly(3), 1);

    PREFS_ENGINE_CALLS calls{};
    calls.readPreferences = [](PREFERENCES* out) -> KXRESULT {
        CallLog::seen = out;
        return 0;
    };
    calls.writePreferences = [](const PREFERENCES* rec) -> KXRESULT {
        CallLog::seen = rec;
        return 79;
    };
    calls.setDiskOption = [](short disk, int option) -> KXRESULT {
        CallLog::diskOptions.push_back({disk, option});
        return 0;
    };
    kxSetPrefsEngineCalls(&calls);
    EXPECT_EQ(p.Read(), 0);
    EXPECT_EQ(CallLog::seen, &p);
    // Cleared so that the pointer seen next can only come from Write.
    CallLog::seen = nullptr;
    EXPECT_EQ(p.Write(), 79);
    EXPECT_EQ(CallLog::seen, &p);

    p.SetReadOnly(3, 0);
    p.SetReadOnly(31, 1);
    EXPECT_EQ(p.GetReadOnly(40), 1);
    p.SetReadOnly(40, 0);
    // Bit 3 was set earlier and is cleared again, which leaves bit 31. Disk 40 has no bit: it
    // reads as read-only, and setting it neither changes the mask nor reaches the engine, so the
    // log holds two calls.
    EXPECT_EQ(p.readOnlyMask, 0x80000000u);
    EXPECT_EQ(CallLog::diskOptions, (std::vector<std::pair<short, int>>{{3, 0}, {31, 1}}));
    // The table is a local of this test, so it is taken out before the test ends.
    kxSetPrefsEngineCalls(nullptr);
}

}  // namespace

// Partition handles over a machine: the table of eight, bounds of transfers,
// the sector multiplier, and the volume lock with its quarantine.
#include "core/kxdebug.h"
#include "kxtest_engine.h"

namespace kxtest {
namespace {

// Disk 0: C: (the Windows volume). Disk 1: D: primary, a logical E: in an
// extended partition, and an unknown-type primary without a letter.
class Handles : public EngineTest {
public:  // the lock table names the records by member pointer
    Image sys = systemDisk();
    Image data = image(1, 32);
    // Null until openMachine looks them up, so a test calls that first.
    partition_info_tag *c = nullptr, *d = nullptr, *e = nullptr, *other = nullptr;

    void SetUp() override {
        EngineTest::SetUp();
        // Each row gives type, first sector and length: D: runs from S up to 2 * C, the extended
        // partition from 2 * C up to 6 * C, and the primary without a letter starts at 8 * C.
        data.table(0, {{0x06, S, 2 * C - S}, {0x05, 2 * C, 4 * C}, {0x4D, 8 * C, 2 * C}});
        data.bootSector(S);
        // The start in this row counts from the table's own sector, so E: begins at 2 * C + S,
        // where the next line puts its boot sector.
        data.table(2 * C, {{0x06, S, 2 * C - S}}, 2 * C);
        data.bootSector(2 * C + S);
        data.bootSector(8 * C);
    }

    // A faults line such as "disk1.write.63 = 29" makes writes of that one sector fail; busy names
    // a drive whose volume cannot be locked.
    void openMachine(const std::string& faults = "", const std::string& busy = "") {
        ASSERT_EQ(open({fixed(0, sys), fixed(1, data)}, faults, "", busy), KX_OK);
        c = kxFindPartFromDL('C');
        d = kxFindPartFromDL('D');
        e = kxFindPartFromDL('E');
        // There is no letter to search by, so this record is found by its place on disk 1.
        other = kxFindPart(GetDi(1)->firstPi, 8 * C, 8 * C, FIND_PRIMARY);
        ASSERT_TRUE(c && d && e && other);
        ASSERT_EQ(other->driveLetter, '*');
    }

    u32 openHandle(partition_info_tag* pi) {
        // 99 lies outside the table, so after a failed open later calls refuse the handle instead
        // of reaching entry 0.
        u32 h = 99;
        EXPECT_EQ(kxLogOpen(pi, &h), KX_OK);
        return h;
    }

    // Whether another program could lock the volume now.
    bool systemCanLock(char letter) {
        char name[8] = {'\\', '\\', '.', '\\', letter, ':', 0};
        HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        DWORD got = 0;
        bool ok = DeviceIoControl(h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr);
        // Closing the handle also drops the lock just taken, so the probe leaves the volume as it
        // was.
        CloseHandle(h);
        return ok;
    }
};

// All eight handles name the same record, so handles are not one per partition. Freeing 5 in the
// middle shows that the next open fills the gap, now with E:, and does not look past the end.
TEST_F(Handles, EightAtMostAndTheLowestFreeIsReused) {
    openMachine();
    std::vector<u32> got;
    for (int i = 0; i < 8; ++i) got.push_back(openHandle(d));
    EXPECT_EQ(got, (std::vector<u32>{0, 1, 2, 3, 4, 5, 6, 7}));
    u32 h = 99;
    EXPECT_EQ(kxLogOpen(d, &h), KX_ERR_BAD_HANDLE);
    EXPECT_EQ(kxLogClose(5), KX_OK);
    // A closed entry has flags 0, so closing it again is an error, not a silent success.
    EXPECT_EQ(kxLogClose(5), KX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kxPhyClose(3), KX_ERR_BAD_ARGUMENT) << "not a whole-disk entry";
    EXPECT_EQ(openHandle(e), 5u);
    partition_info_tag* pi = nullptr;
    EXPECT_EQ(kxQueryLogPi(5, &pi), KX_OK);
    EXPECT_EQ(pi, e);
    EXPECT_EQ(kxQueryLogPi(8, &pi), KX_ERR_BAD_HANDLE);
}

TEST_F(Handles, OpenNeedsAValidRecord) {
    openMachine();
    u32 h = 99;
    EXPECT_EQ(kxLogOpen(nullptr, &h), KX_ERR_BAD_ARGUMENT);
    // Not null, but zeroed and so without PI_VALID, which is the second half of the check in
    // kxLogOpen.
    partition_info_tag fake{};
    EXPECT_EQ(kxLogOpen(&fake, &h), KX_ERR_BAD_ARGUMENT);
}

TEST_F(Handles, TransfersStayInsideThePartition) {
    openMachine();
    u32 h = openHandle(d);
    std::vector<u8> buf(2 * 512, 0x5A);
    const u32 n = d->sectorCount;
    struct Case {
        u32 sector, count;
        KXRESULT result;
    };
    // Sector n - 1 with count 1 ends exactly at n and passes; with count 2 it ends at n + 1 and
    // fails. The last row asks for far more than the two sectors buf holds, so the refusal has to
    // come before the buffer is touched.
    for (Case t : {Case{n - 1, 1, KX_OK}, Case{n - 1, 2, KX_ERR_OUTSIDE_PARTITION}, Case{n, 1, KX_ERR_OUTSIDE_PARTITION},
                   Case{0xFFFFFFFFu, 2, KX_ERR_OUTSIDE_PARTITION},  // wraps to 1 in 32 bits
                   Case{1, 0xFFFFFFFFu, KX_ERR_OUTSIDE_PARTITION}}) {
        EXPECT_EQ(kxLogRead(h, t.sector, buf.data(), t.count), t.result) << t.sector << "+" << t.count;
        // In the passing row the read has just filled buf, so this writes back what was there. It
        // is also why buf is filled again after the loop.
        EXPECT_EQ(kxLogWrite(h, t.sector, buf.data(), t.count), t.result) << t.sector << "+" << t.count;
    }
    // Handle 7 is inside the table but not open, 8 is the first number past it; both give the same
    // error.
    EXPECT_EQ(kxLogRead(7, 0, buf.data(), 1), KX_ERR_BAD_HANDLE);
    EXPECT_EQ(kxLogWrite(8, 0, buf.data(), 1), KX_ERR_BAD_HANDLE);
    // Relative to the partition start.
    std::fill(buf.begin(), buf.end(), 0x5A);
    ASSERT_EQ(kxLogWrite(h, 5, buf.data(), 1), KX_OK);
    EXPECT_EQ(data.read(d->startSector + 5), std::vector<u8>(512, 0x5A));
}

// A change worked out in memory: every handle of the partition, opened
// before or after, writes into the capture and reads it back, except the
// sectors it sends straight to the disk; other partitions are not touched.
TEST_F(Handles, APartitionCaptureKeepsTheWritesOfEveryHandleButTheDirectOnes) {
    openMachine();
    const std::vector<u8> before = data.read(d->startSector + 5);
    // Opened before the capture is set: the partition is matched at each transfer, not when the
    // handle is opened.
    const u32 early = openHandle(d);
    SECTOR_CAPTURE cap;
    // Gets partition-relative numbers, so 10 means startSector + 10 on the disk.
    cap.direct = [](u32 s) { return s >= 10; };
    kxPartCapture(d, &cap);
    const u32 late = openHandle(d), other = openHandle(e);
    std::vector<u8> buf(3 * 512, 0x11);
    ASSERT_EQ(kxLogWrite(early, 5, buf.data(), 1), KX_OK);
    std::fill(buf.begin(), buf.end(), 0x22);
    // Crosses the boundary: 9 is kept, while 10 and 11 go out together as one run.
    ASSERT_EQ(kxLogWrite(late, 9, buf.data(), 3), KX_OK);
    ASSERT_EQ(kxLogWrite(other, 5, buf.data(), 1), KX_OK);
    EXPECT_EQ(data.read(d->startSector + 5), before);
    EXPECT_EQ(data.read(d->startSector + 9), std::vector<u8>(512, 0)) << "kept";
    EXPECT_EQ(data.read(d->startSector + 10), std::vector<u8>(512, 0x22));
    EXPECT_EQ(data.read(d->startSector + 11), std::vector<u8>(512, 0x22));
    EXPECT_EQ(data.read(e->startSector + 5), std::vector<u8>(512, 0x22));
    // Sectors 5 and 9 of D:, one from each of its handles; the write to E: is not among them.
    EXPECT_EQ(cap.sectors.size(), 2u);
    EXPECT_EQ(cap.directRuns, (std::vector<std::pair<u32, u32>>{{10, 2}}));
    std::vector<u8> back(512);
    ASSERT_EQ(kxLogRead(late, 5, back.data(), 1), KX_OK);
    EXPECT_EQ(back, std::vector<u8>(512, 0x11));
    // The kept 0x11 never reached the disk, so once the capture ends, sector 5 reads as it did
    // before, and the next write goes to the disk again.
    kxPartCapture(d, nullptr);
    ASSERT_EQ(kxLogRead(early, 5, back.data(), 1), KX_OK);
    EXPECT_EQ(back, before);
    ASSERT_EQ(kxLogWrite(early, 5, buf.data(), 1), KX_OK);
    EXPECT_EQ(data.read(d->startSector + 5), std::vector<u8>(512, 0x22));
}

TEST_F(Handles, FatUnitsFollowTheSectorMultiplier) {
    // The first byte of each sector is its own number, so the read shows which sectors a unit
    // covers.
    for (u32 s = 20; s <= 25; ++s) data.poke(S + s, 0, {static_cast<u8>(s)});
    openMachine();
    u32 h = openHandle(d);
    std::vector<u8> buf(6 * 512);
    // Units 10 to 12 now mean sectors 20 to 25, which fill the six sectors of buf.
    d->sectorMultiplier = 2;
    ASSERT_EQ(kxFatRead(h, 10, buf.data(), 3), KX_OK);
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(buf[i * 512], 20 + i);
    // The last whole unit passes. The one after it would end at (units + 1) * 2, which is past
    // sectorCount whether that is even or odd.
    u32 units = d->sectorCount / 2;
    EXPECT_EQ(kxFatRead(h, units - 1, buf.data(), 1), KX_OK);
    EXPECT_EQ(kxFatRead(h, units, buf.data(), 1), KX_ERR_OUTSIDE_PARTITION);
    // In 32 bits 0xFFFFFFFF + 1 would wrap to 0 and look valid; the 64-bit sum is refused.
    EXPECT_EQ(kxFatWrite(h, 0xFFFFFFFFu, buf.data(), 1), KX_ERR_OUTSIDE_PARTITION);
    // With multiplier 0 the scaled range is empty and passes the bounds test, which leads to the
    // plain result 1. The handle is checked earlier, so handle 9 still gets its own error.
    d->sectorMultiplier = 0;
    EXPECT_EQ(kxFatRead(h, 0, buf.data(), 1), 1u);
    EXPECT_EQ(kxFatRead(9, 0, buf.data(), 1), KX_ERR_BAD_HANDLE);
}

TEST_F(Handles, LockStates) {
    openMachine("", "E");
    // program replaces the first character of the program's path, unconfirm clears PI_LETTER_KNOWN
    // before the lock, and systemLocked tells whether lockHandle should be set after it.
    struct Case {
        const char* name;
        char program;  // drive of the program's own path
        partition_info_tag* Handles::*pi;
        bool unconfirm;
        KXRESULT result;
        bool systemLocked;
    };
    // The lower-case 'd' shows that the case of the path does not matter. The record without a
    // letter locks with success yet holds no system handle.
    for (Case t : {Case{"lettered volume", 'A', &Handles::d, false, KX_OK, true},
                   Case{"no letter: logical lock only", 'A', &Handles::other, false, KX_OK, false},
                   Case{"Windows volume", 'A', &Handles::c, false, KX_ERR_CANNOT_LOCK, false},
                   Case{"busy volume", 'A', &Handles::e, false, KX_ERR_CANNOT_LOCK, false},
                   Case{"program runs from it", 'd', &Handles::d, false, KX_ERR_RUNNING_FROM_DRIVE, false},
                   Case{"letter not confirmed", 'A', &Handles::d, true, KX_ERR_LETTER_UNKNOWN, false}}) {
        SCOPED_TRACE(t.name);
        args[0][0] = t.program;
        partition_info_tag* pi = this->*t.pi;
        if (t.unconfirm) pi->flags &= ~PI_LETTER_KNOWN;
        u32 h = openHandle(pi);
        EXPECT_EQ(kxLogLock(h), t.result);
        EXPECT_EQ((pi->flags & PI_LOCKED) != 0, t.result == KX_OK);
        EXPECT_EQ(pi->lockHandle != nullptr, t.systemLocked);
        // C: and E: refuse a lock whether or not kxLogLock ran, so a probe of them would tell
        // nothing.
        if (pi->driveLetter != '*' && pi != c && pi != e) {
            EXPECT_EQ(systemCanLock(pi->driveLetter), !t.systemLocked);
        }
        if (t.result == KX_OK) {
            EXPECT_EQ(kxLogLock(h), KX_ERR_ALREADY_LOCKED);
            EXPECT_EQ(kxLogUnlock(h, 0), KX_OK);
            EXPECT_EQ(pi->lockHandle, nullptr);
            EXPECT_FALSE(pi->flags & PI_LOCKED);
            if (pi->driveLetter != '*') {
                EXPECT_TRUE(systemCanLock(pi->driveLetter));
            }
        }
        // Holds both after a good unlock and after a refused lock, which must leave no flag
        // behind.
        EXPECT_EQ(kxLogUnlock(h, 0), KX_ERR_ALREADY_UNLOCKED);
        // The rows share the records, so the bit is put back for the next one, and the close frees
        // the entry.
        pi->flags |= PI_LETTER_KNOWN;
        kxLogClose(h);
    }
    EXPECT_EQ(kxLogLock(8), KX_ERR_BAD_HANDLE);
    EXPECT_EQ(kxLogUnlock(8, 0), KX_ERR_BAD_HANDLE);
}

TEST_F(Handles, LockTraces) {
    openMachine();
    u32 h = openHandle(d);
    // This call starts the capture; the one after the unlock returns the text gathered since.
    win32::OutputDebugStringCapture(true);
    ASSERT_EQ(kxLogLock(h), KX_OK);
    ASSERT_EQ(kxLogUnlock(h, 0), KX_OK);
    std::string trace = win32::OutputDebugStringCapture(true);
    // The table starts empty, so the handle is 0. The system handle's value can vary, so only the
    // text in front of it is looked for.
    for (const char* line : {"\nkxLogLock (kxhandle == 0) ...", "\n Locking file \\\\.\\D:", "\n OS Lock handle == ",
                             "\nkxLogLock complete (kxRet == 0)", "\nkxLogUnlock (kxhandle == 0) ...",
                             "\nkxLogUnlock complete (kxRet == 0)"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
}

TEST_F(Handles, QuarantineKeepsTheSystemLockUntilRestart) {
    openMachine();
    u32 h = openHandle(d);
    ASSERT_EQ(kxLogLock(h), KX_OK);
    win32::OutputDebugStringCapture(true);
    EXPECT_EQ(kxLogUnlock(h, UNLOCK_QUARANTINE), KX_OK);
    EXPECT_TRUE(d->flags & PI_QUARANTINED);
    EXPECT_FALSE(d->flags & PI_LOCKED);
    EXPECT_TRUE(gulKxFlags & KXF_FORCE_REBOOT);
    // The unlock left lockHandle open, so the volume is still held although PI_LOCKED is clear.
    EXPECT_FALSE(systemCanLock('D'));
    EXPECT_NE(std::string(win32::OutputDebugStringCapture(true))
                  .find(" (QUARANTINE REQUESTED)\n Partition is Quarantined.  Release logical lock only."),
              std::string::npos);
    // Logical lock and unlock only from now on.
    EXPECT_EQ(kxLogLock(h), KX_OK);
    // Set without opening the device: with the system lock still held, a second FSCTL_LOCK_VOLUME
    // would fail.
    EXPECT_TRUE(d->flags & PI_LOCKED);
    EXPECT_EQ(kxLogUnlock(h, 0), KX_OK);
    EXPECT_FALSE(systemCanLock('D'));
    // Closing the library with the reboot forced leaves the handles and locks.
    EXPECT_EQ(kxLibClose(), KX_ERR_MUST_REBOOT);
    // kxLibClose was called directly, so the fixture's own note of an open library is put right.
    opened = false;
    partition_info_tag* still = nullptr;
    EXPECT_EQ(kxQueryLogPi(h, &still), KX_OK) << "the handle entry stays";
    EXPECT_FALSE(systemCanLock('D'));
}

// For '*' there is no system lock to keep, so the request sets neither the quarantine nor the
// reboot flag.
TEST_F(Handles, QuarantineOfARecordWithoutLetterIsOnlyAnUnlock) {
    openMachine();
    u32 h = openHandle(other);
    ASSERT_EQ(kxLogLock(h), KX_OK);
    EXPECT_EQ(kxLogUnlock(h, UNLOCK_QUARANTINE), KX_OK);
    EXPECT_FALSE(other->flags & (PI_QUARANTINED | PI_LOCKED));
    EXPECT_FALSE(gulKxFlags & KXF_FORCE_REBOOT);
}

TEST_F(Handles, FailedBootSectorRewriteReleasesTheLock) {
    // The boot sector of D: cannot be written.
    openMachine("disk1.write.63 = 29\n");
    // Sector 63 is where D: starts, and it is rewritten last, after the system lock was taken. The
    // failure must therefore undo both the flag and the system lock.
    u32 h = openHandle(d);
    EXPECT_EQ(kxLogLock(h), KX_ERR_WRITE_FAULT);
    EXPECT_FALSE(d->flags & PI_LOCKED);
    EXPECT_EQ(d->lockHandle, nullptr);
    EXPECT_TRUE(systemCanLock('D'));
}

// E: is used because a logical partition has all three sectors: the table in sector 0, its own
// table at 2 * C and its boot sector at 2 * C + S.
TEST_F(Handles, LockRewritesTheTablesAndTheBootSectorUnchanged) {
    // Each of the three sectors a lock of E: rewrites fails in turn.
    for (u32 sector : {0u, 2 * C, 2 * C + S}) {
        SCOPED_TRACE(sector);
        // Each round needs a machine with another fault, so the session of the round before is
        // closed first.
        if (opened) kxLibClose();
        openMachine("disk1.write." + std::to_string(sector) + " = 19\n");
        u32 h = openHandle(e);
        std::vector<u8> before = data.read(sector);
        EXPECT_EQ(kxLogLock(h), KX_ERR_WRITE_PROTECTED);
        EXPECT_EQ(data.read(sector), before);
        kxLogClose(h);
    }
    kxLibClose();
    openMachine();
    std::vector<u8> mbr = data.read(0), ebr = data.read(2 * C), boot = data.read(2 * C + S);
    u32 h = openHandle(e);
    EXPECT_EQ(kxLogLock(h), KX_OK);
    EXPECT_EQ(data.read(0), mbr);
    EXPECT_EQ(data.read(2 * C), ebr);
    EXPECT_EQ(data.read(2 * C + S), boot);
    EXPECT_EQ(kxLogUnlock(h, 0), KX_OK);
}

// Goes by the signature in the partition's first sector, which the image has at first and the
// zeroes remove. It takes the record, so no handle is opened.
TEST_F(Handles, StillUnformatted) {
    openMachine();
    EXPECT_EQ(kxStillUnformatted(d), KX_ERR_FORMATTED_SINCE_START);
    data.write(d->startSector, std::vector<u8>(512, 0));
    EXPECT_EQ(kxStillUnformatted(d), KX_OK);
}

// Without a quarantine no reboot is forced, so here the entry is cleared and its old number is
// refused.
TEST_F(Handles, LibCloseClosesTheHandles) {
    openMachine();
    u32 h = openHandle(d);
    EXPECT_EQ(kxLibClose(), KX_OK);
    opened = false;
    partition_info_tag* pi = nullptr;
    EXPECT_EQ(kxQueryLogPi(h, &pi), KX_ERR_BAD_HANDLE);
}

}  // namespace
}  // namespace kxtest

/*
 * Tests locking a volume through its device handle: which volumes refuse, who may unlock, and what
 * a lock means for file access. Volume D is the one that can be locked, since C holds the Windows
 * folder and E is configured as busy. Locks belong to a handle, so several tests open D twice or
 * close a handle to see the lock go.
 */
#include "win32_fixture.h"

namespace {

using namespace win32test;

class VolumeLock : public Win32Machine {};

// For control codes that take no input and return no data.
BOOL control(HANDLE h, DWORD code) {
    DWORD returned = 0;
    return DeviceIoControl(h, code, nullptr, 0, nullptr, 0, &returned, nullptr);
}

TEST_F(VolumeLock, WindowsAndBusyVolumesRefuseTheLock) {
    struct Case {
        char letter;
        BOOL ok;
    } cases[] = {{'C', FALSE}, {'E', FALSE}, {'D', TRUE}};
    for (const Case& c : cases) {
        HANDLE h = open_volume(c.letter);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.letter;
        // Clears what opening the volume may have left, so the code checked below comes from the
        // lock request.
        SetLastError(0);
        EXPECT_EQ(control(h, FSCTL_LOCK_VOLUME), c.ok) << c.letter;
        EXPECT_EQ(GetLastError(), c.ok ? ERROR_SUCCESS : ERROR_ACCESS_DENIED) << c.letter;
        CloseHandle(h);
    }
    // No partition has this letter, so opening already fails.
    EXPECT_EQ(open_volume('Q'), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(VolumeLock, LockHeldUntilUnlockOrClose) {
    HANDLE a = open_volume('D');
    // The lower-case letter names the same volume, so the two handles compete for one lock.
    HANDLE b = open_volume('d');
    ASSERT_TRUE(control(a, FSCTL_LOCK_VOLUME));
    EXPECT_FALSE(control(b, FSCTL_LOCK_VOLUME));  // held by a
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A handle that does not own the lock cannot release it, even though the volume is locked.
    EXPECT_FALSE(control(b, FSCTL_UNLOCK_VOLUME));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    // Dismounting is likewise left to the handle that holds the lock.
    EXPECT_FALSE(control(b, FSCTL_DISMOUNT_VOLUME));
    EXPECT_TRUE(control(a, FSCTL_DISMOUNT_VOLUME));
    ASSERT_TRUE(control(a, FSCTL_UNLOCK_VOLUME));
    ASSERT_TRUE(control(b, FSCTL_LOCK_VOLUME));
    ASSERT_TRUE(CloseHandle(b));  // closing releases
    EXPECT_TRUE(control(a, FSCTL_LOCK_VOLUME));
    CloseHandle(a);
}

TEST_F(VolumeLock, FileLayerRefusesWritesWhileLocked) {
    machine::Machine* m = win32::LoadedMachine();
    ASSERT_NE(m, nullptr);
    const std::vector<std::uint8_t> data = {'x'};
    HANDLE h = open_volume('D');
    ASSERT_TRUE(control(h, FSCTL_LOCK_VOLUME));
    EXPECT_TRUE(m->locked('D'));
    // The lock applies to the machine's own file layer too, not just to other device handles.
    EXPECT_EQ(m->files().write_file("D:\\x.txt", data).code, ERROR_DRIVE_LOCKED);
    std::vector<std::uint8_t> back;
    // Not found instead of locked: reading is still allowed, and the refused write left no file.
    EXPECT_EQ(m->files().read_file("D:\\x.txt", back).code, ERROR_FILE_NOT_FOUND);
    CloseHandle(h);
    // Closing the handle released the lock, so the same write now succeeds.
    EXPECT_TRUE(m->files().write_file("D:\\x.txt", data).ok());
    ASSERT_TRUE(m->files().read_file("D:\\x.txt", back).ok());
    EXPECT_EQ(back, data);
}

TEST_F(VolumeLock, VolumeHandlesServeGeometryButNoTransfers) {
    HANDLE h = open_volume('D');
    DISK_GEOMETRY g;
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned, nullptr));
    // D itself spans 2 cylinders; 12 is the size of the whole disk, its 100 surplus sectors not
    // counted.
    EXPECT_EQ(g.Cylinders.QuadPart, 12);  // the volume's disk
    char buf[512];
    DWORD done = 0;
    // Opening with read access is not enough: volume handles refuse data transfers.
    EXPECT_FALSE(ReadFile(h, buf, 512, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(h);
}

}  // namespace

/*
 * Exercises physical disks through the Win32 calls a program would make: opening, asking for
 * geometry, reading through a handle, closing, and the errors left in GetLastError. The tests run
 * on the machine the fixture sets up, and each error is read before another Win32 call can replace
 * it. The last test swaps that machine's description for a broken one and expects calls to fail
 * with an error.
 */
#include "win32_fixture.h"

#include <cstring>

namespace {

using namespace win32test;

class DiskOpen : public Win32Machine {};

// The separate size lets a test claim a smaller buffer than the structure, and got receives the
// byte count on failure too, since it is copied before the result is returned.
BOOL geometry(HANDLE h, DISK_GEOMETRY& g, DWORD size = sizeof(DISK_GEOMETRY), DWORD* got = nullptr) {
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, size, &returned, nullptr);
    if (got) *got = returned;
    return ok;
}

TEST_F(DiskOpen, GeometryOfEachDisk) {
    struct Case {
        int disk;
        std::int64_t cylinders;
        DWORD media, heads, sectors;
    } cases[] = {
        {0, 12, FixedMedia, 255, 63},      // auto: whole cylinders of the size
        {1, 2, FixedMedia, 16, 64},        // as given
        {3, 0, RemovableMedia, 255, 63},   // a removable disk under one cylinder
    };
    for (const Case& c : cases) {
        HANDLE h = open_disk(c.disk, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);  // query only
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.disk;
        DISK_GEOMETRY g;
        // Filler other than zero makes a field the driver leaves unwritten fail its check; the
        // third case expects 0 cylinders, which a cleared structure would satisfy by itself.
        std::memset(&g, 0xCC, sizeof g);
        DWORD got = 0;
        ASSERT_TRUE(geometry(h, g, sizeof g, &got)) << c.disk;
        // Eight bytes of cylinders and four fields of four bytes make 24.
        EXPECT_EQ(got, 24u);
        EXPECT_EQ(g.Cylinders.QuadPart, c.cylinders) << c.disk;
        EXPECT_EQ(g.MediaType, c.media) << c.disk;
        EXPECT_EQ(g.TracksPerCylinder, c.heads) << c.disk;
        EXPECT_EQ(g.SectorsPerTrack, c.sectors) << c.disk;
        EXPECT_EQ(g.BytesPerSector, 512u) << c.disk;
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST_F(DiskOpen, OpenFailuresAndGeometryFailures) {
    EXPECT_EQ(open_disk(4), INVALID_HANDLE_VALUE);  // no [disk4]
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateFileA("\\\\.\\PhysicalDriveX", 0, 3, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // A removable drive without a disk opens, but has no geometry.
    HANDLE absent = open_disk(2, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(absent, INVALID_HANDLE_VALUE);
    DISK_GEOMETRY g;
    EXPECT_FALSE(geometry(absent, g));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    CloseHandle(absent);

    HANDLE h = open_disk(0, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
    // One byte short of the 24 the structure takes.
    EXPECT_FALSE(geometry(h, g, 23));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // A value other than zero shows that the failing call itself clears the count.
    DWORD returned = 7;
    EXPECT_FALSE(DeviceIoControl(h, 0x00070004, nullptr, 0, &g, sizeof g, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(returned, 0u);
    EXPECT_FALSE(DeviceIoControl(h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);  // a disk has no file system to lock
    CloseHandle(h);
}

TEST_F(DiskOpen, HandlesAreCheckedAndNotReusedWhenStale) {
    HANDLE a = open_disk(0);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(a));
    EXPECT_FALSE(CloseHandle(a));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE b = open_disk(0);  // takes the freed slot
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    // Were the handle value only the slot's index, a would equal b and the stale handle would read
    // through the new open.
    EXPECT_NE(b, a);
    char buf[512];
    DWORD done = 0;
    EXPECT_FALSE(ReadFile(a, buf, 512, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x12345)}) {
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_TRUE(CloseHandle(b));
}

TEST_F(DiskOpen, SharingFollowsNt) {
    // The engine's open: read and write, sharing write only.
    HANDLE engine = open_disk(0);
    ASSERT_NE(engine, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open_disk(0), INVALID_HANDLE_VALUE);  // a second one wants to read
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // It shares nothing itself, yet opens beside the engine's handle, because it asks for no
    // access.
    HANDLE query = open_disk(0, 0, 0);  // query-only opens never clash
    EXPECT_NE(query, INVALID_HANDLE_VALUE);
    HANDLE other = open_disk(1);  // another disk
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    CloseHandle(engine);
    // Closing the first handle gives its share back; the query handle still open does not stand in
    // the way.
    HANDLE again = open_disk(0);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    for (HANDLE h : {query, other, again}) CloseHandle(h);
}

TEST_F(DiskOpen, BadMachineIsReportedNotHidden) {
    std::ofstream(dir_.path() / "machine.ini", std::ios::binary) << "[disk0]\npath = disks/none.img\n";
    // The stream is a temporary, closed at the end of its statement, so the file is complete
    // before the reset makes the next call load it.
    win32::ResetForTests();
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_disk(0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    EXPECT_FALSE(GetVersionExA(&v));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("machine.ini:2: disk0"), std::string::npos) << err;
    EXPECT_NE(std::string(win32::MachineLoadError()).find("none.img"), std::string::npos);
}

}  // namespace

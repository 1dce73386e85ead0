// Drive A: of the machine: absent, empty, and with a diskette that mkfs.fat
// made, read back with mtools and checked with fsck.fat.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ntapi_fixture.h"

namespace {

using namespace ntapitest;

constexpr nt::ACCESS_MASK kReadWrite = nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE;

// The tests change the drive from outside, by making its folder and image while the machine is in
// use, and expect the next native call to notice.
class NativeFloppy : public NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        // This machine starts without a floppy folder, so it has no drive A: until a test makes
        // one.
        folder_ = make("mixed");
    }
    // Opens the device anew for each query. If the open fails, its status is returned and got
    // keeps its old value.
    nt::NTSTATUS geometry(nt::DISK_GEOMETRY* g, nt::ULONG_PTR* got) {
        Opened d = open("\\Device\\Floppy0", kReadWrite);
        if (d.status != nt::STATUS_SUCCESS) return d.status;
        nt::IO_STATUS_BLOCK io{};
        nt::NTSTATUS st = nt::NtDeviceIoControlFile(d.handle, nullptr, nullptr, nullptr, &io,
                                                    nt::IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, g, sizeof *g);
        *got = io.Information;
        nt::NtClose(d.handle);
        return st;
    }
    void insert() {
        // The floppy folder must exist first. -C creates the image file, and 1440 blocks of 1024
        // bytes are 1474560 bytes, the size that the expected geometry multiplies out to.
        auto r = testsupport::run({testsupport::sbin("mkfs.fat"), "-C", (folder_ / "floppy" / "disk.img").string(), "1440"});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    std::filesystem::path folder_;
};

TEST_F(NativeFloppy, NoDriveNoDevice) {
    EXPECT_EQ(open("\\Device\\Floppy0", kReadWrite).status, nt::STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(link("\\??\\A:"), "");
}

TEST_F(NativeFloppy, AnEmptyDriveHasNoMediaUntilADiskIsIn) {
    // The folder alone makes the drive: from here on the link and the device exist, though without
    // a diskette.
    std::filesystem::create_directory(folder_ / "floppy");
    EXPECT_EQ(link("\\??\\A:"), "\\Device\\Floppy0");
    nt::DISK_GEOMETRY g{};
    nt::ULONG_PTR got = 0;
    EXPECT_EQ(geometry(&g, &got), nt::STATUS_NO_MEDIA_IN_DEVICE);
    // Even a disposition that may create a file must fail while there is no image to hold it.
    EXPECT_EQ(open("\\??\\A:\\KXEXCEPT.TXT", kReadWrite, 0, nt::FILE_OVERWRITE_IF).status,
              nt::STATUS_NO_MEDIA_IN_DEVICE);

    // The machine isn't restarted; the same query that just found no media must now succeed.
    insert();
    ASSERT_EQ(geometry(&g, &got), nt::STATUS_SUCCESS);
    EXPECT_EQ(got, sizeof g);
    EXPECT_EQ(g.Cylinders.QuadPart, 80);
    EXPECT_EQ(g.TracksPerCylinder, 2u);
    EXPECT_EQ(g.SectorsPerTrack, 18u);
    EXPECT_EQ(g.BytesPerSector, 512u);
    // Its sectors are not served.
    Opened d = open("\\Device\\Floppy0", kReadWrite);
    ASSERT_EQ(d.status, nt::STATUS_SUCCESS);
    char sector[512];
    nt::IO_STATUS_BLOCK io{};
    // A valid offset, so the read below is refused for what the device serves and not for a
    // missing position.
    nt::LARGE_INTEGER at{};
    EXPECT_EQ(nt::NtReadFile(d.handle, nullptr, nullptr, nullptr, &io, sector, 512, &at, nullptr),
              nt::STATUS_INVALID_DEVICE_REQUEST);
    nt::NtClose(d.handle);
}

TEST_F(NativeFloppy, FilesOfTheRootAreWrittenWhole) {
    std::filesystem::create_directory(folder_ / "floppy");
    insert();
    std::string image = (folder_ / "floppy" / "disk.img").string();
    const std::string text = "\n\n\nException C0000005 has occurred\n";
    // The first round creates the file, the second replaces it. If the second appended instead,
    // mtype would show the text twice.
    for (int round = 0; round < 2; ++round) {
        // Opened in lower case, while mtype below looks for the upper-case name that the key is
        // built from.
        Opened f = open("\\??\\A:\\kxexcept.txt", kReadWrite, 0, nt::FILE_OVERWRITE_IF);
        ASSERT_EQ(f.status, nt::STATUS_SUCCESS);
        EXPECT_EQ(f.information, round == 0 ? nt::FILE_CREATED : nt::FILE_OVERWRITTEN);
        nt::IO_STATUS_BLOCK io{};
        ASSERT_EQ(nt::NtWriteFile(f.handle, nullptr, nullptr, nullptr, &io, text.data(),
                                  static_cast<nt::ULONG>(text.size()), nullptr, nullptr),
                  nt::STATUS_SUCCESS);
        EXPECT_EQ(io.Information, text.size());
        // Must come before mtype, as the text is in memory until the last handle closes.
        EXPECT_EQ(nt::NtClose(f.handle), nt::STATUS_SUCCESS);
        EXPECT_EQ(testsupport::run({"mtype", "-i", image, "::KXEXCEPT.TXT"}).out, text);
    }
    // -n only checks and changes nothing, so a non-zero status means that the writes left the file
    // system damaged.
    auto fsck = testsupport::run({testsupport::sbin("fsck.fat"), "-n", image});
    EXPECT_EQ(fsck.status, 0) << fsck.out;

    Opened r = open("\\??\\A:\\KXEXCEPT.TXT", nt::GENERIC_READ | nt::SYNCHRONIZE);
    ASSERT_EQ(r.status, nt::STATUS_SUCCESS);
    // Larger than the 35 bytes of text, so the read is a short one and Information has to give the
    // true length.
    char buf[128] = {};
    nt::IO_STATUS_BLOCK io{};
    ASSERT_EQ(nt::NtReadFile(r.handle, nullptr, nullptr, nullptr, &io, buf, sizeof buf, nullptr, nullptr),
              nt::STATUS_SUCCESS);
    EXPECT_EQ(std::string(buf, io.Information), text);
    nt::NtClose(r.handle);

    EXPECT_EQ(open("\\??\\A:\\NONE.TXT").status, nt::STATUS_OBJECT_NAME_NOT_FOUND);
    // A subdirectory is an invalid name here, not a missing path, because only names in the root
    // are served.
    EXPECT_EQ(open("\\??\\A:\\DIR\\X.TXT", kReadWrite, 0, nt::FILE_OVERWRITE_IF).status,
              nt::STATUS_OBJECT_NAME_INVALID);
    // The base has 11 characters where 8 are allowed.
    EXPECT_EQ(open("\\??\\A:\\TOOLONGNAME.TXT", kReadWrite, 0, nt::FILE_OVERWRITE_IF).status,
              nt::STATUS_OBJECT_NAME_INVALID);
}

}  // namespace

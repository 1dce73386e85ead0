/*
 * Drives partition devices through the native calls and checks the results against the bytes of
 * the disk image files. The fixture builds the mixed disks for most tests, while the media test
 * writes its own machine.ini. Transfers go through one helper that passes an explicit offset, so a
 * continued read has to call the native function itself. Where a test changes machine.ini, the
 * reset must come after the change and before the first native call that depends on it.
 */
#include "ntapi_fixture.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace {

using namespace ntapitest;

// In sectors. Added to a sector within the partition it gives the place in the image: sector 100
// of Partition1 is sector 163 of the disk.
constexpr std::uint64_t kC = 63;  // Harddisk0\Partition1 of the mixed layout

// Status and byte count together, as a transfer can be judged by either.
struct Transfer {
    nt::NTSTATUS status;
    nt::ULONG_PTR done;
};

// The buffer's size is the length asked for. The status block starts at zero, so done reads 0 if
// the call leaves it alone.
Transfer rw(nt::HANDLE h, bool write, std::vector<std::uint8_t>& buf, std::int64_t at) {
    nt::IO_STATUS_BLOCK io{};
    nt::LARGE_INTEGER off{};
    off.QuadPart = at;
    nt::NTSTATUS st = write ? nt::NtWriteFile(h, nullptr, nullptr, nullptr, &io, buf.data(), static_cast<nt::ULONG>(buf.size()), &off, nullptr)
                            : nt::NtReadFile(h, nullptr, nullptr, nullptr, &io, buf.data(), static_cast<nt::ULONG>(buf.size()), &off, nullptr);
    return {st, io.Information};
}

// Each test starts with freshly made mixed disks; the base set-up runs before they are built.
class NativeDevices : public NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        make("mixed");
    }
};

// Follows the same sectors through three views: the partition handle, the image file and the
// whole-disk handle.
TEST_F(NativeDevices, PartitionTransfersAreRelativeToThePartitionStart) {
    Opened p = open("\\Device\\Harddisk0\\Partition1", nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE);
    ASSERT_EQ(p.status, nt::STATUS_SUCCESS);
    std::vector<std::uint8_t> boot(512);
    ASSERT_EQ(rw(p.handle, false, boot, 0).status, nt::STATUS_SUCCESS);
    // Sector 0 of the partition must be sector 63 of the image, not the disk's own first sector.
    EXPECT_EQ(boot, testsupport::read_bytes(image(0), kC * 512, 512));

    std::vector<std::uint8_t> out(2 * 512);
    // Bytes run 3, 10, 17 and so on. As 7 is odd, each value comes once in 256 bytes, so data
    // shifted by less than that would not compare equal.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    Transfer t = rw(p.handle, true, out, 100 * 512);
    ASSERT_EQ(t.status, nt::STATUS_SUCCESS);
    EXPECT_EQ(t.done, out.size());
    // The image is read while the handle is still open, so the write must have reached the file
    // without a close.
    EXPECT_EQ(testsupport::read_bytes(image(0), (kC + 100) * 512, out.size()), out);

    // Partition0 is the whole disk: the same bytes at their absolute place.
    Opened whole = open("\\Device\\Harddisk0\\Partition0");
    ASSERT_EQ(whole.status, nt::STATUS_SUCCESS);
    std::vector<std::uint8_t> back(2 * 512);
    ASSERT_EQ(rw(whole.handle, false, back, static_cast<std::int64_t>((kC + 100) * 512)).status, nt::STATUS_SUCCESS);
    EXPECT_EQ(back, out);

    // A synchronous handle goes on from where the last transfer ended.
    nt::IO_STATUS_BLOCK io{};
    std::vector<std::uint8_t> next(512);
    // With no offset the read starts at the handle's position. The last read began at sector 163
    // and moved two, so this one must return sector 165, which is kC + 102.
    ASSERT_EQ(nt::NtReadFile(whole.handle, nullptr, nullptr, nullptr, &io, next.data(), 512, nullptr, nullptr),
              nt::STATUS_SUCCESS);
    EXPECT_EQ(next, testsupport::read_bytes(image(0), (kC + 102) * 512, 512));
    nt::NtClose(p.handle);
    nt::NtClose(whole.handle);
}

// Each case breaks one rule of device_transfer and keeps to the others, so the expected status
// points to a single check.
TEST_F(NativeDevices, RefusedTransfers) {
    Opened p = open("\\Device\\Harddisk0\\Partition1", nt::GENERIC_READ | nt::SYNCHRONIZE);
    ASSERT_EQ(p.status, nt::STATUS_SUCCESS);
    // The first case starts at sector 32066, the last valid one, and asks for two, so it runs one
    // sector over.
    const std::int64_t end = 32067 * 512;  // the partition's size
    struct Case {
        const char* what;
        bool write;
        std::int64_t at;
        std::size_t bytes;
        nt::NTSTATUS status;
    } cases[] = {
        {"past the partition's end", false, end - 512, 1024, nt::STATUS_NONEXISTENT_SECTOR},
        {"part of a sector", false, 0, 100, nt::STATUS_INVALID_PARAMETER},
        {"unaligned offset", false, 3, 512, nt::STATUS_INVALID_PARAMETER},
        {"write on a read handle", true, 0, 512, nt::STATUS_ACCESS_DENIED},
    };
    // The same read-only handle serves all cases; a refused transfer must not stop the next one
    // from being judged by itself.
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buf(c.bytes);
        EXPECT_EQ(rw(p.handle, c.write, buf, c.at).status, c.status) << c.what;
    }
    nt::NtClose(p.handle);
    // A missing partition and a missing disk are both refused at open, before there is a handle to
    // transfer with.
    EXPECT_EQ(open("\\Device\\Harddisk0\\Partition9").status, nt::STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(open("\\Device\\Harddisk7\\Partition0").status, nt::STATUS_OBJECT_NAME_NOT_FOUND);
}

// Sharing is settled per device at open, while file writes on the volume are held back by a
// separate look through the open handles.
TEST_F(NativeDevices, AnExclusiveWriterKeepsOtherWritersOut) {
    // The system lock of the boot-time program: write access, reads shared only.
    Opened lock = open("\\Device\\Harddisk0\\Partition1", nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE,
                       nt::FILE_SHARE_READ);
    ASSERT_EQ(lock.status, nt::STATUS_SUCCESS);
    EXPECT_EQ(open("\\Device\\Harddisk0\\Partition1", nt::GENERIC_READ | nt::GENERIC_WRITE).status,
              nt::STATUS_SHARING_VIOLATION);
    // Reading is what the lock shares, so a handle that asks for nothing more is let in.
    EXPECT_EQ(open("\\Device\\Harddisk0\\Partition1", nt::GENERIC_READ).status, nt::STATUS_SUCCESS);
    // The whole disk is another device.
    EXPECT_EQ(open("\\Device\\Harddisk0\\Partition0", nt::GENERIC_READ | nt::GENERIC_WRITE).status, nt::STATUS_SUCCESS);
    // Nor do files on the volume get written while it is held.
    EXPECT_EQ(open("\\??\\C:\\NEW.TXT", nt::GENERIC_WRITE | nt::SYNCHRONIZE, 0, nt::FILE_CREATE).status,
              nt::STATUS_ACCESS_DENIED);
    // The lock lasts only as long as its handle; the same open that failed above must now succeed.
    nt::NtClose(lock.handle);
    EXPECT_EQ(open("\\Device\\Harddisk0\\Partition1", nt::GENERIC_READ | nt::GENERIC_WRITE).status, nt::STATUS_SUCCESS);
}

// Checks the three disk requests on disk 1, whose extended partition holds three logical drives.
TEST_F(NativeDevices, GeometryPartitionInformationAndLayout) {
    Opened whole = open("\\Device\\Harddisk1\\Partition0");
    ASSERT_EQ(whole.status, nt::STATUS_SUCCESS);
    nt::IO_STATUS_BLOCK io{};
    nt::DISK_GEOMETRY g{};
    ASSERT_EQ(nt::NtDeviceIoControlFile(whole.handle, nullptr, nullptr, nullptr, &io, nt::IOCTL_DISK_GET_DRIVE_GEOMETRY,
                                        nullptr, 0, &g, sizeof g),
              nt::STATUS_SUCCESS);
    EXPECT_EQ(io.Information, sizeof g);
    // 10 cylinders of 255 heads and 63 sectors make 160650 sectors, enough to hold Partition5,
    // which ends at 144585.
    EXPECT_EQ(g.Cylinders.QuadPart, 10);
    EXPECT_EQ(g.TracksPerCylinder, 255u);
    EXPECT_EQ(g.SectorsPerTrack, 63u);
    EXPECT_EQ(g.BytesPerSector, 512u);
    EXPECT_EQ(g.MediaType, nt::FixedMedia);

    // The third logical drive of disk 1 is Partition5 (128583, 16002 sectors).
    Opened p5 = open("\\Device\\Harddisk1\\Partition5");
    ASSERT_EQ(p5.status, nt::STATUS_SUCCESS);
    nt::PARTITION_INFORMATION pi{};
    ASSERT_EQ(nt::NtDeviceIoControlFile(p5.handle, nullptr, nullptr, nullptr, &io, nt::IOCTL_DISK_GET_PARTITION_INFO,
                                        nullptr, 0, &pi, sizeof pi),
              nt::STATUS_SUCCESS);
    // The offset is absolute even for a logical drive; only HiddenSectors below is counted from
    // the table, at 128583 - 63 = 128520.
    EXPECT_EQ(pi.StartingOffset.QuadPart, 128583ll * 512);
    EXPECT_EQ(pi.PartitionLength.QuadPart, 16002ll * 512);
    EXPECT_EQ(pi.PartitionNumber, 5u);
    EXPECT_EQ(pi.PartitionType, 0x04);
    EXPECT_EQ(pi.HiddenSectors, 63u);  // from its own table
    // One byte less than the structure must fail, which pins the size check to the exact size.
    EXPECT_EQ(nt::NtDeviceIoControlFile(p5.handle, nullptr, nullptr, nullptr, &io, nt::IOCTL_DISK_GET_PARTITION_INFO,
                                        nullptr, 0, &pi, sizeof pi - 1),
              nt::STATUS_BUFFER_TOO_SMALL);

    // The layout: four slots of the MBR, then four of each extended boot record.
    std::vector<std::uint8_t> buf(8 + 32 * 16);
    ASSERT_EQ(nt::NtDeviceIoControlFile(whole.handle, nullptr, nullptr, nullptr, &io, nt::IOCTL_DISK_GET_DRIVE_LAYOUT,
                                        nullptr, 0, buf.data(), static_cast<nt::ULONG>(buf.size())),
              nt::STATUS_SUCCESS);
    nt::ULONG count = 0, signature = 0;
    std::memcpy(&count, buf.data(), 4);
    std::memcpy(&signature, buf.data() + 4, 4);
    EXPECT_EQ(count, 16u);  // the MBR and three extended boot records
    EXPECT_EQ(io.Information, 8u + 32 * count);
    std::vector<std::uint8_t> mbr = testsupport::read_bytes(image(1), 0, 512);
    // The signature must equal bytes 440 to 443 of the image, low byte first.
    EXPECT_EQ(signature, nt::ULONG{mbr[440]} | nt::ULONG{mbr[441]} << 8 | nt::ULONG{mbr[442]} << 16 |
                             nt::ULONG{mbr[443]} << 24);
    nt::PARTITION_INFORMATION slot[16];
    // An entry's index is 4 * table + slot, so 4 is the first slot of the second table and 12 the
    // first slot of the fourth.
    std::memcpy(slot, buf.data() + 8, sizeof slot);
    EXPECT_EQ(slot[0].PartitionNumber, 1u);
    EXPECT_EQ(slot[1].PartitionType, 0x82);
    EXPECT_EQ(slot[2].PartitionType, 0x05);
    EXPECT_EQ(slot[4].PartitionNumber, 3u);
    EXPECT_EQ(slot[4].StartingOffset.QuadPart, 64323ll * 512);
    EXPECT_EQ(slot[12].PartitionNumber, 5u);
    nt::NtClose(whole.handle);
    nt::NtClose(p5.handle);
}

// Three disks that differ in their media: fixed, absent and removable. It uses its own directory
// instead of the mixed disks.
TEST(NativeMedia, RemovableAndAbsentMedia) {
    testsupport::TempDir dir;
    testsupport::make_image(dir.path() / "disks/disk0.img", 2048 * 512);
    testsupport::make_image(dir.path() / "disks/disk2.img", 2048 * 512);
    std::ofstream(dir.path() / "machine.ini")
        << "[disk0]\npath = disks/disk0.img\n[disk1]\nmedia = absent\n[disk2]\npath = disks/disk2.img\nmedia = removable\n";
    testsupport::use_machine(dir.path());
    // Follows the new machine.ini, so that the calls below start from it and not from an earlier
    // test's machine.
    nt::testing::ResetForTests();
    nt::SYSTEM_CONFIGURATION_INFORMATION sc{};
    ASSERT_EQ(nt::NtQuerySystemInformation(nt::SystemConfigurationInformation, &sc, sizeof sc, nullptr),
              nt::STATUS_SUCCESS);
    // A drive without media still counts as a disk.
    EXPECT_EQ(sc.DiskCount, 3u);
    struct Case {
        const char* device;
        nt::NTSTATUS status;
        nt::MEDIA_TYPE media;
    } cases[] = {
        {"\\Device\\Harddisk0\\Partition0", nt::STATUS_SUCCESS, nt::FixedMedia},
        {"\\Device\\Harddisk1\\Partition0", nt::STATUS_NO_MEDIA_IN_DEVICE, nt::Unknown},
        {"\\Device\\Harddisk2\\Partition0", nt::STATUS_SUCCESS, nt::RemovableMedia},
    };
    for (const Case& c : cases) {
        Opened d = open(c.device);
        // Opening succeeds even for the absent medium, since open_device asks only whether the
        // disk exists. The request that follows is the one that fails.
        ASSERT_EQ(d.status, nt::STATUS_SUCCESS) << c.device;
        nt::IO_STATUS_BLOCK io{};
        nt::DISK_GEOMETRY g{};
        EXPECT_EQ(nt::NtDeviceIoControlFile(d.handle, nullptr, nullptr, nullptr, &io, nt::IOCTL_DISK_GET_DRIVE_GEOMETRY,
                                            nullptr, 0, &g, sizeof g),
                  c.status)
            << c.device;
        // For the absent disk the structure must still hold its initial zeros, which read as
        // Unknown.
        EXPECT_EQ(g.MediaType, c.media) << c.device;
        nt::NtClose(d.handle);
    }
    // Drops the machine built on the temporary directory, so that the next test doesn't inherit
    // it.
    nt::testing::ResetForTests();
}

}  // namespace

namespace {

using namespace ntapitest;

// Uses the mixed disks unchanged; the class only gives the flush test a suite of its own.
class NativeFlush : public NativeDevices {};

TEST_F(NativeFlush, AWritableDeviceFlushesItsDisk) {
    // Appended to the existing file, so the disks stay as they were. The reset on the next line
    // has to follow for the power log to take effect.
    std::ofstream(dir_.path() / "machine" / "machine.ini", std::ios::app) << "\n[power]\nlog = 1\n";
    nt::testing::ResetForTests();
    Opened rw = open("\\Device\\Harddisk1\\Partition1", nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE);
    Opened ro = open("\\Device\\Harddisk0\\Partition0", nt::GENERIC_READ | nt::SYNCHRONIZE);
    ASSERT_EQ(rw.status, nt::STATUS_SUCCESS);
    nt::IO_STATUS_BLOCK io{};
    EXPECT_EQ(nt::NtFlushBuffersFile(rw.handle, &io), nt::STATUS_SUCCESS);
    EXPECT_EQ(nt::NtFlushBuffersFile(ro.handle, &io), nt::STATUS_ACCESS_DENIED);
    nt::NtClose(rw.handle);
    nt::NtClose(ro.handle);
    auto log = testsupport::read_file(dir_.path() / "machine" / "state" / "power.log");
    // The log names the disk although the handle was on a partition. Being the only line, it also
    // shows that the refused flush never reached disk 0.
    EXPECT_EQ(std::string(log.begin(), log.end()), "flush disk1\n");
}

}  // namespace

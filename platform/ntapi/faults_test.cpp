// The fault map of machine.ini reaches the native calls as the statuses NT's
// disk driver gives.
#include "ntapi_fixture.h"

#include <vector>

namespace {

using namespace ntapitest;

// Builds two blank disks, puts faults on single sectors of disk 0 and makes disk 1 read-only.
class NativeFaults : public NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        img_ = dir_.path() / "disks/disk0.img";
        // 4096 sectors, so each faulty sector below lies well inside the disk.
        testsupport::make_image(img_, 4096 * 512);
        testsupport::make_image(dir_.path() / "disks/disk1.img", 64 * 512);
        // A fault's key names the disk, the kind of transfer and the sector. The file must be
        // complete before use_machine and the reset below.
        std::ofstream(dir_.path() / "machine.ini")
            << "[disk0]\npath = disks/disk0.img\n"
               "[disk1]\npath = disks/disk1.img\nread_only = 1\n"
               "[faults]\n"
               "disk0.read.100 = 23\n"
               "disk0.read.200 = 27\n"
               "disk0.read.300 = 30\n"
               "disk0.read.400 = 31\n"
               "disk0.read.500 = 21\n"
               "disk0.write.600 = 29\n"
               "disk0.short.700 = 1\n";
        testsupport::use_machine(dir_.path());
        nt::testing::ResetForTests();
    }
    std::filesystem::path img_;
};

// Each case moves four sectors, starting at or shortly before the faulty one, to show both the
// status and how much was moved first.
TEST_F(NativeFaults, StatusOfEachFault) {
    Opened d = open("\\Device\\Harddisk0\\Partition0", nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE);
    // Opening the read-only disk for writing is expected to work; only the write itself is
    // refused.
    Opened ro = open("\\Device\\Harddisk1\\Partition0", nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE);
    ASSERT_EQ(d.status, nt::STATUS_SUCCESS);
    ASSERT_EQ(ro.status, nt::STATUS_SUCCESS);
    struct Case {
        const char* what;
        nt::HANDLE h;
        bool write;
        std::uint64_t sector;
        nt::NTSTATUS status;
        nt::ULONG_PTR done;  // bytes moved before the faulty sector
    } cases[] = {
        {"data error: a bad sector", d.handle, false, 98, nt::STATUS_DEVICE_DATA_ERROR, 1024},
        {"sector not found", d.handle, false, 200, nt::STATUS_NONEXISTENT_SECTOR, 0},
        {"read fault", d.handle, false, 300, nt::STATUS_IO_DEVICE_ERROR, 0},
        {"general failure", d.handle, false, 400, nt::STATUS_UNSUCCESSFUL, 0},
        {"not ready", d.handle, false, 500, nt::STATUS_DEVICE_NOT_READY, 0},
        {"write fault", d.handle, true, 599, nt::STATUS_IO_DEVICE_ERROR, 512},
        {"the bad sector only fails reads", d.handle, true, 100, nt::STATUS_SUCCESS, 4 * 512},
        {"read-only disk", ro.handle, true, 0, nt::STATUS_MEDIA_WRITE_PROTECTED, 0},
        {"short transfer: success with fewer bytes", d.handle, false, 698, nt::STATUS_SUCCESS, 1024},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buf(4 * 512);
        nt::IO_STATUS_BLOCK io{};
        nt::LARGE_INTEGER at{};
        at.QuadPart = static_cast<std::int64_t>(c.sector * 512);
        nt::NTSTATUS st =
            c.write ? nt::NtWriteFile(c.h, nullptr, nullptr, nullptr, &io, buf.data(), 4 * 512, &at, nullptr)
                    : nt::NtReadFile(c.h, nullptr, nullptr, nullptr, &io, buf.data(), 4 * 512, &at, nullptr);
        EXPECT_EQ(st, c.status) << c.what;
        // Checked on failures too. A write from 599 with a fault at 600 moves one sector, 512
        // bytes. A read from 698 cut short at 700 moves two, 1024 bytes, and still counts as a
        // success.
        EXPECT_EQ(io.Information, c.done) << c.what;
    }
    nt::NtClose(d.handle);
    nt::NtClose(ro.handle);
}

}  // namespace

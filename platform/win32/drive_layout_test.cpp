// The disk driver's layout controls over a disk with primaries, an extended
// partition and logical drives, read back by sfdisk.
#include "diskfixture.h"
#include "testsupport.h"
#include "win32/machine_access.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <tuple>
#include <vector>

namespace {

using testsupport::Part;

// One cylinder of 255 heads and 63 sectors, 16065 sectors; the layout below is built on cylinder
// borders.
constexpr std::uint64_t kCyl = 255 * 63;
// disk0: FAT16 C: (1), the extended partition, FAT12 (2) in slot 2; logical
// drives FAT16 (3) and ext2 (4); 10 cylinders.
const Part kC{0x06, 63, kCyl - 63, true};
// Cylinders 1 to 4, so it ends where kP3 begins at cylinder 5.
const Part kExt{0x05, kCyl, 4 * kCyl};
const Part kP3{0x01, 5 * kCyl, kCyl};
// Each drive starts 63 sectors after its own table: the first table is at the start of kExt, the
// second at kL2Table.
const Part kL1{0x06, kCyl + 63, kCyl - 63};
const Part kL2{0x83, 2 * kCyl + 63, kCyl - 63};
constexpr std::uint64_t kL2Table = 2 * kCyl;

using Sf = std::tuple<std::uint64_t, std::uint64_t, unsigned, bool>;  // start, size, type, bootable

struct SfdiskView {
    std::set<Sf> partitions;
    std::string id;
};

// Reads the image with a separate program, so that a mistake made alike in reading and writing the
// tables does not hide itself. The entries go into a set, which leaves their order out of the
// comparison.
SfdiskView sfdisk(const std::filesystem::path& img) {
    testsupport::RunResult r = testsupport::run({testsupport::sbin("sfdisk"), "--json", img.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    SfdiskView v;
    std::smatch m;
    if (std::regex_search(r.out, m, std::regex("\"id\": \"(0x[0-9a-f]+)\""))) v.id = m[1];
    // The pattern needs start, size, type and bootable in this order; the last is optional, and
    // its absence means the partition is not bootable.
    std::regex part("\"start\": ([0-9]+),\\s*\"size\": ([0-9]+),\\s*\"type\": \"([0-9a-f]+)\"(,\\s*\"bootable\": true)?");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), part); it != std::sregex_iterator(); ++it)
        v.partitions.insert({std::stoull((*it)[1]), std::stoull((*it)[2]),
                             static_cast<unsigned>(std::stoul((*it)[3], nullptr, 16)), (*it)[4].matched});
    return v;
}

Sf sf(const Part& p) { return {p.start, p.sectors, p.type, p.boot}; }

// The decoded buffer. count is what the driver reported; bytes goes by the size of e instead, so a
// test can add entries without touching count.
struct Layout {
    DWORD count = 0;
    DWORD signature = 0;
    std::vector<PARTITION_INFORMATION> e;
};

class DriveLayout : public ::testing::Test {
protected:
    // The images have to be in place before ini opens disk 0. Disk 1 gets no partition table, and
    // ini makes it read-only.
    void SetUp() override {
        img_ = dir_.path() / "disks/disk0.img";
        testsupport::make_image(img_, 10 * kCyl * 512);
        testsupport::write_layout(img_, {kC, kExt, kP3}, {kL1, kL2});
        testsupport::make_image(dir_.path() / "disks/disk1.img", 2 * kCyl * 512);
        ini("");
    }
    void TearDown() override {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        win32::ResetForTests();
    }

    // Writes the machine file anew, resets the Win32 state and opens disk 0 again, which for the
    // tests amounts to a boot. extra goes at the end of the file, so it may open a section of its
    // own.
    void ini(const std::string& extra) {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        std::ofstream(dir_.path() / "machine.ini", std::ios::binary)
            << "[system]\nwindows_dir = C:\\WINNT\n[disk0]\npath = disks/disk0.img\n"
               "[disk1]\npath = disks/disk1.img\nread_only = 1\n" << extra;
        testsupport::use_machine(dir_.path());
        win32::ResetForTests();
        h_ = CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    }

    // Without a handle it asks through h_. The 20000 bytes have room for 624 entries, far above
    // the 16 used here, and the reported size must fit the reported count.
    Layout get(HANDLE h = nullptr) {
        std::vector<std::uint8_t> buf(20000);
        DWORD got = 0;
        EXPECT_TRUE(DeviceIoControl(h ? h : h_, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buf.data(),
                                    static_cast<DWORD>(buf.size()), &got, nullptr))
            << GetLastError();
        Layout l;
        std::memcpy(&l.count, buf.data(), 4);
        std::memcpy(&l.signature, buf.data() + 4, 4);
        EXPECT_EQ(got, 8 + 32 * l.count);
        l.e.resize(l.count);
        std::memcpy(l.e.data(), buf.data() + 8, 32 * l.count);
        return l;
    }

    static std::vector<std::uint8_t> bytes(const Layout& l) {
        std::vector<std::uint8_t> buf(8 + 32 * l.e.size());
        DWORD count = static_cast<DWORD>(l.e.size());
        std::memcpy(buf.data(), &count, 4);
        std::memcpy(buf.data() + 4, &l.signature, 4);
        std::memcpy(buf.data() + 8, l.e.data(), 32 * l.e.size());
        return buf;
    }

    // No output buffer is passed, so the numbers the driver hands back are dropped; tests see them
    // by calling get again.
    BOOL set(const Layout& l, HANDLE h = nullptr) {
        std::vector<std::uint8_t> buf = bytes(l);
        DWORD got = 0;
        return DeviceIoControl(h ? h : h_, IOCTL_DISK_SET_DRIVE_LAYOUT, buf.data(), static_cast<DWORD>(buf.size()),
                               nullptr, 0, &got, nullptr);
    }

    testsupport::TempDir dir_;
    std::filesystem::path img_;
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Builds an entry to expect or to pass in. hidden is the start as the table stores it, counted
// from the table or the extended partition, so the caller works it out.
PARTITION_INFORMATION entry(const Part& p, std::uint64_t hidden, DWORD number) {
    PARTITION_INFORMATION e{};
    e.StartingOffset.QuadPart = static_cast<LONGLONG>(p.start * 512);
    e.PartitionLength.QuadPart = static_cast<LONGLONG>(p.sectors * 512);
    e.HiddenSectors = static_cast<DWORD>(hidden);
    e.PartitionNumber = number;
    e.PartitionType = p.type;
    e.BootIndicator = p.boot;
    e.RecognizedPartition = p.type == 0x06 || p.type == 0x01;
    return e;
}

// Compares bytes, so RewritePartition has to match as well; entry leaves it at 0.
bool same(const PARTITION_INFORMATION& a, const PARTITION_INFORMATION& b) { return std::memcmp(&a, &b, 32) == 0; }

TEST_F(DriveLayout, FourEntriesPerTableNumberedAsNt4Does) {
    Layout l = get();
    ASSERT_EQ(l.count, 12u);  // the MBR and two extended boot records
    const Part link{0x05, kL2Table, kCyl};
    // Numbers go to primaries before logical drives: kP3 gets 2 although it lies behind the drives
    // numbered 3 and 4. Containers get 0. The link's stored start is 32130 - 16065 = 16065.
    const PARTITION_INFORMATION want[12] = {
        entry(kC, 63, 1), entry(kExt, kCyl, 0), entry(kP3, 5 * kCyl, 2), {},
        entry(kL1, 63, 3), entry(link, kL2Table - kExt.start, 0), {}, {},
        entry(kL2, 63, 4), {}, {}, {},
    };
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(same(l.e[i], want[i])) << "entry " << i;

    // Every data partition of the layout is one sfdisk reads.
    std::set<Sf> ours;
    for (const auto& e : l.e)
        if (e.PartitionNumber)
            ours.insert({e.StartingOffset.QuadPart / 512, e.PartitionLength.QuadPart / 512, e.PartitionType,
                         e.BootIndicator != 0});
    std::set<Sf> theirs;
    // sfdisk lists the extended partition too, while the loop above took only numbered entries, so
    // type 0x05 is left out.
    for (const Sf& p : sfdisk(img_).partitions)
        if (std::get<2>(p) != 0x05) theirs.insert(p);
    EXPECT_EQ(ours, theirs);
}

TEST_F(DriveLayout, SetRewritesOnlyFlaggedEntriesAndKeepsNumbers) {
    Layout l = get();
    // Delete the FAT12 primary, retype the ext2 drive, put a new primary in
    // slot 3, and change an entry that is not flagged (the disk keeps it).
    l.e[2] = {};
    // An empty entry with the flag set clears its slot.
    l.e[2].RewritePartition = 1;
    l.e[8].PartitionType = 0x06;
    l.e[8].RewritePartition = 1;
    const Part fresh{0x06, 6 * kCyl, 2 * kCyl};
    // The number passed in has no effect: the driver assigns its own, 2, freed by the deleted kP3.
    l.e[3] = entry(fresh, fresh.start, 0x075BC371);
    l.e[3].RewritePartition = 1;
    // Not flagged, so the disk keeps 0x06, as the last check on after shows.
    l.e[4].PartitionType = 0x0B;
    l.signature = 0x1234ABCD;
    ASSERT_TRUE(set(l)) << GetLastError();

    SfdiskView v = sfdisk(img_);
    EXPECT_EQ(v.id, "0x1234abcd");
    const Part l2{0x06, kL2.start, kL2.sectors};
    EXPECT_EQ(v.partitions, (std::set<Sf>{sf(kC), sf(kExt), sf(fresh), sf(kL1), sf(l2)}));

    Layout after = get();
    ASSERT_EQ(after.count, 12u);
    EXPECT_EQ(after.signature, 0x1234ABCDu);
    EXPECT_EQ(after.e[0].PartitionNumber, 1u);
    EXPECT_EQ(after.e[4].PartitionNumber, 3u);  // unchanged partitions keep theirs
    EXPECT_EQ(after.e[8].PartitionNumber, 4u);
    EXPECT_EQ(after.e[3].PartitionNumber, 2u);  // the new one takes the number left free
    EXPECT_EQ(after.e[4].PartitionType, 0x06);

    // A boot numbers afresh: the primaries first.
    ini("");
    Layout booted = get();
    EXPECT_EQ(booted.e[3].PartitionNumber, 2u);
    EXPECT_EQ(booted.e[4].PartitionNumber, 3u);
}

TEST_F(DriveLayout, SetAddsAnExtendedBootRecord) {
    Layout l = get();
    // A third logical drive: a link in the second record and a new table.
    const Part l3{0x04, 3 * kCyl + 63, kCyl - 63};
    const Part link{0x05, 3 * kCyl, kCyl};
    // Entry 9 is slot 1 of the second extended record, next to kL2 in slot 0. Its stored start
    // counts from kExt: 3 - 1 = 2 cylinders, 32130 sectors.
    l.e[9] = entry(link, link.start - kExt.start, 0);
    l.e[9].RewritePartition = 1;
    // The new table's sector starts as filler without the 0x55 0xAA mark, so the driver has to
    // create a table there rather than change one.
    testsupport::write_bytes(img_, link.start * 512, std::vector<std::uint8_t>(512, 0xF6));
    Layout grown = l;
    // Sixteen entries make a fourth group, and entry 12 is its first slot.
    grown.e.resize(16);
    grown.e[12] = entry(l3, 63, 0);
    grown.e[12].RewritePartition = 1;
    ASSERT_TRUE(set(grown)) << GetLastError();
    EXPECT_EQ(sfdisk(img_).partitions, (std::set<Sf>{sf(kC), sf(kExt), sf(kP3), sf(kL1), sf(kL2), sf(l3)}));
    Layout after = get();
    ASSERT_EQ(after.count, 16u);
    EXPECT_EQ(after.e[12].PartitionNumber, 5u);
    EXPECT_EQ(after.e[12].HiddenSectors, 63u);
    // The new record holds nothing but its drive: the 0xF6 filler is gone from the table.
    std::vector<std::uint8_t> table = testsupport::read_bytes(img_, link.start * 512 + 0x1BE, 66);
    EXPECT_EQ(std::vector<std::uint8_t>(table.begin() + 16, table.begin() + 64), std::vector<std::uint8_t>(48, 0));
    EXPECT_EQ(table[64], 0x55);
    EXPECT_EQ(table[65], 0xAA);
}

TEST_F(DriveLayout, BadLayoutsAreRefusedBeforeAnythingIsWritten) {
    // Three cylinders take in the MBR and both extended records, at sectors 0, 16065 and 32130.
    const std::vector<std::uint8_t> before = testsupport::read_bytes(img_, 0, 3 * kCyl * 512);
    struct Case {
        const char* name;
        void (*change)(Layout&);
    };
    // 1 << 42 bytes is sector 1 << 33, above the 32 bits a table entry has, and 20 cylinders lie
    // beyond a disk of 10. The two moved links in entry 5 are refused without being flagged,
    // because the chain of tables is followed through them either way.
    const Case cases[] = {
        {"start not on a sector", [](Layout& l) { l.e[3] = l.e[0]; l.e[3].StartingOffset.QuadPart += 100; l.e[3].RewritePartition = 1; }},
        {"length not whole sectors", [](Layout& l) { l.e[0].PartitionLength.QuadPart -= 1; l.e[0].RewritePartition = 1; }},
        {"start beyond 32 bits", [](Layout& l) { l.e[0].StartingOffset.QuadPart = LONGLONG{1} << 42; l.e[0].RewritePartition = 1; }},
        {"drive before its table", [](Layout& l) { l.e[4].StartingOffset.QuadPart = 512; l.e[4].RewritePartition = 1; }},
        {"link past the disk", [](Layout& l) { l.e[5].StartingOffset.QuadPart = LONGLONG{20} * kCyl * 512; }},
        {"link back to a table", [](Layout& l) { l.e[9] = l.e[1]; l.e[9].RewritePartition = 1; }},
        {"link to its own table", [](Layout& l) { l.e[5].StartingOffset.QuadPart = LONGLONG{kCyl} * 512; }},
        {"flagged entries no link reaches", [](Layout& l) { l.e[5] = {}; l.e[8].RewritePartition = 1; }},
    };
    for (const Case& c : cases) {
        Layout l = get();
        // This change is valid by itself and sits in the MBR, the first table written, so a check
        // made too late would show in the image.
        l.e[2].RewritePartition = 1;  // a change that would be written
        l.e[2].PartitionType = 0x04;
        c.change(l);
        SetLastError(0);
        EXPECT_FALSE(set(l)) << c.name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.name;
    }
    Layout l = get();
    std::vector<std::uint8_t> raw = bytes(l);
    DWORD got = 0;
    EXPECT_FALSE(DeviceIoControl(h_, IOCTL_DISK_SET_DRIVE_LAYOUT, raw.data(), 8 + 32 * 11, nullptr, 0, &got, nullptr))
        << "a count the buffer does not hold";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(testsupport::read_bytes(img_, 0, 3 * kCyl * 512), before);
}

TEST_F(DriveLayout, RefusalsOfDeviceAndAccess) {
    Layout l = get();
    std::vector<std::uint8_t> raw = bytes(l);
    std::vector<std::uint8_t> out(20000);
    DWORD got = 0;
    CloseHandle(h_);  // it shares writing only
    h_ = INVALID_HANDLE_VALUE;
    // Returns 0 for success or the error code. The buffers are valid and large enough for the
    // controls used, so a refusal comes from the device or the access.
    auto call = [&](HANDLE h, DWORD code) {
        SetLastError(0);
        BOOL ok = DeviceIoControl(h, code, raw.data(), static_cast<DWORD>(raw.size()), out.data(),
                                  static_cast<DWORD>(out.size()), &got, nullptr);
        return ok ? 0 : GetLastError();
    };
    // The handles differ in what they allow: reading alone, nothing, both on the read-only disk,
    // and both on a volume.
    HANDLE ro = CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE probe = CreateFileA("\\\\.\\PhysicalDrive0", 0, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE disk1 = CreateFileA("\\\\.\\PhysicalDrive1", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    HANDLE vol = CreateFileA("\\\\.\\C:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(call(ro, IOCTL_DISK_GET_DRIVE_LAYOUT), 0u);
    EXPECT_EQ(call(ro, IOCTL_DISK_SET_DRIVE_LAYOUT), ERROR_ACCESS_DENIED);
    EXPECT_EQ(call(probe, IOCTL_DISK_GET_DRIVE_LAYOUT), ERROR_ACCESS_DENIED);
    EXPECT_EQ(call(disk1, IOCTL_DISK_SET_DRIVE_LAYOUT), ERROR_WRITE_PROTECT);
    EXPECT_EQ(call(vol, IOCTL_DISK_GET_DRIVE_LAYOUT), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(call(ro, IOCTL_DISK_GET_PARTITION_INFO), ERROR_INVALID_FUNCTION);
    SetLastError(0);
    // Room for 11 entries where the disk has 12.
    EXPECT_FALSE(DeviceIoControl(ro, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, out.data(), 8 + 32 * 11, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    for (HANDLE h : {ro, probe, disk1, vol}) CloseHandle(h);
}

TEST_F(DriveLayout, DiskWithoutTableHasFourEmptySlots) {
    HANDLE disk1 = CreateFileA("\\\\.\\PhysicalDrive1", GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
    Layout l = get(disk1);
    EXPECT_EQ(l.count, 4u);
    for (const auto& e : l.e) EXPECT_TRUE(same(e, PARTITION_INFORMATION{}));
    CloseHandle(disk1);
}

TEST_F(DriveLayout, WriteFaultOnATableIsTheAnswer) {
    // Makes a write to the second extended record fail with code 29, which is ERROR_WRITE_FAULT.
    ini("[faults]\ndisk0.write." + std::to_string(kL2Table) + " = 29\n");
    Layout l = get();
    // Entry 8 is in that record. The MBR and the first record have no flagged entry and the
    // signature is unchanged, so the faulty sector is the only one to be written.
    l.e[8].PartitionType = 0x06;
    l.e[8].RewritePartition = 1;
    SetLastError(0);
    EXPECT_FALSE(set(l));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
}

TEST_F(DriveLayout, PartitionInfoOfAVolume) {
    struct Case {
        char letter;
        PARTITION_INFORMATION want;
    };
    // C: the primary, D: the FAT16 logical drive, E: the FAT12 primary.
    const Case cases[] = {{'C', entry(kC, 63, 1)}, {'D', entry(kL1, 63, 3)}, {'E', entry(kP3, kP3.start, 2)}};
    // Letters and numbers run in different orders: D: is partition 3 and E: is partition 2, so an
    // answer that went by the letter's place would fail here.
    for (const Case& c : cases) {
        std::string name = std::string("\\\\.\\") + c.letter + ":";
        HANDLE v = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
        ASSERT_NE(v, INVALID_HANDLE_VALUE) << c.letter;
        PARTITION_INFORMATION p{};
        DWORD got = 0;
        ASSERT_TRUE(DeviceIoControl(v, IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, &p, sizeof p, &got, nullptr));
        EXPECT_EQ(got, 32u);
        EXPECT_TRUE(same(p, c.want)) << c.letter;
        CloseHandle(v);
    }
}

}  // namespace

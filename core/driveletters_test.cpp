// Drive letters and NT partition numbers of multi-disk machines, against
// tables worked out by hand from NT 4.0's rules: each disk's first
// recognised primary, then every disk's recognised logical drives, then the
// other recognised primaries; partitions numbered primaries first in table
// order, then the logical drives in chain order.
#include <cstring>

#include "core/kxdebug.h"
#include "core/legalops.h"
#include "core/ntlayer.h"
#include "kxtest_engine.h"

namespace kxtest {
namespace {

struct Lettered {
    int disk;
    u32 start;
    char letter;
    const char* device;
};

std::string Device(char letter) {
    char name[3] = {letter, ':', '\0'};
    char target[256] = "";
    return QueryDosDeviceA(name, target, sizeof target) ? std::string(target) : "(none)";
}

// Every record of every disk has the letter of the table, or none.
void ExpectLetters(const std::vector<Lettered>& table) {
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* p = di->firstPi; p; p = p->next) {
            char want = '*';
            for (const Lettered& l : table)
                if (l.disk == di->diskNumber && l.start == p->startSector && !kxIsLink(p) && p->fsKind != FS_EXTENDED)
                    want = l.letter;
            EXPECT_EQ(p->driveLetter, want) << "disk " << di->diskNumber << " start " << p->startSector;
            EXPECT_EQ((p->flags & PI_LETTER_KNOWN) != 0, want != '*')
                << "disk " << di->diskNumber << " start " << p->startSector;
        }
    for (const Lettered& l : table) EXPECT_EQ(Device(l.letter), l.device) << l.letter;
}

class Letters : public EngineTest {
protected:
    // A machine made by ntsim, opened as the program opens it.
    KXRESULT openMade(const std::string& layout) {
        std::filesystem::path m = tmp.path() / layout;
        testsupport::make_machine(m, layout);
        testsupport::use_machine(m);
        win32::ResetForTests();
        argv.clear();
        for (auto& a : args) argv.push_back(a.data());
        kxSetEngineArgs(static_cast<int>(argv.size()), argv.data());
        opened = true;
        return kxLibOpen();
    }
};

constexpr u32 CYL = 255 * 63;

TEST_F(Letters, MixedMachine) {
    ASSERT_EQ(openMade("mixed"), KX_OK);
    // disk 0: FAT16 C:, FAT12, extended (FAT32 and ext2 logical drives);
    // disk 1: FAT16, swap, extended (FAT12, ext2, FAT16 logical drives).
    // FAT32 has no letter on NT 4.0.
    ExpectLetters({
        {0, 63, 'C', "\\Device\\Harddisk0\\Partition1"},
        {1, 63, 'D', "\\Device\\Harddisk1\\Partition1"},
        {1, 4 * CYL + 63, 'E', "\\Device\\Harddisk1\\Partition3"},
        {1, 8 * CYL + 63, 'F', "\\Device\\Harddisk1\\Partition5"},
        {0, 3 * CYL, 'G', "\\Device\\Harddisk0\\Partition2"},
    });
    partition_info_tag* c = GetDi(0)->firstPi;
    EXPECT_TRUE(c->flags & PI_SYSTEM);
    EXPECT_TRUE(c->flags & PI_WINDOWS_DIR);
    EXPECT_TRUE(GetDi(0)->flags & DI_SYSTEM_DISK);
    EXPECT_FALSE(GetDi(1)->flags & DI_SYSTEM_DISK);
    EXPECT_EQ(GetWindowsPartition(), c);
    EXPECT_EQ(GetDi(0)->biosDriveNumber, 0x80);
    EXPECT_EQ(GetDi(1)->biosDriveNumber, 0x81);
}

TEST_F(EngineTest, HiddenTypesAndDisksWithoutPrimaries) {
    // disk 0: C: active FAT16, the extended partition with an NTFS and a
    // hidden FAT16 logical drive, a FAT16 (LBA) primary in slot 2.
    Image d0 = image(0, 40);
    d0.table(0, {{0x06, S, 4 * C - S, 0x80}, {0x05, 4 * C, 10 * C}, {0x0E, 20 * C, 4 * C}});
    d0.bootSector(S);
    d0.table(4 * C, {{0x07, S, 2 * C - S}, {0x05, 2 * C, 2 * C}}, 4 * C, 4 * C);
    d0.bootSector(4 * C + S, "NTFS    ");
    d0.table(6 * C, {{0x16, S, 2 * C - S}}, 6 * C);
    d0.bootSector(6 * C + S);
    d0.bootSector(20 * C);
    // disk 1: a hidden FAT16 first, then a FAT16, then an extended partition
    // with a FAT32 logical drive.
    Image d1 = image(1, 40);
    d1.table(0, {{0x16, S, 2 * C - S}, {0x06, 2 * C, 2 * C}, {0x05, 4 * C, 4 * C}});
    d1.bootSector(S);
    d1.bootSector(2 * C);
    d1.table(4 * C, {{0x0C, S, 2 * C - S}}, 4 * C);
    // disk 2: no primary but an extended partition with a FAT16 logical drive.
    Image d2 = image(2, 40);
    d2.table(0, {{0x05, C, 4 * C}});
    d2.table(C, {{0x06, S, 2 * C - S}}, C);
    d2.bootSector(C + S);
    ASSERT_EQ(open({fixed(0, d0), fixed(1, d1), fixed(2, d2)}), KX_OK);
    ExpectLetters({
        {0, S, 'C', "\\Device\\Harddisk0\\Partition1"},
        {1, 2 * C, 'D', "\\Device\\Harddisk1\\Partition2"},
        {0, 4 * C + S, 'E', "\\Device\\Harddisk0\\Partition3"},
        {2, C + S, 'F', "\\Device\\Harddisk2\\Partition1"},
        {0, 20 * C, 'G', "\\Device\\Harddisk0\\Partition2"},
    });
    u16 disk = 0;
    u32 start = 0;
    EXPECT_EQ(GetDriveAndSector(26, &disk, &start), KX_ERR_NO_SUCH_LETTER);  // Z:
    ASSERT_EQ(GetDriveAndSector(5, &disk, &start), KX_OK);                   // E:
    EXPECT_EQ(disk, 0);
    EXPECT_EQ(start, 4 * C + S);
}

TEST_F(EngineTest, TwoDigitDiskNumbersNameTheirOwnDisk) {
    // Thirteen disks; disks 1, 10 and 12 each hold a FAT16 primary at the
    // same start, so only the whole number tells them apart.
    std::vector<Disk> disks;
    std::vector<Image> images;
    for (int n = 0; n <= 12; ++n) {
        images.push_back(n == 0 ? systemDisk() : image(n, 8));
        if (n == 1 || n == 10 || n == 12) {
            images.back().table(0, {{0x06, S, 2 * C - S}});
            images.back().bootSector(S);
        }
        disks.push_back(fixed(n, images.back()));
    }
    ASSERT_EQ(open(disks), KX_OK);
    EXPECT_EQ(GetDi(1)->firstPi->driveLetter, 'D');
    EXPECT_EQ(GetDi(10)->firstPi->driveLetter, 'E');
    EXPECT_EQ(GetDi(12)->firstPi->driveLetter, 'F');
    EXPECT_EQ(Device('F'), "\\Device\\Harddisk12\\Partition1");
    for (int n : {1, 10, 12}) EXPECT_EQ(GetDi(n)->biosDriveNumber, 0x80 + n) << "disk " << n;
}

TEST_F(EngineTest, NoLetterAnywhereEndsTheOpen) {
    Image d0 = image(0, 16);
    d0.table(0, {{0x83, S, 4 * C - S}});
    win32::OutputDebugStringCapture(true);
    EXPECT_EQ(open({fixed(0, d0)}), KX_ERR_NT_MISMATCH);
    EXPECT_NE(std::string(win32::OutputDebugStringCapture(false))
                  .find("\nDriveLetters: We're running under Windows but no drive letters exist."),
              std::string::npos);
}

}  // namespace
}  // namespace kxtest

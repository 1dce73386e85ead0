// What the disk library asks of the NT layer at start: the system and
// Windows partitions, BIOS numbers from the ARC names, partition
// information and link targets.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/ntlayer.h"
#include "kxtest_engine.h"
#include "win32/registry.h"

namespace kxtest {
namespace {

// disk 0: C: active FAT16, D: FAT16.
Image TwoVolumes(Image img) {
    // The first record ends at sector 4 * C, exactly where the second begins.
    img.table(0, {{0x06, S, 4 * C - S, 0x80}, {0x06, 4 * C, 4 * C}});
    img.bootSector(S);
    img.bootSector(4 * C);
    return img;
}

// Writes the value, or deletes it for null. Deletion must succeed, so the value has to exist
// beforehand; that is why the null case comes last in the table that uses this.
void SetSystemPartitionValue(const char* value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Setup", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    if (value)
        ASSERT_EQ(RegSetValueExA(key, "SystemPartition", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                 static_cast<DWORD>(std::strlen(value) + 1)),
                  ERROR_SUCCESS);
    else
        ASSERT_EQ(RegDeleteValueA(key, "SystemPartition"), ERROR_SUCCESS);
    RegCloseKey(key);
}

// ntSetSystemPartition only adds flags, so without this a mark left by one case would answer for
// the next.
void ClearSystemFlags() {
    for (disk_info_tag* di = diFirst; di; di = di->next) {
        di->flags &= ~DI_SYSTEM_DISK;
        for (partition_info_tag* p = di->firstPi; p; p = p->next) p->flags &= ~PI_SYSTEM;
    }
}

TEST_F(EngineTest, SystemPartitionIsTheOneTheRegistryNames) {
    Image d0 = TwoVolumes(image(0, 16));
    ASSERT_EQ(open({fixed(0, d0)}), KX_OK);
    partition_info_tag* c = GetDi(0)->firstPi;
    partition_info_tag* d = c->next;
    // No direct call has been made yet: opening the library has already marked the system
    // partition.
    EXPECT_TRUE(c->flags & PI_SYSTEM);
    EXPECT_TRUE(GetDi(0)->flags & DI_SYSTEM_DISK);

    struct Case {
        const char* value;  // null: no such value
        KXRESULT result;
        partition_info_tag* system;
    };
    // The second row differs in case only and must still match. The third names a partition that
    // no drive letter leads to. The fourth has no value, so the registry error comes back moved up
    // by KX_OS_ERROR_BASE.
    const Case cases[] = {
        {"\\Device\\Harddisk0\\Partition2", KX_OK, d},
        {"\\device\\harddisk0\\partition1", KX_OK, c},
        {"\\Device\\Harddisk0\\Partition3", KX_ERR_NT_MISMATCH, nullptr},
        {nullptr, KX_OS_ERROR_BASE + ERROR_FILE_NOT_FOUND, nullptr},
    };
    for (const Case& k : cases) {
        SetSystemPartitionValue(k.value);
        ClearSystemFlags();
        EXPECT_EQ(ntSetSystemPartition(), k.result) << (k.value ? k.value : "(none)");
        partition_info_tag* sys = nullptr;
        // Starts as something other than '*', so the check below proves that a failed query writes
        // the letter.
        char letter = 0;
        EXPECT_EQ(ntGetSystemPartition(&sys, &letter), k.system ? KX_OK : KX_ERR_NT_MISMATCH);
        EXPECT_EQ(sys, k.system);
        EXPECT_EQ(letter, k.system ? k.system->driveLetter : '*');
        EXPECT_EQ((GetDi(0)->flags & DI_SYSTEM_DISK) != 0, k.system != nullptr);
    }
}

TEST_F(EngineTest, WindowsPartitionIsTheWindowsDirectorysDrive) {
    Image d0 = TwoVolumes(image(0, 16));
    ASSERT_EQ(open({fixed(0, d0)}, "", "version = 4.0.1381\nplatform = nt\nwindows_dir = D:\\WINNT\n"), KX_OK);
    partition_info_tag* d = GetDi(0)->firstPi->next;
    EXPECT_EQ(GetWindowsPartition(), d);
    EXPECT_FALSE(GetDi(0)->firstPi->flags & PI_WINDOWS_DIR);
    EXPECT_EQ(IsWindowsDrive('D'), 1);
    // Letters are compared as they stand, and the directory was given with a capital D.
    EXPECT_EQ(IsWindowsDrive('d'), 0);
    EXPECT_EQ(IsWindowsDrive('C'), 0);
    // The flag is removed by hand because SetWindowsPartition clears none. With the letter gone
    // too, no partition matches D:, so both the marking and the lookup must fail.
    d->flags &= ~PI_WINDOWS_DIR;
    d->driveLetter = '*';
    EXPECT_EQ(SetWindowsPartition(), KX_ERR_NT_MISMATCH);
    EXPECT_EQ(GetWindowsPartition(), nullptr);
}

TEST_F(EngineTest, BiosNumbersComeFromTheArcNames) {
    Image d0 = TwoVolumes(image(0, 16));
    Image d1 = image(1, 8), d2 = image(2, 8);
    Disk a = fixed(0, d0), b = fixed(1, d1), c = fixed(2, d2);
    a.extra = "bios = 0x81\n";
    b.extra = "bios = 0x80\n";
    c.extra = "bios = 0xFF\n";  // no ARC name: the first number no ARC name uses
    // Capturing starts before the open because the BIOS numbers are assigned, and traced, during
    // it.
    win32::OutputDebugStringCapture(true);
    ASSERT_EQ(open({a, b, c}), KX_OK);
    EXPECT_EQ(GetDi(0)->biosDriveNumber, 0x81);
    EXPECT_EQ(GetDi(1)->biosDriveNumber, 0x80);
    // 0x80 and 0x81 are taken by the other two disks, leaving 0x82. The trace counts from zero,
    // hence its 2.
    EXPECT_EQ(GetDi(2)->biosDriveNumber, 0x82);
    std::string trace = win32::OutputDebugStringCapture(false);
    EXPECT_NE(trace.find("\nntGetBiosDriveId: No ArcName for this drive, used next available drive number(2)"),
              std::string::npos);
}

TEST_F(EngineTest, PartitionInformationOfFixedDrivesOnly) {
    Image d0 = TwoVolumes(image(0, 16));
    ASSERT_EQ(open({fixed(0, d0)}), KX_OK);
    // A raw target lets M: point straight at a CD-ROM device, giving a letter that exists but is
    // not fixed.
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "M:", "\\Device\\CdRom0"));
    struct Case {
        char letter;
        KXRESULT result;
        const char* trace;
    };
    // The type name is padded to 18 columns, so DRIVE_FIXED with 11 letters is followed by 7
    // blanks. Q: is defined nowhere and counts as a drive without a root directory.
    const Case cases[] = {
        {'D', KX_OK, "\nGetDriveType(D:\\) == DRIVE_FIXED       "},
        {'M', KX_ERR_NT_MISMATCH, "\nGetDriveType(M:\\) == DRIVE_CDROM       "},
        {'Q', KX_ERR_NT_MISMATCH, "\nGetDriveType(Q:\\) == DRIVE_NO_ROOT_DIR "},
    };
    for (const Case& k : cases) {
        win32::OutputDebugStringCapture(true);
        PARTITION_INFORMATION info{};
        EXPECT_EQ(ntGetPartitionInfoFromDL(k.letter, &info, sizeof info), k.result) << k.letter;
        EXPECT_NE(std::string(win32::OutputDebugStringCapture(false)).find(k.trace), std::string::npos) << k.letter;
        if (k.result == KX_OK) {
            // The offset is in bytes: the start sector 4 * C times 512.
            EXPECT_EQ(info.StartingOffset.QuadPart, LONGLONG{4 * C} * 512);
            EXPECT_EQ(info.PartitionNumber, 2u);
        }
    }
}

TEST_F(EngineTest, LinkTargets) {
    Image d0 = TwoVolumes(image(0, 16));
    ASSERT_EQ(open({fixed(0, d0)}), KX_OK);
    char16_t buf[256];
    // A length of 2 says the string already holds one character, which is refused even though the
    // buffer is large enough.
    UNICODE_STRING used{2, sizeof buf, buf};
    EXPECT_EQ(ntGetPhysicalDeviceNameFromLogical("\\DosDevices\\C:", &used), KX_ERR_NOT_SUPPORTED);
    // 510 is one UTF-16 unit short of the smallest accepted buffer; 512 below just passes.
    UNICODE_STRING small{0, 510, buf};
    EXPECT_EQ(ntGetPhysicalDeviceNameFromLogical("\\DosDevices\\C:", &small), KX_ERR_NOT_SUPPORTED);
    UNICODE_STRING fine{0, 512, buf};
    ASSERT_EQ(ntGetPhysicalDeviceNameFromLogical("\\DosDevices\\C:", &fine), KX_OK);
    // Length counts bytes, so half of it is the number of characters; the text is taken by length,
    // not up to a terminator.
    EXPECT_EQ(std::u16string(buf, fine.Length / 2), u"\\Device\\Harddisk0\\Partition1");
    char ansi[1024];
    EXPECT_EQ(ntGetPhysicalDeviceNameFromLogicalA("\\ArcName\\multi(0)disk(0)rdisk(0)partition(2)", ansi, sizeof ansi),
              KX_OK);
    EXPECT_STREQ(ansi, "\\Device\\Harddisk0\\Partition2");
    // There is no such disk, and the NT status comes through unchanged apart from the cast.
    EXPECT_EQ(ntGetPhysicalDeviceNameFromLogicalA("\\ArcName\\multi(0)disk(0)rdisk(5)", ansi, sizeof ansi),
              static_cast<KXRESULT>(STATUS_OBJECT_NAME_NOT_FOUND));
    char tiny[8];
    // Truncation is no error in the ANSI variant: eight bytes hold the seven characters of
    // "\Device" and the terminator.
    ASSERT_EQ(ntGetPhysicalDeviceNameFromLogicalA("\\DosDevices\\C:", tiny, sizeof tiny), KX_OK);
    EXPECT_STREQ(tiny, "\\Device");
    // On NT 4.0 the partition devices are no links: no disk is found by them.
    u8 disk = 9;
    EXPECT_EQ(ntGetDiskFromPhysicalName("\\Device\\Harddisk0\\Partition1", &disk), KX_ERR_NT_MISMATCH);
}

}  // namespace
}  // namespace kxtest

// DOS devices and drive types over the Win32 fixture's machine.
#include "win32_fixture.h"

#include <string>

namespace {

using win32test::Win32Machine;

// Gives the bytes of the answer with their NULs, or the error as text, so one string comparison
// covers both outcomes. The 0x7F filler would show up inside the answer if the call counted bytes
// it had not written.
std::string query(LPCSTR name, DWORD size = 512) {
    std::string buf(size, '\x7F');
    DWORD n = QueryDosDeviceA(name, buf.data(), size);
    return n ? buf.substr(0, n) : "error " + std::to_string(GetLastError());
}

using namespace std::string_literals;

TEST_F(Win32Machine, QueryDosDevice) {
    struct Case {
        LPCSTR name;
        DWORD size;
        std::string want;
    };
    // Strings carry the s suffix because a plain literal would end at its first NUL. Error 2 is
    // ERROR_FILE_NOT_FOUND, given alike for a letter without a target and for a name that is not
    // of the form X:, and 122 is ERROR_INSUFFICIENT_BUFFER.
    const Case cases[] = {
        {"C:", 512, "\\Device\\Harddisk0\\Partition1\0\0"s},
        {"d:", 512, "\\Device\\Harddisk0\\Partition2\0\0"s},
        {nullptr, 512, "C:\0D:\0E:\0\0"s},
        {"F:", 512, "error 2"},
        {"C", 512, "error 2"},
        {"CC:", 512, "error 2"},
        {"C:\\", 512, "error 2"},
        {"C:", 29, "error 122"},  // one short of the second NUL
        {"C:", 30, "\\Device\\Harddisk0\\Partition1\0\0"s},
    };
    for (const Case& c : cases) EXPECT_EQ(query(c.name, c.size), c.want) << (c.name ? c.name : "(null)");
}

TEST_F(Win32Machine, DefinitionsStackAndAreSeenByLaterCalls) {
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Q:", "\\Device\\Harddisk0\\Partition2"));
    // The newer target goes in front of the older one, which stays underneath.
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "q:", "\\Device\\Floppy0"));
    EXPECT_EQ(query("Q:"), "\\Device\\Floppy0\0\\Device\\Harddisk0\\Partition2\0\0"s);
    EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_REMOVABLE);
    // A floppy in front hides the partition below it, so Q: has no volume for now.
    EXPECT_EQ(win32::LoadedMachine()->volume('Q'), nullptr);

    // Without an exact match, a target that begins with the text given goes.
    ASSERT_TRUE(DefineDosDeviceA(DDD_REMOVE_DEFINITION, "Q:", "\\Device\\Flop"));
    EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_FIXED);
    HANDLE v = win32test::open_volume('Q');  // the same volume as D:
    ASSERT_NE(v, INVALID_HANDLE_VALUE);
    DWORD got = 0;
    // The lock is taken through Q: and looked for under D:, which shows that it holds for the
    // partition and not just for the letter.
    ASSERT_TRUE(DeviceIoControl(v, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr));
    EXPECT_TRUE(win32::LoadedMachine()->locked('D'));
    CloseHandle(v);

    SetLastError(0);
    // The text is a prefix of the target, enough for a plain removal but not for an exact one.
    EXPECT_FALSE(DefineDosDeviceA(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, "Q:", "\\Device\\Harddisk0"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // An exact match still ignores case.
    ASSERT_TRUE(DefineDosDeviceA(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, "Q:",
                                 "\\device\\harddisk0\\partition2"));
    EXPECT_EQ(query("Q:"), "error 2");
    // Nothing is left under Q:, so even a removal without a target fails.
    EXPECT_FALSE(DefineDosDeviceA(DDD_REMOVE_DEFINITION, "Q:", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    ASSERT_TRUE(DefineDosDeviceA(DDD_REMOVE_DEFINITION, "C:", nullptr));
    EXPECT_EQ(query(nullptr), "D:\0E:\0\0"s);
    EXPECT_EQ(win32test::open_volume('C'), INVALID_HANDLE_VALUE);
}

TEST_F(Win32Machine, DefineRefusals) {
    struct Case {
        DWORD flags;
        LPCSTR name, target;
    };
    // The first three cases fail on the flag or the target, the last three on the name.
    const Case cases[] = {
        {0, "Q:", "C:\\WINNT"},  // a folder as a drive is not served
        {DDD_RAW_TARGET_PATH, "Q:", ""},
        {DDD_RAW_TARGET_PATH, "Q:", nullptr},
        {DDD_RAW_TARGET_PATH, "LPT1", "\\Device\\Parallel0"},
        {DDD_RAW_TARGET_PATH, "1:", "\\Device\\Harddisk0\\Partition1"},
        {DDD_RAW_TARGET_PATH, nullptr, "\\Device\\Harddisk0\\Partition1"},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(DefineDosDeviceA(c.flags, c.name, c.target)) << (c.name ? c.name : "(null)");
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The refused definitions left no letter behind.
    EXPECT_EQ(query(nullptr), "C:\0D:\0E:\0\0"s);
}

TEST_F(Win32Machine, DriveTypes) {
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "M:", "\\Device\\CdRom0"));
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "N:", "\\Device\\LanmanRedirector\\server\\share"));
    // Disk 3 is removable, so its letter needs no volume; partition 9 of the fixed disk 0 does not
    // exist, so P: has no root.
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "O:", "\\Device\\Harddisk3\\Partition1"));
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "P:", "\\Device\\Harddisk0\\Partition9"));
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "R:", "\\Device\\Ramdisk0"));
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "S:", "\\Device\\Something"));
    struct Case {
        LPCSTR root;
        unsigned want;
    };
    const Case cases[] = {
        {"C:\\", DRIVE_FIXED},      {"c:", DRIVE_FIXED},         {"E:\\", DRIVE_FIXED},
        {"A:\\", DRIVE_NO_ROOT_DIR}, {"Z:\\", DRIVE_NO_ROOT_DIR}, {"C:\\WINNT", DRIVE_NO_ROOT_DIR},
        {"", DRIVE_NO_ROOT_DIR},    {nullptr, DRIVE_NO_ROOT_DIR}, {"M:\\", DRIVE_CDROM},
        {"N:\\", DRIVE_REMOTE},     {"O:\\", DRIVE_REMOVABLE},   {"P:\\", DRIVE_NO_ROOT_DIR},
        {"R:\\", DRIVE_RAMDISK},    {"S:\\", DRIVE_UNKNOWN},
    };
    for (const Case& c : cases) EXPECT_EQ(GetDriveTypeA(c.root), c.want) << (c.root ? c.root : "(null)");
}

}  // namespace

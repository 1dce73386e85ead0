/*
 * Runs the native system helpers against the "mixed" machine that SetUp makes before each test.
 * Drive letters are turned into device names and back, links are made and deleted, and
 * directories, partition data, the image lock and the screen texts are compared with fixed values.
 * The expected letters, sectors and lengths belong to that machine, so changing it means changing
 * them too. Within a test the steps build on each other, as a link made in one line is read or
 * deleted in the next.
 */
#include <cstring>
#include <string>

#include "bootexec/ntsystem.h"
#include "bootexec_fixture.h"

namespace {

using namespace bootexectest;

class NativeSystem : public BootTest {
protected:
    void SetUp() override {
        BootTest::SetUp();
        make("mixed");
    }
    // An empty string stands for a failed lookup, which lets a test compare a missing link like
    // any other name.
    static std::string device(char letter) {
        char out[1024] = "";
        return ntGetPhysicalDeviceNameFromDLA(letter, out) == KX_OK ? out : "";
    }
};

// Partition10 begins with the whole name of D:, Partition1, yet must be passed over until K: is
// reached, because the next character is 0 and not a backslash. Partition12 on disk 0 fails
// against C: for the same reason.
TEST_F(NativeSystem, LettersOfDeviceNames) {
    // A link of its own to a tenth partition of disk 1, whose Partition1 is D:.
    ASSERT_EQ(ntCreateSymbolicLink('K', 1, 10), KX_OK);
    struct Case {
        const char* name;
        KXRESULT result;
        char letter;
    } cases[] = {
        {"\\Device\\Harddisk0\\Partition1", KX_OK, 'C'},
        {"\\Device\\Harddisk0\\Partition1\\WINNT", KX_OK, 'C'},
        {"\\Device\\Harddisk1\\Partition1", KX_OK, 'D'},
        {"\\Device\\Harddisk1\\Partition10\\A.TXT", KX_OK, 'K'},
        {"\\Device\\Harddisk1\\Partition10", KX_OK, 'K'},
        {"\\Device\\Harddisk0\\Partition12", 1, 0},
        {"\\Device\\Harddisk9\\Partition1", 1, 0},
    };
    for (const Case& c : cases) {
        char letter = 0;
        EXPECT_EQ(ntGetDLFromPhysicalDeviceNameA(c.name, &letter), c.result) << c.name;
        if (c.result == KX_OK) {
            EXPECT_EQ(letter, c.letter) << c.name;
        }
    }
}

TEST_F(NativeSystem, DriveLetterLinks) {
    // Creating a link for a letter in use reports success but keeps the old target, as the next
    // line proves.
    EXPECT_EQ(ntCreateSymbolicLink('C', 1, 5), KX_OK);
    EXPECT_EQ(device('C'), "\\Device\\Harddisk0\\Partition1");  // unchanged
    // A lower-case letter makes the same link as its capital.
    EXPECT_EQ(ntCreateSymbolicLink('k', 1, 5), KX_OK);
    EXPECT_EQ(device('K'), "\\Device\\Harddisk1\\Partition5");
    EXPECT_EQ(ntDeleteSymbolicLink('K'), KX_OK);
    EXPECT_EQ(device('K'), "");
    // A: and B: report success on deletion, while M:, which has no link, gives the NT status for a
    // name not found, 0xC0000034, with 10000 added.
    EXPECT_EQ(ntDeleteSymbolicLink('A'), KX_OK);
    EXPECT_EQ(ntDeleteSymbolicLink('b'), KX_OK);
    EXPECT_EQ(ntDeleteSymbolicLink('M'), 10000 + 0xC0000034u);
}

TEST_F(NativeSystem, WindowsAndSystemDirectories) {
    char dir[260] = "";
    // Eight characters of C:\WINNT and the terminating zero make 9.
    EXPECT_EQ(GetWindowsDirectory(dir, sizeof dir), 9u);
    EXPECT_STREQ(dir, "C:\\WINNT");
    char small[5] = "keep";
    // A buffer that is too small still gets the needed size as the result, and its contents stay
    // untouched.
    EXPECT_EQ(GetWindowsDirectory(small, sizeof small), 9u);
    EXPECT_STREQ(small, "keep");
    char sys[32];
    // The filler shows whether the refused call wrote anything into the 17 bytes.
    std::memset(sys, 'x', sizeof sys);
    // The length of the result fills 17 bytes; its terminating zero needs an 18th.
    EXPECT_EQ(GetSystemDirectory(sys, 17), 0u);
    EXPECT_EQ(sys[16], 'x');
    EXPECT_EQ(GetSystemDirectory(sys, 18), 18u);
    EXPECT_STREQ(sys, "C:\\WINNT\\system32");
}

TEST_F(NativeSystem, PartitionInformationAndDriveLetters) {
    PARTITION_INFORMATION info{};
    ASSERT_EQ(ntGetPartitionInfoFromDL('E', &info, sizeof info), KX_OK);
    // The offset is in bytes: sector 64323 times 512 is 32933376.
    EXPECT_EQ(info.StartingOffset.QuadPart, 64323ll * 512);
    EXPECT_EQ(info.PartitionNumber, 3u);
    EXPECT_EQ(ntGetPartitionInfoFromDL('H', &info, sizeof info), KX_ERR_NT_MISMATCH);
    // Starting values that differ from the expected ones, so a call that stores nothing cannot
    // pass.
    u16 disk = 9;
    u32 start = 0;
    ASSERT_EQ(GetDriveAndSector(6, &disk, &start), KX_OK);  // F:
    EXPECT_EQ(disk, 1u);
    EXPECT_EQ(start, 128583u);
    EXPECT_EQ(GetDriveAndSector(8, &disk, &start), 255u);  // H:
}

TEST_F(NativeSystem, ImageLockBannerSleepVersion) {
    EXPECT_EQ(ntCommitAndLockImage(), KX_OK);
    nt::QUOTA_LIMITS q{};
    nt::NtQueryInformationProcess(nt::NtCurrentProcess(), nt::ProcessQuotaLimits, &q, sizeof q, nullptr);
    EXPECT_EQ(q.MinimumWorkingSetSize, 4000000u);
    EXPECT_EQ(q.MaximumWorkingSetSize, 5000000u);
    std::vector<IMAGE_SECTION> sections = ntImageSections();
    // Stops the test here if the list is empty, since sections[0] is read next.
    ASSERT_FALSE(sections.empty());
    EXPECT_STREQ(sections[0].name, sections[0].code ? ".text" : sections[0].writable ? ".data" : ".rdata");
    // A real section under a name the lock does not know: names are checked before the first
    // section is locked, so the whole list is refused.
    IMAGE_SECTION odd = sections[0];
    std::strcpy(odd.name, ".bss");
    sections.push_back(odd);
    EXPECT_EQ(ntCommitAndLockSections(sections), KX_ERR_BOOT_MODE_UNSUPPORTED);

    ntBootDisplaySplashScreen(SPLASH_START);
    std::string line(54, '_');
    EXPECT_EQ(nt::testing::ScreenTranscript(),
              "\r\n" + line + "\r\n\r\nArdentix 3.00 Boot-Time application for Windows NT\r\n" + line + "\n\r\n");
    // The next comparison expects the closing text alone, without the opening banner.
    nt::testing::ResetForTests();
    ntBootDisplaySplashScreen(SPLASH_END);
    EXPECT_EQ(nt::testing::ScreenTranscript(), "\r\nArdentix Boot-Time application for Windows NT complete.\r\n\r\n");

    ntSleep(15000);  // fifteen machine seconds; the clock runs faster here
    EXPECT_EQ(osGetVersion(), 0x20000u);
}

}  // namespace

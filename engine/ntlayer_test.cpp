// The NT layer over machines made by ntsim ("mixed"): the change notices as
// the disk driver and the object manager see them, letters, the system
// format library and the questions about the system.
#include <cstring>
#include <regex>
#include <set>
#include <tuple>

#include "core/kxhandle.h"
#include "core/legalops.h"
#include "engine/ntlayer.h"
#include "entest.h"
#include "recording_bridge.h"
#include "win32/machine_access.h"

namespace {

// Runs the NT layer's notices, letter changes, formatting and system queries against a simulated
// machine. Results are judged from outside the layer where possible: the device name behind a
// letter, the driver's partition numbers, and the disk image as sfdisk, minfo and fsck read it.
// The NtLayer tests get the machine "mixed" with its library opened in SetUp, while NtSystem only
// makes a machine and varies its settings. Tests of create and delete change the MBR entry in the
// image first and send the notice afterwards, because the notice reports a table that is already
// written.
constexpr u32 CYL = 255 * 63;

using Sf = std::tuple<u64, u64, unsigned>;  // start, size, type

// The pattern needs start, size and type side by side in that order, and the type is read as
// hexadecimal. A set lets two readings be compared whole, whatever order sfdisk lists the entries
// in.
std::set<Sf> Sfdisk(const std::filesystem::path& img) {
    testsupport::RunResult r = testsupport::run({testsupport::sbin("sfdisk"), "--json", img.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    std::set<Sf> out;
    std::regex part("\"start\": ([0-9]+),\\s*\"size\": ([0-9]+),\\s*\"type\": \"([0-9a-f]+)\"");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), part); it != std::sregex_iterator(); ++it)
        out.insert({std::stoull((*it)[1]), std::stoull((*it)[2]), static_cast<unsigned>(std::stoul((*it)[3], nullptr, 16))});
    return out;
}

// Stops at the first NUL of the answer, so only the current target of the letter is compared. A
// letter without a link gives "(none)", which no device path can equal.
std::string Device(char letter) {
    char name[3] = {letter, ':', '\0'};
    char target[256] = "";
    return QueryDosDeviceA(name, target, sizeof target) ? std::string(target) : "(none)";
}

// Free space, links and the extended partition have records in the same list and are passed over,
// so a match is a partition proper. The result is null when nothing starts exactly at that sector.
partition_info_tag* At(int disk, u32 start) {
    for (partition_info_tag* p = GetDi(disk)->firstPi; p; p = p->next)
        if (p->startSector == start && !kxIsFree(p) && !kxIsLink(p) && p->fsKind != FS_EXTENDED) return p;
    return nullptr;
}

// The partition numbers the driver gives the partitions of a disk, by start.
std::vector<std::pair<u64, DWORD>> Numbers(int disk) {
    std::vector<u8> buf(NT_LAYOUT_BUFFER_SIZE);
    EXPECT_EQ(ntGetDriveLayout(GetDi(disk)->handle, buf.data(), NT_LAYOUT_BUFFER_SIZE), KX_OK);
    DWORD count = reinterpret_cast<DRIVE_LAYOUT_INFORMATION*>(buf.data())->PartitionCount;
    // The structure declares a short entry array but the driver fills in as many as PartitionCount
    // says, so the entries are reached from the raw buffer.
    auto* e = reinterpret_cast<PARTITION_INFORMATION*>(buf.data() + offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry));
    std::vector<std::pair<u64, DWORD>> out;
    // Number 0 marks unused slots and extended containers, which are left out. Offsets are in
    // bytes: 32256 / 512 gives start sector 63.
    for (DWORD i = 0; i < count; ++i)
        if (e[i].PartitionNumber) out.push_back({e[i].StartingOffset.QuadPart / 512, e[i].PartitionNumber});
    return out;
}

// An MBR entry written as the table editor writes it, before the notice.
void PutMbrEntry(const std::filesystem::path& img, int slot, u8 type, u32 start, u32 count) {
    // The CHS fields stay zero; only the type, start and count are filled in. Type, start and
    // count of 0 therefore clear the slot.
    std::vector<std::uint8_t> e(16, 0);
    e[4] = type;
    for (int b = 0; b < 4; ++b) e[8 + b] = static_cast<u8>(start >> (8 * b)), e[12 + b] = static_cast<u8>(count >> (8 * b));
    // Slots count from 0, so slot 3 is the last entry, at 0x1BE + 48 = 0x1EE.
    testsupport::write_bytes(img, 0x1BE + 16 * slot, e);
}

class NtLayer : public entest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        Make("mixed");
        // A fatal failure here keeps the test body from running, so no test works on a library
        // that did not open.
        ASSERT_EQ(OpenLibrary(), KX_OK);
    }
    // Being a member, it exists before SetUp opens the library. The format tests read the progress
    // reports from it and use it to cancel.
    testsupport::RecordingBridge bridge;
};

TEST_F(NtLayer, CreateNoticeLinksTheNewPartitionAndKeepsTheOtherLetters) {
    // A FAT16 primary in disk 1's free cylinder 3, MBR slot 3.
    PutMbrEntry(Image(1), 3, 0x06, 3 * CYL, CYL);
    // Taken after the entry is written, so it already holds the new partition. The comparison at
    // the end then shows that the notice itself changed nothing in the tables.
    std::set<Sf> tables = Sfdisk(Image(1));
    partition_info_tag pi{};
    pi.disk = GetDi(1);
    pi.startSector = 3 * CYL;
    pi.sectorCount = CYL;
    pi.type = 0x06;
    pi.fsKind = FS_FAT;
    pi.bytesPerSector = 512;
    pi.driveLetter = '*';
    pi.flags = PI_VALID;
    ASSERT_EQ(ntNotifyCreate(&pi, FS_FAT, 'H'), KX_OK);
    EXPECT_EQ(pi.driveLetter, 'H');
    EXPECT_TRUE(pi.flags & PI_LETTER_KNOWN);
    // The new partition lies before E: and F: on the disk, yet it gets number 6 rather than one by
    // position. Renumbering would leave the existing links pointing at the wrong partitions.
    EXPECT_EQ(Device('H'), "\\Device\\Harddisk1\\Partition6");  // the first number free
    EXPECT_EQ(Device('D'), "\\Device\\Harddisk1\\Partition1");
    EXPECT_EQ(Device('E'), "\\Device\\Harddisk1\\Partition3");
    EXPECT_EQ(Device('F'), "\\Device\\Harddisk1\\Partition5");
    EXPECT_EQ(win32::LoadedMachine()->volume('F')->start, 8 * CYL + 63);
    EXPECT_EQ(Sfdisk(Image(1)), tables);  // the driver wrote back what the tables hold
}

TEST_F(NtLayer, CreateNoticeWithoutLetterOrMatch) {
    PutMbrEntry(Image(1), 3, 0x83, 3 * CYL, CYL);
    partition_info_tag pi{};
    pi.disk = GetDi(1);
    pi.startSector = 3 * CYL;
    pi.type = 0x83;
    pi.fsKind = FS_LINUX_OTHER;
    pi.driveLetter = '*';
    ASSERT_EQ(ntNotifyCreate(&pi, FS_LINUX_OTHER, '*'), KX_OK);
    EXPECT_EQ(pi.driveLetter, '*');
    EXPECT_FALSE(pi.flags & PI_LETTER_KNOWN);
    char list[128];
    DWORD n = QueryDosDeviceA(nullptr, list, sizeof list);
    // The list ends with a second NUL: five names of 3 bytes and one more make 16. The explicit
    // lengths are needed because a plain C string would end after "C:".
    EXPECT_EQ(std::string(list, n), std::string("C:\0D:\0E:\0F:\0G:\0\0", 16));
    EXPECT_EQ(Numbers(1).size(), 6u);  // the driver knows it, as number 6

    // Empties the trace, so the search below sees only what the failing call writes. One sector
    // off the true start is enough for no match.
    Trace();
    pi.startSector = 3 * CYL + 1;
    EXPECT_EQ(ntNotifyCreate(&pi, FS_LINUX_OTHER, 'H'), KX_ERR_NT_MISMATCH);
    EXPECT_NE(Trace().find("Unable to match pi with an NT Drevault struct."), std::string::npos);
}

TEST_F(NtLayer, DeleteNoticeDropsTheLetterAndKeepsTheSurvivorsNumbers) {
    partition_info_tag* g = At(0, 3 * CYL);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->driveLetter, 'G');
    u32 h = 0;
    ASSERT_EQ(kxLogOpen(g, &h), KX_OK);
    // The volume stays locked from before its table entry goes until the checks are done.
    ASSERT_EQ(kxLogLock(h), KX_OK);
    std::set<Sf> tables = Sfdisk(Image(0));
    PutMbrEntry(Image(0), 1, 0, 0, 0);
    EXPECT_EQ(osNotifyDelete(g), KX_OK);
    EXPECT_EQ(Device('G'), "(none)");
    // Erases only an exact match of start, size and type. Had G: been recorded differently,
    // nothing would be erased and the comparison would fail.
    tables.erase({3 * CYL, CYL, 0x01});
    EXPECT_EQ(Sfdisk(Image(0)), tables);
    using N = std::vector<std::pair<u64, DWORD>>;
    // Number 2 is left as a gap; the later partitions do not move down, so links to numbers 3 and
    // 4 stay right.
    EXPECT_EQ(Numbers(0), (N{{63, 1}, {4 * CYL + 63, 3}, {10 * CYL + 63, 4}}));
    EXPECT_EQ(kxLogUnlock(h, 0), KX_OK);
    kxLogClose(h);
}

TEST_F(NtLayer, DismountNeedsTheLockAndTakesTheLetterAway) {
    partition_info_tag* e = At(1, 4 * CYL + 63);
    ASSERT_NE(e, nullptr);
    // Without the lock the call must fail before it touches the link, which the next check
    // confirms.
    EXPECT_EQ(osNotifyDismount(e), KX_ERR_LOCK_VIOLATION);
    EXPECT_EQ(Device('E'), "\\Device\\Harddisk1\\Partition3");
    u32 h = 0;
    ASSERT_EQ(kxLogOpen(e, &h), KX_OK);
    ASSERT_EQ(kxLogLock(h), KX_OK);
    EXPECT_EQ(osNotifyDismount(e), KX_OK);
    EXPECT_EQ(Device('E'), "(none)");
    EXPECT_EQ(ntNotifyDismount(e), KX_OK);  // no longer mounted: nothing to do
    // Mounting again links the letter to the partition it names.
    EXPECT_EQ(osNotifyMount(e), KX_OK);
    // The record keeps its letter while the link is gone, which is how the mount knows to make E:
    // again.
    EXPECT_EQ(Device('E'), "\\Device\\Harddisk1\\Partition3");
    EXPECT_EQ(kxLogUnlock(h, 0), KX_OK);
    kxLogClose(h);
}

TEST_F(NtLayer, AssignedLetterTakesTheLinkAndTheLockIsReleased) {
    partition_info_tag* e = At(1, 4 * CYL + 63);
    ASSERT_EQ(osAssignDriveLetter(e, 'S'), KX_OK);
    EXPECT_EQ(e->driveLetter, 'S');
    EXPECT_TRUE(e->flags & PI_LETTER_KNOWN);
    EXPECT_EQ(Device('E'), "(none)");
    EXPECT_EQ(Device('S'), "\\Device\\Harddisk1\\Partition3");
    EXPECT_FALSE(win32::LoadedMachine()->locked('S'));
    // Nothing holds the volume any more: another handle can lock it.
    HANDLE v = CreateFileA("\\\\.\\S:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    DWORD got = 0;
    EXPECT_TRUE(DeviceIoControl(v, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr));
    CloseHandle(v);
    // Bit 0 stands for A:, bit 2 for C:, and so on.
    auto bit = [](char l) { return 1u << (l - 'A'); };
    // Despite the function's name, the set bits are the letters in use, not the free ones: E: has
    // dropped out and S: has come in.
    EXPECT_EQ(ntGetAvailDriveLetters(), bit('C') | bit('D') | bit('F') | bit('G') | bit('S'));

    // A link the system refuses: the old letter comes back, the record keeps it.
    EXPECT_EQ(osAssignDriveLetter(e, '1'), KX_ERR_OS_INVALID);
    EXPECT_EQ(e->driveLetter, 'S');
    EXPECT_EQ(Device('S'), "\\Device\\Harddisk1\\Partition3");
    // The failing path has to give up the lock just as the successful one does.
    EXPECT_FALSE(win32::LoadedMachine()->locked('S'));
}

TEST_F(NtLayer, AssigningALetterToAVolumeThatCannotBeLockedChangesNothing) {
    partition_info_tag* c = At(0, 63);  // the program runs from C:
    // The refusal has to come before any link is changed, so C: stays in the record and W: never
    // appears.
    EXPECT_EQ(osAssignDriveLetter(c, 'W'), KX_ERR_RUNNING_FROM_DRIVE);
    EXPECT_EQ(c->driveLetter, 'C');
    EXPECT_EQ(Device('W'), "(none)");
}

TEST_F(NtLayer, SymbolicLinksOfFloppyLettersAreLeftAlone) {
    // Gives A: a real link, so that there is something to lose if the floppy check fails.
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "A:", "\\Device\\Floppy0"));
    Trace();
    EXPECT_EQ(ntDeleteSymbolicLink('a'), KX_OK);
    // B: has no link, yet the answer is success, whereas Q: below gives file not found. Floppy
    // letters, in either case, are turned away before the lookup and before anything is traced.
    EXPECT_EQ(ntDeleteSymbolicLink('B'), KX_OK);
    EXPECT_EQ(Device('A'), "\\Device\\Floppy0");
    EXPECT_EQ(Trace().find("ntDeleteSymbolicLink"), std::string::npos);
    EXPECT_EQ(ntDeleteSymbolicLink('g'), KX_OK);
    EXPECT_EQ(Device('G'), "(none)");
    EXPECT_EQ(ntDeleteSymbolicLink('Q'), KX_OS_ERROR_BASE + ERROR_FILE_NOT_FOUND);
}

TEST_F(NtLayer, LayoutTraceAndLookupByStart) {
    std::vector<u8> buf(NT_LAYOUT_BUFFER_SIZE);
    Trace();
    ASSERT_EQ(ntGetDriveLayout(GetDi(0)->handle, buf.data(), NT_LAYOUT_BUFFER_SIZE), KX_OK);
    std::string t = Trace();
    // The layout holds four entries for each table, used or not: the MBR and two EBRs make 12.
    // Index 4 is thus the first entry of the first EBR.
    EXPECT_NE(t.find("\n\nPartitionCount: 12"), std::string::npos) << t;
    EXPECT_NE(t.find("\n         0             32256           16418304       3F  01  04  01    1"), std::string::npos)
        << t;
    // Sector 4 * CYL + 63 = 64323 times 512 gives the offset 32933376, and 3F is the 63 hidden
    // sectors in hexadecimal.
    EXPECT_NE(t.find("\n         4          32933376           41094144       3F  03  11  00    1"), std::string::npos)
        << t;
    // Too small a buffer for the twelve entries.
    EXPECT_EQ(ntGetDriveLayout(GetDi(0)->handle, buf.data(), 8 + 32 * 11), KX_OS_ERROR_BASE + ERROR_INSUFFICIENT_BUFFER);

    PARTITION_INFORMATION info{};
    ASSERT_EQ(ntGetPartitionInfoFromStartSect(1, 8 * CYL + 63, &info, sizeof info), KX_OK);
    EXPECT_EQ(info.PartitionNumber, 5u);
    // Counted from the logical drive's own EBR, not from the start of the disk, although the drive
    // begins at sector 128583.
    EXPECT_EQ(info.HiddenSectors, 63u);
    EXPECT_EQ(ntGetPartitionInfoFromStartSect(1, 8 * CYL + 1, &info, sizeof info), KX_ERR_NT_MISMATCH);
    EXPECT_EQ(ntGetPartitionInfoFromStartSect(7, 63, &info, sizeof info), KX_ERR_NT_MISMATCH);
}

TEST(NtQueryCanMount, TypeAndKind) {
    struct Case {
        u8 type, kind;
        u32 can;
    };
    // Type and file system must both fit: 0x07 mounts with NTFS but not with HPFS. Of the high
    // bits, 0x80 and 0xC0 over a mountable type still mount, while 0x40 alone does not.
    const Case cases[] = {
        {0x07, FS_HPFS, 0}, {0x07, FS_NTFS, 1}, {0x0B, FS_FAT32, 0}, {0x06, FS_FAT32, 0}, {0x86, FS_FAT, 1},
        {0x87, FS_NTFS, 1}, {0xC6, FS_FAT, 1},  {0x06, FS_FAT, 1},   {0x0E, FS_FAT, 1},   {0x16, FS_FAT, 0},
        {0x83, FS_EXT2, 0}, {0x46, FS_FAT, 0},  {0x8B, FS_FAT, 1},
    };
    // The type is widened to int because a u8 would be printed as a character.
    for (const Case& c : cases) EXPECT_EQ(osQueryCanMount(c.type, c.kind), c.can) << std::hex << int{c.type};
}

TEST_F(NtLayer, SystemFormatMakesTheVolumeFsckAndMinfoAccept) {
    partition_info_tag* f = At(1, 8 * CYL + 63);
    char label[] = "archive2";
    // The cluster size is given in bytes: 2048 / 512 is the 4 sectors minfo reports. The label
    // comes back in capitals, padded to 11 characters.
    ASSERT_EQ(ntFormatEx(f, label, FS_FAT, 0, 2048), KX_OK);
    std::string at = ImageAt(1, f->startSector);
    testsupport::RunResult info = testsupport::run({"minfo", "-i", at});
    EXPECT_NE(info.out.find("disk label=\"ARCHIVE2   \""), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("cluster size: 4 sectors"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("hidden sectors: 63"), std::string::npos) << info.out;
    testsupport::RunResult check = FsckCopy(1, f->startSector, f->sectorCount);
    EXPECT_EQ(check.status, 0) << check.out;
    ASSERT_FALSE(bridge.progress.empty());
    EXPECT_EQ(bridge.progress.back().record.overall, 100u);
}

TEST_F(NtLayer, SystemFormatRefusals) {
    partition_info_tag* f = At(1, 8 * CYL + 63);
    partition_info_tag* c = At(0, 63);
    // The first 8 sectors, boot sector included, are kept to show that a cancelled format left
    // them alone.
    const std::vector<u8> before = testsupport::read_bytes(Image(1), u64{f->startSector} * 512, 4096);
    char label[] = "";
    EXPECT_EQ(ntFormatEx(nullptr, label, FS_FAT, 0, 0), KX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ntFormatEx(f, label, FS_HPFS, 0, 0), KX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ntFormatEx(c, label, FS_NTFS, 0, 0), KX_ERR_FORMAT_FAILED);  // the Windows volume
    EXPECT_EQ(ntFormatEx(c, label, FS_FAT, 0, 0), KX_ERR_FORMAT_FAILED);   // the Windows volume
    f->flags &= ~PI_LETTER_KNOWN;
    EXPECT_EQ(ntFormatEx(f, label, FS_FAT, 0, 0), KX_ERR_FORMAT_FAILED);
    // The known letter is restored along with the quarantine flag, so only the quarantine can be
    // the cause of this refusal.
    f->flags |= PI_LETTER_KNOWN | PI_QUARANTINED;
    EXPECT_EQ(ntFormatEx(f, label, FS_FAT, 0, 0), KX_ERR_FORMAT_FAILED);
    f->flags &= ~PI_QUARANTINED;
    // The user cancels at the first report: 7 comes back and nothing is written.
    bridge.cancelAfterProgressCalls = 0;
    EXPECT_EQ(ntFormatEx(f, label, FS_FAT, 1, 0), KX_ERR_CANCELLED);
    EXPECT_EQ(testsupport::read_bytes(Image(1), u64{f->startSector} * 512, 4096), before);
}

TEST_F(NtLayer, QuarantineFollowsWhetherTheSystemKnowsTheLetter) {
    partition_info_tag* e = At(1, 4 * CYL + 63);
    u8 boot[512] = {};
    struct Case {
        char letter;
        bool known;
        u32 before, after;
    };
    // With a letter, the result depends only on whether it is known, and the starting value is the
    // opposite to prove it was overwritten. With '*' the value must come back as it went in,
    // whatever the flag says.
    const Case cases[] = {{'E', true, 1, 0}, {'E', false, 0, 1}, {'*', false, 1, 1}, {'*', true, 0, 0}};
    for (const Case& k : cases) {
        e->driveLetter = k.letter;
        e->flags = k.known ? e->flags | PI_LETTER_KNOWN : e->flags & ~PI_LETTER_KNOWN;
        u32 q = k.before;
        EXPECT_EQ(NotifyPartitionSize(e, boot, &q, 0), KX_OK);
        EXPECT_EQ(q, k.after) << k.letter << k.known;
    }
}

TEST_F(NtLayer, UncompressingFiles) {
    EXPECT_EQ(ntUncompressFile(nullptr), KX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ntUncompressFile("C:\\KX_AX20.KXB"), KX_ERR_FILE_OPEN);  // not there yet
    EXPECT_EQ(ntUncompressFile("C:\\BOOT.INI"), KX_OK);                 // FAT holds nothing compressed
}

// The library is not opened here: the queries under test are answered from the machine's settings
// alone.
class NtSystem : public entest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        Make("fat");
    }
};

TEST_F(NtSystem, VersionProductAndAdministrator) {
    struct Case {
        const char* platform;
        const char* version;
        u32 os;
        int fat32;
    };
    // NT 6 is outside the known major versions and gives 0. On the Windows 9x side a minor version
    // above 0, as in 4.10, means Windows 98.
    const Case cases[] = {
        {"nt", "4.0.1381", OS_NT4, 0}, {"nt", "3.51.1057", OS_NT3, 0}, {"nt", "5.0.2195", OS_NT5, 0},
        {"nt", "6.0.6000", 0, 0},      {"win95", "4.0.950", OS_WIN95, 0}, {"win98", "4.10.1998", OS_WIN98, 1},
    };
    // Each query sees the new settings at once, so one machine serves all the cases.
    for (const Case& c : cases) {
        SetIni("platform", c.platform);
        SetIni("version", c.version);
        EXPECT_EQ(osGetVersion(), c.os) << c.version;
        Trace();
        EXPECT_EQ(IsFAT32Supported(), c.fat32) << c.version;
        if (std::string(c.platform) != "nt") {
            EXPECT_NE(Trace().find(c.fat32 ? "IsFAT32Supported: True\n" : "IsFAT32Supported: False\n"),
                      std::string::npos);
        }
    }
    // The last case left the machine as Windows 98, so NT is set again before the questions about
    // product and administrator.
    SetIni("platform", "nt");
    SetIni("version", "4.0.1381");
    for (auto [product, server] : {std::pair{"server", 1u}, std::pair{"workstation", 0u}}) {
        SetIni("product", product);
        EXPECT_EQ(osIsServer(), server) << product;
    }
    for (auto [admin, is] : {std::pair{"1", 1u}, std::pair{"0", 0u}}) {
        SetIni("admin", admin);
        EXPECT_EQ(ntIsAdmin(), is) << admin;
    }
}

TEST(SecondReboot, FlagIsKept) {
    ntSet2ndRebootNeededFlag(1);
    EXPECT_EQ(nt2ndRebootNeeded(), 1u);
    // Clearing the flag also leaves it unset for tests that run later in the same process.
    ntSet2ndRebootNeededFlag(0);
    EXPECT_EQ(nt2ndRebootNeeded(), 0u);
}

}  // namespace

// FormatEx of the system format library, reached as the engine reaches it,
// checked by fsck.fat and minfo.
#include "diskfixture.h"
#include "machine/disk.h"
#include "testsupport.h"
#include "win32/fmifs.h"
#include "win32/machine_access.h"
#include "win32/modules.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using testsupport::Part;

// One cylinder of 255 heads and 63 sectors per track is 16065 sectors. Positions and lengths here
// are in sectors and become bytes by a factor of 512.
constexpr std::uint64_t kCyl = 255 * 63;
// C: the Windows volume; D: a FAT12-sized logical drive (hidden sectors 63);
// E: a primary with an odd start and an odd length.
const Part kC{0x06, 63, kCyl - 63, true};
// Start and length are both 48195 sectors.
const Part kE{0x06, 3 * kCyl, 3 * kCyl};
// The extended partition begins at sector 96390 and holds D:, which starts 63 sectors further on.
const Part kExt{0x05, 6 * kCyl, 3 * kCyl};
// 32067 sectors long: clusters of 8 sectors give about 4000, within FAT12's limit of 4084, while
// clusters of one sector give far too many.
const Part kD{0x01, 6 * kCyl + 63, 2 * kCyl - 63};

// What the callback saw during one format. Tests assign a fresh value before each run so that
// counts do not carry over.
struct Calls {
    std::vector<DWORD> progress;
    int done = 0;
    bool success = false;
    // Counted from 0; the default of -1 equals no index, so nothing is stopped.
    int stop_at = -1;  // answer FALSE to this progress report
};
// The callback's parameters have no room for a context pointer, so it finds the running test's
// record here. SetUp points it at the fixture's member and TearDown clears it before that member
// is destroyed.
Calls* calls = nullptr;

BOOLEAN Callback(DWORD command, DWORD, void* info) {
    if (command == FMIFS_PROGRESS) {
        calls->progress.push_back(*static_cast<DWORD*>(info));
        // The size after the push, less one, is the index of this report: with stop_at 3 the
        // fourth report is answered FALSE.
        return static_cast<int>(calls->progress.size()) - 1 != calls->stop_at;
    }
    if (command == FMIFS_DONE) {
        ++calls->done;
        calls->success = *static_cast<BOOLEAN*>(info) != 0;
    }
    return TRUE;
}

// Gives each test a partitioned image of its own and a machine.ini naming it. Formats go through
// the library's exported function, and results are read from the image with outside tools.
class FormatEx : public ::testing::Test {
protected:
    void SetUp() override {
        img_ = dir_.path() / "disks/disk0.img";
        // Ten cylinders, one more than the partitions use, since the extended partition ends at
        // cylinder 9.
        testsupport::make_image(img_, 10 * kCyl * 512);
        testsupport::write_layout(img_, {kC, kExt, kE}, {kD});
        ini("");
        calls = &calls_;
    }
    void TearDown() override {
        calls = nullptr;
        win32::ResetForTests();
    }
    // `extra` lands after the disk0 section, so it has to open with a section header of its own.
    // The stream is a temporary and is closed at the end of its statement, so the file is complete
    // before the machine is pointed at it and reset.
    void ini(const std::string& extra) {
        std::ofstream(dir_.path() / "machine.ini", std::ios::binary)
            << "[system]\nwindows_dir = C:\\WINNT\n[disk0]\npath = disks/disk0.img\n" << extra;
        testsupport::use_machine(dir_.path());
        win32::ResetForTests();
    }

    // An ASSERT in this helper leaves the helper, not the test; callers notice through the count
    // of done reports. Capture starts before the call, and a test collects the text with
    // OutputDebugStringCapture(false).
    void format(const char16_t* root, const char16_t* fs, const char16_t* label, BOOL quick, DWORD cluster,
                DWORD media = FMIFS_HARDDISK) {
        HMODULE lib = LoadLibraryA("C:\\WINNT\\system32\\fmifs.dll");
        ASSERT_NE(lib, nullptr);
        auto fn = reinterpret_cast<PFORMATEX>(GetProcAddress(lib, "FormatEx"));
        ASSERT_NE(fn, nullptr);
        win32::OutputDebugStringCapture(true);
        fn(root, media, fs, label, quick, cluster, &Callback);
        FreeLibrary(lib);
    }

    // minfo's reading of the boot sector, and fsck.fat's verdict on a copy.
    std::string minfo(const Part& p) {
        auto r = testsupport::run({"minfo", "-i", img_.string() + "@@" + std::to_string(p.start * 512)});
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out;
    }
    // The partition is copied to a file of its own, so the check sees a volume starting at byte 0.
    // `-n` makes fsck.fat report without repairing.
    testsupport::RunResult fsck(const Part& p) {
        auto copy = dir_.path() / "part.img";
        testsupport::write_file(copy, testsupport::read_bytes(img_, p.start * 512, p.sectors * 512));
        return testsupport::run({testsupport::sbin("fsck.fat"), "-n", copy.string()});
    }

    testsupport::TempDir dir_;
    std::filesystem::path img_;
    Calls calls_;
};

// Takes the rest of the line after `name:` or `name=`, so `heads: 255` yields `255`. The name goes
// into the expression unescaped, and a missing field gives `(none)`, which fails a comparison
// instead of throwing.
std::string field(const std::string& minfo, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(minfo, m, std::regex(name + "[:=] ?([^\n]*)"))) return "(none)";
    return m[1];
}

TEST_F(FormatEx, MakesFatVolumesThatFsckAndMinfoAccept) {
    struct Case {
        const char16_t* root;
        const Part* part;
        const char16_t* label;
        DWORD cluster;
        const char* type;
        const char* label_seen;
        const char* spc;
        std::uint64_t hidden;
    };
    // E: leaves the cluster size to the formatter and expects one sector, which makes too many
    // clusters for FAT12. D: asks for 4096 bytes, or 8 sectors, and stays FAT12. The labels show
    // upper-casing, padding to 11 characters and the text that stands for no label. Hidden sectors
    // are the start for a primary and 63 for the logical drive.
    const Case cases[] = {
        {u"E:\\", &kE, u"data set", 0, "FAT16   ", "DATA SET   ", "1", kE.start},
        {u"d:\\", &kD, u"", 4096, "FAT12   ", "NO NAME    ", "8", 63},
    };
    for (const Case& c : cases) {
        calls_ = {};
        format(c.root, u"FAT", c.label, TRUE, c.cluster);
        EXPECT_EQ(calls_.done, 1);
        EXPECT_TRUE(calls_.success) << win32::OutputDebugStringCapture(false);
        ASSERT_FALSE(calls_.progress.empty());
        EXPECT_EQ(calls_.progress.front(), 0u);
        EXPECT_EQ(calls_.progress.back(), 100u);

        std::string info = minfo(*c.part);
        EXPECT_EQ(field(info, "disk type"), std::string("\"") + c.type + "\"") << info;
        EXPECT_EQ(field(info, "disk label"), std::string("\"") + c.label_seen + "\"") << info;
        EXPECT_EQ(field(info, "cluster size"), std::string(c.spc) + " sectors") << info;
        EXPECT_EQ(field(info, "hidden sectors"), std::to_string(c.hidden)) << info;
        EXPECT_EQ(field(info, "heads"), "255");
        EXPECT_EQ(field(info, "sectors per track"), "63");
        std::string size = field(info, "small size");
        ASSERT_NE(size, "(none)") << info;
        // stoull stops at the first character that is no digit, so text after the number does not
        // matter. The volume may come out one sector shorter than the partition but not longer:
        // 48194 or 48195 for E:.
        std::uint64_t total = std::stoull(size);
        EXPECT_LE(total, c.part->sectors);
        EXPECT_GE(total, c.part->sectors - 1);
        auto check = fsck(*c.part);
        EXPECT_EQ(check.status, 0) << check.out;
    }
    // Neither format touched the volume's lock for longer than it ran.
    EXPECT_FALSE(win32::LoadedMachine()->locked('E'));
}

TEST_F(FormatEx, RefusesWithoutTouchingTheVolume) {
    // Makes E: count as in use, as the rows that expect that refusal need.
    ini("[volumes]\nbusy = E\n");
    // The first 32 KB of D:, compared again after each row, so a refusal that had already written
    // a boot sector would show.
    const std::vector<std::uint8_t> before = testsupport::read_bytes(img_, kD.start * 512, 64 * 512);
    struct Case {
        const char16_t *root, *fs, *label;
        DWORD cluster, media;
        const char* why;
    };
    // Each row breaks one rule and names a piece of the expected message, so being refused for
    // another reason fails too. The NTFS label has 33 characters, one over the limit. 8192 is a
    // power of two but above NTFS's 4096, 131072 is above FAT's 65536, and 3000 is no power of
    // two. The last row passes the early checks and is turned down by mkfs.fat.
    const Case cases[] = {
        {u"D:\\", u"NTFS", u"THIRTY-THREE CHARACTERS, ONE MORE", 0, FMIFS_HARDDISK, "label"},
        {u"D:\\", u"NTFS", u"", 8192, FMIFS_HARDDISK, "cluster size"},
        {u"E:\\", u"NTFS", u"", 0, FMIFS_HARDDISK, "in use"},
        {u"D:\\", u"HPFS", u"", 0, FMIFS_HARDDISK, "unknown file system"},
        {u"C:\\", u"FAT", u"", 0, FMIFS_HARDDISK, "in use"},  // the Windows volume
        {u"E:\\", u"FAT", u"", 0, FMIFS_HARDDISK, "in use"},  // open files
        {u"Q:\\", u"FAT", u"", 0, FMIFS_HARDDISK, "no volume"},
        {u"D:", u"FAT", u"", 0, FMIFS_HARDDISK, "no drive root"},
        {u"D:\\", u"FAT", u"", 3000, FMIFS_HARDDISK, "cluster size"},
        {u"D:\\", u"FAT", u"", 131072, FMIFS_HARDDISK, "cluster size"},
        {u"D:\\", u"FAT", u"TWELVE CHARS", 0, FMIFS_HARDDISK, "label"},
        {u"D:\\", u"FAT", u"A*B", 0, FMIFS_HARDDISK, "label"},
        {u"D:\\", u"FAT", u"", 0, 11, "fixed disks"},
        {u"D:\\", u"FAT", u"", 512, FMIFS_HARDDISK, "mkfs.fat failed"},  // too many clusters for FAT12
    };
    for (const Case& c : cases) {
        calls_ = {};
        format(c.root, c.fs, c.label, TRUE, c.cluster, c.media);
        std::string why = win32::OutputDebugStringCapture(false);
        EXPECT_EQ(calls_.done, 1) << c.why;
        EXPECT_FALSE(calls_.success) << c.why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(testsupport::read_bytes(img_, kD.start * 512, 64 * 512), before) << c.why;
    }
}

TEST_F(FormatEx, ACallbackThatAnswersFalseStopsTheFormat) {
    // Covers a stop at the very first report and one at the fourth, while work is under way.
    for (int stop : {0, 3}) {
        calls_ = {};
        calls_.stop_at = stop;
        format(u"E:\\", u"FAT", u"", FALSE, 0);
        EXPECT_EQ(calls_.done, 1);
        EXPECT_FALSE(calls_.success);
        // No report may follow the refused one: stopping at index 3 leaves four.
        EXPECT_EQ(static_cast<int>(calls_.progress.size()), stop + 1);
        // The first sector is still all zeros, so a stopped format has not written a boot sector.
        EXPECT_EQ(testsupport::read_bytes(img_, kE.start * 512, 512), std::vector<std::uint8_t>(512, 0));
    }
    EXPECT_FALSE(win32::LoadedMachine()->locked('E'));
}

TEST_F(FormatEx, FullFormatMarksUnreadableSectorsBad) {
    // A sector well inside E:'s data area cannot be read.
    const std::uint64_t faulty = kE.start + 20000;
    // The key counts sectors from the start of the disk, not of the volume: 48195 + 20000 = 68195.
    ini("[faults]\ndisk0.read." + std::to_string(faulty) + " = 23\n");
    format(u"E:\\", u"FAT", u"BAD", FALSE, 2048);
    ASSERT_TRUE(calls_.success) << win32::OutputDebugStringCapture(false);
    EXPECT_GT(calls_.progress.size(), 10u);  // the verify pass reports as it goes

    std::vector<std::uint8_t> boot = testsupport::read_bytes(img_, kE.start * 512, 512);
    // The boot sector's fields are little-endian: reserved sectors at byte 14, sectors per FAT at
    // 22, root entries at 17, sectors per cluster at 13 and the number of FATs at 16.
    const std::uint32_t reserved = boot[14] | boot[15] << 8;
    const std::uint32_t fat_sectors = boot[22] | boot[23] << 8;
    // A root entry takes 32 bytes, so 512 entries fill 32 sectors.
    const std::uint32_t root_sectors = (boot[17] | boot[18] << 8) * 32 / 512;
    const std::uint32_t spc = boot[13];
    ASSERT_EQ(spc, 4u);
    const std::uint64_t data = reserved + boot[16] * fat_sectors + root_sectors;
    // FAT numbers its data clusters from 2. If the data area began at sector 132, sector 20000
    // would be in cluster (20000 - 132) / 4 + 2 = 4969.
    const std::uint64_t cluster = (faulty - kE.start - data) / spc + 2;
    // FAT16 entries are two bytes wide, so the entry lies cluster * 2 bytes into the first FAT,
    // which follows the reserved sectors. 0xFFF7 marks a bad cluster.
    std::vector<std::uint8_t> fat = testsupport::read_bytes(img_, (kE.start + reserved) * 512 + cluster * 2, 2);
    EXPECT_EQ(fat[0] | fat[1] << 8, 0xFFF7) << "cluster " << cluster;
    auto check = fsck(kE);
    EXPECT_EQ(check.status, 0) << check.out;
}

// NTFS through the engine's own formatter: version 1.2, as NT 4.0 makes it.
TEST_F(FormatEx, MakesNtfsVolumesNtfs3gAccepts) {
    // The unreadable sector is in E:, the row formatted in full; the quick format of D: does not
    // meet it.
    const std::uint64_t faulty = kE.start + 20000;
    ini("[faults]\ndisk0.read." + std::to_string(faulty) + " = 23\n");
    struct Case {
        const char16_t* root;
        const Part* part;
        const char16_t* label;
        BOOL quick;
        DWORD cluster;
        const char* label_seen;
        const char* cluster_seen;
        std::uint64_t hidden;
    };
    // The first row checks the label's path from UTF-16 to UTF-8, each é becoming the bytes C3 A9,
    // and a default cluster of 512 bytes. In the literal, the `t` ends the hex escape; a hex digit
    // there would be read as part of it.
    const Case cases[] = {
        {u"d:\\", &kD, u"Daten \u00e9t\u00e9", TRUE, 0, "Daten \xc3\xa9t\xc3\xa9", "512", 63},
        {u"E:\\", &kE, u"", FALSE, 2048, "", "2048", kE.start},
    };
    for (const Case& c : cases) {
        calls_ = {};
        format(c.root, u"NTFS", c.label, c.quick, c.cluster);
        EXPECT_EQ(calls_.done, 1);
        ASSERT_TRUE(calls_.success) << win32::OutputDebugStringCapture(false);
        EXPECT_EQ(calls_.progress.front(), 0u);
        EXPECT_EQ(calls_.progress.back(), 100u);
        std::vector<std::uint8_t> boot = testsupport::read_bytes(img_, c.part->start * 512, 512);
        // Hidden sectors are the four little-endian bytes from offset 28. The top byte is widened
        // to unsigned first, because shifting it by 24 as an int could reach the sign bit.
        EXPECT_EQ(boot[28] | boot[29] << 8 | boot[30] << 16 | std::uint32_t{boot[31]} << 24, c.hidden);
        auto copy = dir_.path() / "part.img";
        testsupport::write_file(copy, testsupport::read_bytes(img_, c.part->start * 512, c.part->sectors * 512));
        auto info = testsupport::run({"/usr/bin/ntfsinfo", "-m", "-f", copy.string()});
        EXPECT_NE(info.out.find("Volume Version: 1.2"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(std::string("Volume Name: ") + c.label_seen + "\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(std::string("Cluster Size: ") + c.cluster_seen + "\n"), std::string::npos) << info.out;
        auto check = testsupport::run({"/usr/bin/ntfsfix", "-n", copy.string()});
        EXPECT_EQ(check.status, 0) << check.out;
        // A quick format does not test the sectors, so there is no bad cluster to look for.
        if (c.quick) continue;
        // The full format read every sector: the unreadable one's cluster is $BadClus's.
        std::string lcn = std::to_string((faulty - kE.start) / 4);
        // NTFS counts clusters from the volume's first sector, without FAT's offsets: sector 20000
        // with 4 sectors to a cluster is cluster 5000.
        auto owner = testsupport::run({"/usr/bin/ntfscluster", "-f", "-c", lcn, copy.string()});
        EXPECT_NE(owner.out.find("$BadClus"), std::string::npos) << owner.out;
    }
    EXPECT_FALSE(win32::LoadedMachine()->locked('E'));
}

// mkfs.fat and the NTFS formatter write the image from processes of their
// own: the disk must still take the next flush to the host.
TEST_F(FormatEx, AFormatsWritesReachTheHostAtTheNextFlush) {
    for (const char16_t* fs : {u"FAT", u"NTFS"}) {
        const char* name = fs[0] == u'F' ? "FAT" : "NTFS";
        machine::Disk& d = *win32::LoadedMachine()->disk(0);
        // Flushing first settles earlier writes, so the count taken next is a baseline that just
        // the format can move.
        ASSERT_EQ(d.flush(), 0u);
        const std::uint64_t syncs = d.host_syncs();
        calls_ = {};
        format(u"E:\\", fs, u"", TRUE, 0);
        ASSERT_TRUE(calls_.success) << name << ": " << win32::OutputDebugStringCapture(false);
        ASSERT_EQ(d.flush(), 0u);
        // Exactly one more sync: the flush has to treat the disk as written although the data did
        // not pass through it.
        EXPECT_EQ(d.host_syncs(), syncs + 1) << name;
    }
}

TEST_F(FormatEx, OnlyTheSystemLibrariesLoad) {
    // A bare name is found without regard to case, and so is a full path into the machine's system
    // directory.
    EXPECT_NE(LoadLibraryA("FMIFS.DLL"), nullptr);
    EXPECT_NE(LoadLibraryA("c:\\winnt\\SYSTEM32\\ntdll.dll"), nullptr);
    EXPECT_EQ(LoadLibraryA("C:\\ARDENTIX\\fmifs.dll"), nullptr);  // a copy beside the program is not the system's
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // A real system library's name is refused as well, since this one is not among those provided.
    EXPECT_EQ(LoadLibraryA("kernel32.dll"), nullptr);
    HMODULE lib = LoadLibraryA("fmifs.dll");
    // A loaded library still answers just for the functions it has, with an error code of its own
    // for an unknown name.
    EXPECT_EQ(GetProcAddress(lib, "Format"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
}

}  // namespace

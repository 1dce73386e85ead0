// What the records learn from the first sectors of their partitions: the
// file-system kind, label, serial and sector size, on volumes made by the
// real tools and on hand-made sectors.
#include <functional>

#include "diskfixture.h"
#include "kxtest_engine.h"

namespace kxtest {
namespace {

constexpr u32 START = 2 * C, COUNT = 20 * C;  // the partition under test

// One volume and what its record must hold. The defaults of the later fields are the values
// CreatePi sets, so a case names them only when a probe should change them or when it injects a
// fault.
struct ProbeCase {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    std::string name;
    u8 type;
    std::function<void(Image&)> build;
    u8 kind;
    std::string label;
    u32 serial;
    u16 bytesPerSector = 512;
    u16 multiplier = 1;
    bool unreadable = false;
    std::string faults{};
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

// A failing tool ends only this helper, not the test that called it; the test goes on but is
// reported as failed.
void Run(const std::vector<std::string>& argv) {
    testsupport::RunResult r = testsupport::run(argv);
    ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.out;
}

// The boot sector is written first, so the bytes poked in afterwards are the ones that stay.
void BootSectorWith(Image& img, std::vector<u8> bytes, u32 at) {
    img.bootSector(START);
    img.poke(START, at, bytes);
}

class Probes : public EngineTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(Probes, RecordFields) {
    const ProbeCase& c = GetParam();
    Image sys = systemDisk();
    Image img = image(1, 32);
    // The table goes in before the volume is built, and both before open, since the probes run
    // while the records are being created.
    img.table(0, {{c.type, START, COUNT}});
    c.build(img);
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}, c.faults), KX_OK);
    // The record is looked up by its start because the chain can hold others, free areas among
    // them.
    partition_info_tag* pi = GetDi(1)->firstPi;
    while (pi && pi->startSector != START) pi = pi->next;
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi->fsKind, c.kind);
    // The comparison includes trailing blanks: a FAT16 label keeps the padding of its 11-byte
    // field, while FAT32 and HPFS labels lose it.
    EXPECT_EQ(std::string(pi->label), c.label);
    EXPECT_EQ(pi->serialNumber, c.serial);
    EXPECT_EQ(pi->bytesPerSector, c.bytesPerSector);
    EXPECT_EQ(pi->sectorMultiplier, c.multiplier);
    EXPECT_EQ((pi->flags & PI_UNREADABLE) != 0, c.unreadable);
    if (c.kind == FS_UNFORMATTED) {
        EXPECT_EQ(pi->usedSectors, 0u);
        EXPECT_EQ(pi->freeSectors, COUNT);
    }
}

// The offset counts sectors, but the size counts blocks of 1024 bytes, hence COUNT / 2. The serial
// is given in hexadecimal, as the cases expect it back.
void MkfsFat(Image& img, int bits, const char* label, const char* serial) {
    Run({testsupport::sbin("mkfs.fat"), "--offset", std::to_string(START), "-h", std::to_string(START), "-g", "16/63",
         "-F", std::to_string(bits), "-n", label, "-i", serial, img.path().string(), std::to_string(COUNT / 2)});
}

void SwapV0(Image& img) {
    std::string sig = "SWAP-SPACE";
    // Sector 7, offset 502 is byte 4086, so the ten characters end exactly at byte 4096, where
    // CheckLinuxSwap looks for them.
    img.poke(START + 7, 502, std::vector<u8>(sig.begin(), sig.end()));
}

// mkswap writes the current signature "SWAPSPACE2"; its first page is
// copied to the partition. That is swap too, which the swap engine refuses
// to change: its record is marked unreadable, so no change of it is offered.
void Mkswap(Image& img) {
    std::filesystem::path area = img.path().parent_path() / "swap.area";
    {
        std::ofstream f(area, std::ios::binary);
        // One byte at the last offset gives the file the full size of the partition without
        // writing the rest. The file is closed at the end of this block, before mkswap opens it.
        f.seekp(COUNT * 512 - 1);
        f.put('\0');
    }
    Run({testsupport::sbin("mkswap"), "-q", area.string()});
    std::vector<u8> page = testsupport::read_bytes(area, 0, 4096);
    // The page is eight sectors of 512 bytes, and the signature lies in the last of them.
    for (u32 i = 0; i < 8; ++i)
        img.write(START + i, std::vector<u8>(page.begin() + i * 512, page.begin() + (i + 1) * 512));
}

// The field must have at least 11 characters, since that many are copied from it.
void HpfsLabel(Image& img, const std::string& field) {
    img.bootSector(START, "OS2 20.0");
    // 0x28 at offset 38 announces a serial number and label. The four bytes after it are the
    // serial, low byte first, and read back as 0x01020304.
    img.poke(START, 38, {0x28, 0x04, 0x03, 0x02, 0x01});
    img.poke(START, 43, std::vector<u8>(field.begin(), field.begin() + 11));
}

// Low byte first, as a boot sector stores it: 1024 becomes 00 04 and 700 becomes BC 02.
std::vector<u8> Le16(u16 v) { return {static_cast<u8>(v), static_cast<u8>(v >> 8)}; }

// Two cases make the read of the partition's first sector fail. FAT32 then takes label and serial
// from the backup at sector 6, while FAT16 has no second copy to try and keeps its kind with the
// unreadable mark. The sector sizes 1024 and 700 give multipliers 2 and 0, the latter because 700
// is no multiple of 512.
INSTANTIATE_TEST_SUITE_P(
    Disk1, Probes,
    ::testing::Values(
        ProbeCase{"Fat16ByMkfs", 0x06, [](Image& img) { MkfsFat(img, 16, "DATA", "1234abcd"); }, FS_FAT,
                  "DATA       ", 0x1234ABCD},
        ProbeCase{"Fat32ByMkfsLabelLosesItsBlanks", 0x0B, [](Image& img) { MkfsFat(img, 32, "BIG", "0badcafe"); },
                  FS_FAT32, "BIG", 0x0BADCAFE},
        ProbeCase{"Fat32ReadsTheBackupWhenTheBootSectorFails", 0x0C,
                  [](Image& img) { MkfsFat(img, 32, "BACKUP", "00c0ffee"); }, FS_FAT32, "BACKUP", 0x00C0FFEE, 512, 1,
                  false, "disk1.read.2016 = 23\n"},
        ProbeCase{"UnreadableBootSectorMarksTheRecord", 0x06, [](Image&) {}, FS_FAT, "", 0, 512, 1, true,
                  "disk1.read.2016 = 23\n"},
        ProbeCase{"FatWithoutSignatureIsUnformatted", 0x06, [](Image&) {}, FS_UNFORMATTED, "", 0},
        ProbeCase{"FatWith1024ByteSectors", 0x06, [](Image& img) { BootSectorWith(img, Le16(1024), 11); }, FS_FAT,
                  "", 0, 1024, 2},
        ProbeCase{"FatWithOddSectorSize", 0x06, [](Image& img) { BootSectorWith(img, Le16(700), 11); }, FS_FAT,
                  "", 0, 700, 0},
        ProbeCase{"NtfsBootSector", 0x07,
                  [](Image& img) {
                      img.bootSector(START, "NTFS    ");
                      // Only the first four of these eight serial bytes reach the record, as
                      // 0x11223344; the other four are there to show that they are left out.
                      img.poke(START, 72, {0x44, 0x33, 0x22, 0x11, 0x99, 0x88, 0x77, 0x66});
                  },
                  FS_NTFS, "", 0x11223344},
        ProbeCase{"Type7WithoutNtfsIsHpfs", 0x07, [](Image& img) { img.bootSector(START, "OS2 20.0"); }, FS_HPFS, "",
                  0},
        // Padded with blanks as OS/2 pads it, with zeros as a label change
        // leaves it; 0x8E is an A with umlaut in the OEM code page.
        ProbeCase{"HpfsLabelLosesItsBlanks", 0x07, [](Image& img) { HpfsLabel(img, "OS2 DATA   "); }, FS_HPFS,
                  "OS2 DATA", 0x01020304},
        ProbeCase{"HpfsLabelLosesItsZeros", 0x07,
                  [](Image& img) { HpfsLabel(img, std::string("LABEL", 5) + std::string(6, '\0')); }, FS_HPFS,
                  "LABEL", 0x01020304},
        ProbeCase{"HpfsLabelComesFromTheOemCodePage", 0x07, [](Image& img) { HpfsLabel(img, "\x8ERGER      "); },
                  FS_HPFS, "\xC4RGER", 0x01020304},
        ProbeCase{"CompaqTypeNeedsEisa", 0x12, [](Image& img) { img.bootSector(START); }, FS_UNFORMATTED, "", 0},
        ProbeCase{"CompaqTypeWithEisa", 0x12,
                  [](Image& img) {
                      img.bootSector(START);
                      // Type 0x12 counts as FAT only with this text. Offset 38 holds no label
                      // marker, so the text is not taken for a serial number.
                      img.poke(START, 39, {'E', 'I', 'S', 'A'});
                  },
                  FS_FAT, "", 0},
        ProbeCase{"Ext2ByMke2fs", 0x83,
                  [](Image& img) {
                      // Here the offset counts bytes, not sectors as for mkfs.fat, and the "k"
                      // makes the size count 1024-byte units. The superblock lies 1024 bytes into
                      // the volume, in the sector START + 2 that CheckSuperBlock reads.
                      Run({testsupport::sbin("mke2fs"), "-q", "-t", "ext2", "-F", "-E",
                           "offset=" + std::to_string(u64{START} * 512), img.path().string(),
                           std::to_string(COUNT / 2) + "k"});
                  },
                  FS_EXT2, "", 0},
        ProbeCase{"Ext2BeforeRevision02bStaysOtherLinux", 0x83,
                  [](Image& img) { img.poke(START + 2, 56, {0x51, 0xEF}); }, FS_LINUX_OTHER, "", 0},
        ProbeCase{"MkswapAreaIsSwapOfTodaysFormat", 0x82, Mkswap, FS_LINUX_SWAP, "", 0, 512, 1, true},
        ProbeCase{"OldSwapSignature", 0x82, SwapV0, FS_LINUX_SWAP, "", 0}),
    [](const auto& tc) { return tc.param.name; });

}  // namespace
}  // namespace kxtest

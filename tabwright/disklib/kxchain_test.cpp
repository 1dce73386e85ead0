/*
 * Builds a partitioned disk image, damages its tables or boot sectors, and checks what
 * ReadPartitionChain returns, lists and writes back. The fixture lays down tables and FAT volumes
 * before each test; a test then changes sectors, calls walk() and looks at the library's list, the
 * raw image or both. sfdisk and mtools supply independent readings of the same image. Because
 * walk() restarts the library, drive and partition pointers must be fetched again after each call.
 */
#include "disklib_fixture.h"

#include "disklib/kxfilesystem.h"
#include "disklib/kxpartition.h"

#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <tuple>

namespace twtest {
namespace {

using Span = std::tuple<u64, u64, unsigned>;  // start, size, type

// Reads the image with sfdisk, whose dump gives absolute starts and the type in hex without a
// prefix, hence base 16. An empty table gives an empty set.
std::set<Span> sfdiskSpans(const std::filesystem::path& image) {
    testsupport::RunResult r = testsupport::run({testsupport::sbin("sfdisk"), "--dump", image.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    std::set<Span> out;
    std::regex line("start= *([0-9]+), size= *([0-9]+), type=([0-9a-f]+)");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator(); ++it)
        out.insert({std::stoull((*it)[1]), std::stoull((*it)[2]), static_cast<unsigned>(std::stoul((*it)[3], nullptr, 16))});
    return out;
}

// A set makes the comparison with sfdisk independent of order: the library's list is sorted by
// start, while sfdisk goes by partition number.
std::set<Span> librarySpans(const KXDrive* d) {
    std::set<Span> out;
    for (const KXPartition* p = d->firstPartition; p; p = p->next) out.insert({p->start, p->Size(), p->Type()});
    return out;
}

// 24 cylinders: FAT16 C:, an extended partition of two logical drives
// (FAT12, FAT32), free space behind.
class ChainMachine : public LibraryMachine {
public:
    // The extended partition starts at cylinder 3 (sector 48195) and holds the first extended
    // table; the second lies one cylinder on, at sector 64260.
    static constexpr u32 kExt = 3 * kCyl;
    static constexpr u32 kEbr2 = 4 * kCyl;

    // The order matters: the image must exist before tables and volumes are written into it, and
    // load() lists only the images it finds.
    void SetUp() override {
        makeDisk(0, 24);
        writeTables();
        makeFat(0, 63, 3 * kCyl - 63, 16, "PRIMARY");
        makeFat(0, kExt + 63, kCyl - 63, 12, "SMALL");
        makeFat(0, kEbr2 + 63, 5 * kCyl - 63, 32, "BIG");
        load();
    }

    // The primary fills cylinders 0 to 2 behind the first track: 3 * 16065 - 63 = 48132 sectors
    // from sector 63. The extended partition covers cylinders 3 to 12.
    std::vector<Entry> mbr() const {
        return {{0x06, 63, 3 * kCyl - 63, 63, 0x80}, {0x05, kExt, 10 * kCyl, kExt}};
    }
    // A logical drive's stored start counts from its own table, but a link counts from the start
    // of the extended partition, so the link here stores kEbr2 - kExt, one cylinder.
    std::vector<Entry> ebr1() const {
        return {{0x01, 63, kCyl - 63, kExt + 63}, {0x05, kEbr2 - kExt, 6 * kCyl, kEbr2}};
    }
    std::vector<Entry> ebr2() const { return {{0x0B, 63, 5 * kCyl - 63, kEbr2 + 63}}; }

    // Rewrites the three table sectors whole, which undoes any damage to entries or signatures
    // there. Boot sectors of the volumes are not restored.
    void writeTables() {
        putTable(0, 0, mbr());
        putTable(0, kExt, ebr1());
        putTable(0, kEbr2, ebr2());
    }

    // Starts the library without lists, then walks the chain as a start with lists would.
    u32 walk(int repair, u16 options = KXD_OPT_NO_PARTITIONS) {
        // A restart gives the walk an empty list; partitions left from an earlier walk would be
        // refused as duplicates.
        StopDiskSystem();
        win32::ResetForTests();
        EXPECT_EQ(StartDiskSystem(options, repair), KXD_OK);
        if (!gDiskSystem) return ~0u;
        // Cleared after the start, so that the walk runs with the options a start with lists would
        // have. Calling ReadPartitionChain directly yields its result code, which such a start
        // turns into a message.
        gDiskSystem->options = options & ~KXD_OPT_NO_PARTITIONS;
        return ReadPartitionChain(gDiskSystem, GetDrive(0));
    }

    // The sectors a repair may write, one after the other.
    std::vector<u8> tableSectors() {
        std::vector<u8> all;
        for (u64 s : {u64{0}, u64{kExt}, u64{kEbr2}}) {
            std::vector<u8> one = sectorOf(0, s);
            all.insert(all.end(), one.begin(), one.end());
        }
        return all;
    }

    // Overwrites single bytes and leaves the rest of the sector, unlike putTable, which replaces
    // all 512.
    void poke(u64 sector, std::size_t offset, std::vector<u8> bytes) {
        testsupport::write_bytes(disk(0), sector * 512 + offset, bytes);
    }
};

TEST_F(ChainMachine, ListAgreesWithSfdisk) {
    ASSERT_EQ(walk(0), KXD_OK);
    const KXDrive* d = GetDrive(0);
    EXPECT_EQ(librarySpans(d), sfdiskSpans(disk(0)));
    struct Want {
        u64 start;
        u8 kind, fs;
    };
    // In order of start: sectors 63, 48195, 48258 and 64323.
    const Want want[] = {{63, KXD_PRIMARY, KXD_FS_FAT},
                         {kExt, KXD_EXTENDED, KXD_FS_EXTENDED},
                         {kExt + 63, KXD_LOGICAL, KXD_FS_FAT},
                         {kEbr2 + 63, KXD_LOGICAL, KXD_FS_FAT32}};
    const KXPartition* p = d->firstPartition;
    for (const Want& w : want) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->start, w.start);
        EXPECT_EQ(p->kind, w.kind);
        EXPECT_EQ(p->fsCode, w.fs);
        p = p->next;
    }
    EXPECT_EQ(p, nullptr);
}

TEST_F(ChainMachine, StartWithListsReportsABadTable) {
    // The sink is a plain function pointer, so the lambda cannot capture; the messages must be
    // static, and are cleared in case the test repeats.
    static std::vector<std::string> messages;
    messages.clear();
    KXMessageSink old = SetMessageSink([](const std::string& t) { messages.push_back(t); });
    std::vector<Entry> m = mbr();
    m[0].size = 4 * kCyl - 63;  // into the extended partition
    putTable(0, 0, m);
    load();
    // A failed partition list does not fail the start; the code, here 14 for KXD_OVERLAP, reaches
    // the sink instead.
    EXPECT_EQ(StartDiskSystem(0, 0), KXD_OK);
    SetMessageSink(old);
    EXPECT_EQ(messages, std::vector<std::string>{"Error #14 building the partition list on disk #0."});
}

// One fault per case on the clean disk: the check's code with and without
// repair. Only the repair of a size writes, and what it wrote then passes.
TEST_F(ChainMachine, TableCheckCodes) {
    struct Case {
        const char* what;
        std::function<void(ChainMachine&)> damage;
        u32 plain, repaired;
        bool repairWrites = false;
    };
    const Case cases[] = {
        {"no signature in an extended table", [](ChainMachine& t) { t.poke(kEbr2, 510, {0, 0}); },
         KXD_NO_TABLE_SIGNATURE, KXD_NO_TABLE_SIGNATURE},
        {"chain linking back to an earlier table",
         [](ChainMachine& t) {
             // A stored start of 0 leads to the extended partition's own start, 48195, which lies
             // before this table at 64260.
             std::vector<Entry> e = t.ebr2();
             e.push_back({0x05, 0, kCyl, kExt});
             t.putTable(0, kEbr2, e);
         },
         KXD_CHAIN_BACKWARDS, KXD_CHAIN_BACKWARDS},
        {"table linking to itself",
         [](ChainMachine& t) { t.putTable(0, kEbr2, {{0x05, kEbr2 - kExt, kCyl, kEbr2}}); }, KXD_CHAIN_BACKWARDS,
         KXD_CHAIN_BACKWARDS},
        {"two extended entries",
         [](ChainMachine& t) {
             std::vector<Entry> m = t.mbr();
             m.push_back({0x0F, 20 * kCyl, 2 * kCyl, 20 * kCyl});
             t.putTable(0, 0, m);
         },
         // The last link wins; the table it names is empty.
         KXD_TWO_EXTENDED, KXD_NO_TABLE_SIGNATURE},
        {"overlapping entries",
         [](ChainMachine& t) {
             // The primary now ends at cylinder 4, one cylinder into the extended partition.
             std::vector<Entry> m = t.mbr();
             m[0].size = 4 * kCyl - 63;
             t.putTable(0, 0, m);
         },
         KXD_OVERLAP, KXD_OVERLAP},
        {"CHS start not the LBA start", [](ChainMachine& t) { t.poke(kExt, 446 + 1, {2}); }, KXD_CHS_MISMATCH,
         KXD_OK},
        {"entry past the disk",
         [](ChainMachine& t) {
             // Cylinder 20 plus 6 is 26, past the 24 cylinders of the disk.
             std::vector<Entry> m = t.mbr();
             m.push_back({0x06, 20 * kCyl, 6 * kCyl, 20 * kCyl});
             t.putTable(0, 0, m);
         },
         KXD_BEYOND_DISK, KXD_BEYOND_DISK},
        {"entry not ending a cylinder",
         [](ChainMachine& t) {
             std::vector<Entry> e = t.ebr2();
             e[0].size -= 2;
             t.putTable(0, kEbr2, e);
         },
         KXD_NOT_CYLINDER_END, KXD_OK, true},
        {"boot sector without signature", [](ChainMachine& t) { t.poke(kExt + 63, 510, {0, 0}); },
         KXD_NO_BOOT_SIGNATURE, KXD_OK},
        {"partition at the extended partition's start",
         [](ChainMachine& t) {
             // A stored start of 0 puts the logical drive at the extended partition's own start,
             // which is already in the list. The walk still goes on to the last table and then
             // returns the recorded code.
             std::vector<Entry> e = t.ebr1();
             e[0] = {0x83, 0, kCyl, kExt};
             t.putTable(0, kExt, e);
         },
         KXD_DUPLICATE_START, KXD_DUPLICATE_START},
    };
    for (const Case& k : cases) {
        for (int repair : {0, 1}) {
            SCOPED_TRACE(testing::Message() << k.what << (repair ? ", repair" : ""));
            writeTables();
            // One case damages this volume's boot sector, which writeTables() does not restore.
            makeFat(0, kExt + 63, kCyl - 63, 12, "SMALL");
            k.damage(*this);
            // Taken after the damage, so that a difference can come only from the walk.
            const std::vector<u8> before = tableSectors();
            EXPECT_EQ(walk(repair), repair ? k.repaired : k.plain);
            const bool wrote = tableSectors() != before;
            EXPECT_EQ(wrote, repair && k.repairWrites);
            if (wrote) {
                EXPECT_EQ(walk(0), KXD_OK);
            }
        }
    }
}

TEST_F(ChainMachine, RepairWritesANewMasterBootRecordOnlyAtSectorZero) {
    poke(0, 510, {0, 0});
    EXPECT_EQ(walk(0), KXD_NO_TABLE_SIGNATURE);
    EXPECT_EQ(walk(1), KXD_OK);
    // The rebuilt record has four empty entries, so the old partitions are no longer listed even
    // though their sectors remain.
    EXPECT_EQ(GetDrive(0)->firstPartition, nullptr);
    std::vector<u8> s = sectorOf(0, 0);
    EXPECT_EQ(std::memcmp(s.data(), kBuiltInMbrCode, 446), 0);
    EXPECT_EQ(std::vector<u8>(s.begin() + 446, s.begin() + 510), std::vector<u8>(64, 0));
    EXPECT_EQ(kxdGet16(s.data() + 510), 0xAA55);
    EXPECT_TRUE(sfdiskSpans(disk(0)).empty());
}

TEST_F(ChainMachine, RepairMergesAnEntryWrittenTwice) {
    std::vector<Entry> m = mbr();
    // Entries 0 and 2 differ only in the boot flag. The repair keeps entry 0, gives it the flag,
    // and clears entry 2, at offset 446 + 32.
    m[0].boot = 0;
    m.push_back(m[0]);
    m.back().boot = 0x80;
    putTable(0, 0, m);
    EXPECT_EQ(walk(0), KXD_OVERLAP);
    EXPECT_EQ(walk(1), KXD_OK);
    std::vector<u8> s = sectorOf(0, 0);
    EXPECT_EQ(s[446], 0x80);
    EXPECT_EQ(std::vector<u8>(s.begin() + 446 + 32, s.begin() + 446 + 48), std::vector<u8>(16, 0));
    EXPECT_EQ(librarySpans(GetDrive(0)), sfdiskSpans(disk(0)));
}

TEST_F(ChainMachine, RepairFitsAnEntryToItsFileSystem) {
    // The FAT16 volume claims one cylinder less than its entry.
    std::vector<u8> total(2);
    // Offset 19 of the boot sector holds the 16-bit sector count. 2 * 16065 - 63 = 32067 still
    // ends on a cylinder boundary, so the size is the one thing wrong.
    kxdPut16(total.data(), 2 * kCyl - 63);
    poke(63, 19, total);
    EXPECT_EQ(walk(0), KXD_SIZE_DIFFERS);
    EXPECT_EQ(walk(1), KXD_OK);
    std::vector<u8> s = sectorOf(0, 0);
    EXPECT_EQ(kxdGet32(s.data() + 446 + 12), 2 * kCyl - 63);
    // End CHS: cylinder 1, last head, last sector.
    EXPECT_EQ(s[446 + 5], 254);
    EXPECT_EQ(s[446 + 6], 63);
    EXPECT_EQ(s[446 + 7], 1);
    EXPECT_EQ(walk(0), KXD_OK);
}

// The free counts of every FAT width against mtools' own reading.
TEST_F(ChainMachine, FreeSectorsAndLabels) {
    // The files are copied in before the walk, since the free sectors are counted during it. With
    // one-sector clusters, 123457 bytes take 242 sectors on the FAT32 volume.
    for (const auto& [offset, file] : {std::pair<u64, u64>{63, 300000}, {kExt + 63, 70000}, {kEbr2 + 63, 123457}}) {
        std::filesystem::path host = dir.path() / "data.bin";
        testsupport::write_file(host, std::vector<u8>(file, 0x42));
        testsupport::RunResult r = testsupport::run(
            {"mcopy", "-i", disk(0).string() + "@@" + std::to_string(offset * 512), host.string(), "::/DATA.BIN"});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // KXD_OPT_NO_PARTITIONS must be among the options, or the start fills the list itself and the
    // walk meets every start a second time.
    ASSERT_EQ(walk(0, KXD_OPT_NO_PARTITIONS | KXD_OPT_READ_BOOT | KXD_OPT_COUNT_FREE), KXD_OK);
    const char* labels[] = {"PRIMARY    ", "SMALL      ", "BIG        "};
    int i = 0;
    for (KXPartition* p = GetDrive(0)->firstPartition; p; p = p->next) {
        if (p->kind == KXD_EXTENDED) continue;
        SCOPED_TRACE(p->start);
        testsupport::RunResult r = testsupport::run(
            {"mdir", "-i", disk(0).string() + "@@" + std::to_string(p->start * 512), "::/"});
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("([0-9 ]+) bytes free"))) << r.out;
        // mdir groups the digits with spaces, which stoull would stop at.
        std::string digits = std::regex_replace(m[1].str(), std::regex(" "), "");
        EXPECT_EQ(u64{p->fileSystem->FreeSectors()} * 512, std::stoull(digits));
        EXPECT_EQ(p->fileSystem->state, KXD_FS_STATE_COUNTED);
        EXPECT_EQ(p->fileSystem->usedSectors, p->Size() - p->fileSystem->FreeSectors());
        // Labels come padded with spaces to 11 characters, plus the terminator.
        char label[12];
        EXPECT_EQ(p->fileSystem->GetVolumeLabel(label), KXD_OK);
        EXPECT_STREQ(label, labels[i++]);
    }
    EXPECT_EQ(i, 3);
}

TEST_F(ChainMachine, ViewsWithoutTheBootSectorHaveNoLabel) {
    ASSERT_EQ(walk(0), KXD_OK);
    // Filled beforehand, so that the last check shows the call stored an empty string.
    char label[12] = "x";
    KXFileSystem* fs = GetDrive(0)->firstPartition->fileSystem;
    EXPECT_EQ(fs->state, KXD_FS_STATE_NEW);
    EXPECT_EQ(fs->GetVolumeLabel(label), KXD_NO_LABEL);
    EXPECT_STREQ(label, "");
}

TEST(EditorChain, NtsimMachineAgreesWithSfdisk) {
    testsupport::TempDir dir;
    std::filesystem::path m = testsupport::make_machine(dir.path() / "m", "fat");
    testsupport::use_machine(m);
    win32::ResetForTests();
    ASSERT_EQ(StartDiskSystem(0, 0), KXD_OK);
    // The start returns KXD_OK even if the list could not be built, so this comparison is the real
    // check.
    EXPECT_EQ(librarySpans(GetDrive(0)), sfdiskSpans(m / "disks/disk0.img"));
    // Without the fixture there is no TearDown, so the test stops the library itself.
    StopDiskSystem();
    win32::ResetForTests();
}

}  // namespace
}  // namespace twtest

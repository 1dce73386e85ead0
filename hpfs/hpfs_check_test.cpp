// The check's coded findings on a table of single-field damages to a clean
// volume (converted from a FAT16 one, so it has subdirectories, a file of
// many runs under an ALSEC and attributes): each damage gives its code,
// without a crash or an endless walk, and the record is marked failed.
#include <functional>

#include "hpfs/hpfs_convert.h"
#include "hpfs/hpfs_disk.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_read.h"
#include "hpfs_fat_fixture.h"

namespace hpfstest {
namespace {

// Runs the HPFS check against a freshly converted volume with one thing damaged, once for each row
// of a table. The fixture builds a FAT16 volume, converts it, proves it clean and lists its tree;
// the row's patch then writes to the disk, and the check must return the row's code. The patches
// find their targets through the fixture's lookups, which read the disk as it is at that moment,
// except for FNODE addresses, which come from the tree listed before the damage.
class Damaged;
// One row of the table: the test's name, the damage done after Build, and the code expected. KX_OK
// stands for damage that the check only traces.
struct Damage {
    const char* name;
    std::function<void(Damaged&)> patch;
    KXRESULT code;
};

// GoogleTest prints a parameter through this function, so a failing row shows its name rather than
// the raw bytes of the struct.
void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

// The using-declarations make the disk helpers public, because the patches are lambdas outside the
// class.
class Damaged : public FatVolume, public ::testing::WithParamInterface<Damage> {
public:
    using HpfsDisk::BandBitmaps;
    using HpfsDisk::Patch;
    using HpfsDisk::partSectors;
    using HpfsDisk::Sector;
    using HpfsDisk::Spare;
    using HpfsDisk::Super;
    partition_info_tag* pi = nullptr;
    // Listed while the volume is still clean, so a patch can find an FNODE whatever it has already
    // damaged.
    std::vector<HPFS_ENTRY_INFO> tree;

    // A small converted volume: root files, a folder, a file of 21 runs.
    void Build() {
        MakeFat16(2, 4);
        const fs::path src = tmp.path() / "src";
        fs::create_directories(src / "SUB");
        for (int i = 0; i < 6; ++i) testsupport::write_file(src / ("FILE" + std::to_string(i) + ".TXT"), Pattern(700 + i * 300, i));
        testsupport::write_file(src / "SUB" / "INNER.BIN", Pattern(5000, 40));
        McopyTree(src, "::/");
        const fs::path frag = tmp.path() / "frag";
        fs::create_directories(frag);
        std::vector<std::string> del = {"mdel"};
        // Every second file is deleted again, which leaves 20 holes of about 6000 bytes. The
        // 200,000 bytes of SPREAD.BIN do not fit in them and need one more run: 20 + 1 = 21.
        for (int i = 0; i < 40; ++i) {
            testsupport::write_file(frag / ("F" + std::to_string(i) + ".BIN"), Pattern(6000, 100 + i));
            if (i % 2 == 0) del.push_back("::/FRAG/F" + std::to_string(i) + ".BIN");
        }
        Mtools({"mmd", "::/FRAG"});
        McopyTree(frag, "::/FRAG/");
        Mtools(del);
        testsupport::write_file(tmp.path() / "SPREAD.BIN", Pattern(200 * 1000, 7));
        Mtools({"mcopy", (tmp.path() / "SPREAD.BIN").string(), "::/FRAG/SPREAD.BIN"});
        // Comes after the last copy, so that the marks do not change where the files lie, and
        // before the volume is opened for conversion.
        MarkBadClusters(130);
        pi = Open();
        ASSERT_NE(pi, nullptr);
        convert_info_tag info{FS_HPFS, 0};
        u32 needed = 0;
        ASSERT_EQ(kxConvertFatToHpfs(pi, &needed, &info), KX_OK);
        // The volume must pass undamaged first; otherwise the code found later could not be put
        // down to the patch.
        ASSERT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
        ASSERT_EQ(HpfsListTree(pi, &tree), KX_OK);
    }
    // Free clusters near the end marked bad in both FATs: more bad sectors
    // than one block of the HPFS list holds.
    void MarkBadClusters(std::uint32_t count) {
        Bytes boot = Sector(0);
        const std::uint32_t reserved = kxGetLe16(boot.data() + 14), perFat = kxGetLe16(boot.data() + 22);
        // Cluster numbers start at 2, so the last one is the number of clusters plus 1: 1000
        // clusters run from 2 to 1001.
        const std::uint32_t last = (partSectors - RootFirst() - RootSectors()) / boot[13] + 1;
        for (std::uint32_t copy = 0; copy < boot[16]; ++copy)
            for (std::uint32_t c = last - 50 - count; c < last - 50; ++c)
                Patch(reserved + copy * perFat + c * 2 / 512, c * 2 % 512, Bytes{0xF7, 0xFF});
    }
    // Paths are written as the tree lists them, with a backslash between folder and file. An
    // unknown path marks the test as failed but still returns an entry, so the tree must not be
    // empty.
    const HPFS_ENTRY_INFO& Entry(const std::string& path) {
        for (const auto& e : tree)
            if (e.path == path) return e;
        ADD_FAILURE() << path;
        return tree.front();
    }
    std::uint32_t Fnode(const std::string& path) { return Entry(path).fnode; }
    std::uint32_t RootFnode() { return Super(SB_ROOT_FNODE); }
    // Byte 72 is the disk address in the first leaf of the FNODE: the leaves start at byte 64, and
    // the address is 8 bytes into one.
    std::uint32_t TopDirblk(std::uint32_t fnode) { return kxGetLe32(Sector(fnode).data() + 72); }
    // The entry of `name` in the root's top DIRBLK: its offset there.
    std::uint32_t RootEntryAt(const std::string& name) {
        Bytes d = Sector(TopDirblk(RootFnode()), 4);
        // Entries start at byte 20 and end at the offset stored in byte 4 of the block. Each one
        // begins with its own length, which is the step to the next. Only this one DIRBLK is
        // searched, so the name has to be in it.
        for (std::uint32_t p = 20; p < kxGetLe32(d.data() + 4);) {
            if (std::string(reinterpret_cast<char*>(d.data() + p + 31), d[p + 30]) == name) return p;
            p += kxGetLe16(d.data() + p);
        }
        ADD_FAILURE() << name;
        return 0;
    }
    void Poke32(std::uint32_t sector, std::uint32_t offset, std::uint32_t value) { Patch(sector, offset, U32(value)); }
    void Poke8(std::uint32_t sector, std::uint32_t offset, std::uint8_t value) { Patch(sector, offset, Bytes{value}); }
    // Marks a sector free or in use in its band's bitmap, where a set bit means free. Sector 25001
    // is in band 1; 8617 sectors into the band is sector 2 of the bitmap, bit 425, which is bit 1
    // of byte 53.
    void Bit(std::uint32_t sector, bool free) {
        const std::uint32_t bitmap = BandBitmaps()[sector / 16384];
        Bytes b = Sector(bitmap + (sector % 16384) / 4096);
        const std::uint32_t bit = sector % 4096;
        b[bit / 8] = free ? (b[bit / 8] | (1u << (bit % 8))) : (b[bit / 8] & ~(1u << (bit % 8)));
        Patch(bitmap + (sector % 16384) / 4096, 0, b);
    }
    // The first free sector of the volume past `from`.
    std::uint32_t FreeSector(std::uint32_t from) {
        // The search begins with `from` itself and has no upper end, so there must be a free
        // sector at or after it.
        for (std::uint32_t s = from;; ++s) {
            const std::uint32_t bitmap = BandBitmaps()[s / 16384];
            Bytes b = Sector(bitmap + (s % 16384) / 4096);
            // The shift can use s directly, because 4096 is a multiple of 8 and both remainders
            // agree.
            if ((b[(s % 4096) / 8] >> (s % 8)) & 1) return s;
        }
    }
};

TEST_P(Damaged, GivesItsCode) {
    Build();
    // A failed ASSERT in Build returns from Build only. Without this test the patch would run on a
    // volume that was not set up.
    if (HasFatalFailure()) return;
    GetParam().patch(*this);
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), GetParam().code);
    // Rows that expect KX_OK leave the flag untested; the others must also mark the partition
    // record as unreadable.
    if (GetParam().code != KX_OK) {
        EXPECT_TRUE(pi->flags & PI_UNREADABLE);
    }
}

// Relies on the file having too many runs for the FNODE itself. A node has its disk address 4
// bytes in, where a leaf has it at 8.
std::uint32_t SpreadLeafSector(Damaged& t) {
    // SPREAD.BIN's FNODE holds nodes; its first ALSEC holds the leaves.
    return kxGetLe32(t.Sector(t.Fnode("FRAG\\SPREAD.BIN")).data() + 64 + 4);
}

// The superblock is patched at sector 16 and the spare block at sector 17. The other targets are
// looked up, since their places depend on the conversion.
const Damage kDamages[] = {
    {"BootSignature", [](Damaged& t) { t.Poke8(0, HB_EXT_SIGNATURE, 0); }, HPFS_ERR_BOOT},
    {"SuperblockSignature", [](Damaged& t) { t.Poke32(16, SB_SIG1, 0); }, HPFS_ERR_SUPER},
    {"Version", [](Damaged& t) { t.Poke8(16, SB_VERSION, 3); }, HPFS_ERR_VERSION},
    {"MoreSectorsThanTheBootSector", [](Damaged& t) { t.Poke32(16, SB_SECTS, t.partSectors + 4); }, HPFS_ERR_SECTS_OVER_BOOT},
    {"SpareSignature", [](Damaged& t) { t.Poke32(17, SP_SIG1, 0); }, HPFS_ERR_SPARE},
    {"HotFixesInUse", [](Damaged& t) { t.Poke8(17, SP_FLAGS, SPF_HOTFIXES); }, HPFS_ERR_HOTFIXES},
    {"MarkedCorrupt", [](Damaged& t) { t.Poke8(17, SP_FLAGS, SPF_CORRUPT); }, HPFS_ERR_MARKED_CORRUPT},
    {"UnwrittenDataOnlyTraces", [](Damaged& t) { t.Poke8(17, SP_FLAGS, SPF_DIRTY); }, KX_OK},
    {"StaleChecksumOnlyTraces", [](Damaged& t) { t.Poke32(17, SP_SUPER_CHKSUM, 1); }, KX_OK},
    {"TooManyHotFixes", [](Damaged& t) { t.Poke32(17, SP_HOTFIX_COUNT, 101); }, HPFS_ERR_TOO_MANY_HOTFIXES},
    {"WrongHotFixCount", [](Damaged& t) { t.Poke32(17, SP_HOTFIX_COUNT, 3); }, HPFS_ERR_HOTFIX_COUNT},
    {"SpareDirblkCountPastItsArray", [](Damaged& t) { t.Poke32(17, SP_SPARE_COUNT, 5000); }, HPFS_ERR_SPARE},
    {"CodePageDirectorySignature", [](Damaged& t) { t.Poke32(t.Spare(SP_CODEPAGE_DIR), 0, 0); }, HPFS_ERR_CODEPAGE},
    {"CodePageEntriesPastTheSector", [](Damaged& t) { t.Poke32(t.Spare(SP_CODEPAGE_DIR), 4, 1000); }, HPFS_ERR_CODEPAGE},
    {"CodePageChainIntoItself", [](Damaged& t) { t.Poke32(t.Spare(SP_CODEPAGE_DIR), 12, t.Spare(SP_CODEPAGE_DIR)); },
     HPFS_ERR_CODEPAGE},
    {"RootParent", [](Damaged& t) { t.Poke32(t.RootFnode(), FN_PARENT, t.RootFnode() + 1); }, HPFS_ERR_ROOT},
    {"BandWithoutBitmap", [](Damaged& t) { t.Poke32(t.Super(SB_BITMAP_LIST), 0, 0); }, HPFS_ERR_SYSTEM_FREE},
    {"DirectoryBandLengthMismatch", [](Damaged& t) { t.Poke32(16, SB_DIRBAND_SECTS, t.Super(SB_DIRBAND_SECTS) + 4); },
     HPFS_ERR_SYSTEM_FREE},
    {"DirectoryBandPastItsBitmap",
     [](Damaged& t) {
         // Length and last sector are changed together, so that they still agree and the mismatch
         // test passes. The band now claims 0x40000 DIRBLKs, and a later test has to refuse it.
         t.Poke32(16, SB_DIRBAND_SECTS, 0x100000);
         t.Poke32(16, SB_DIRBAND_LAST, t.Super(SB_DIRBAND_FIRST) + 0x100000 - 1);
     },
     HPFS_ERR_SYSTEM_FREE},
    {"BadSectorCountPastTheVolume", [](Damaged& t) { t.Poke32(16, SB_BAD_COUNT, 0xFFFFFFF0u); }, HPFS_ERR_BAD_LIST},
    {"BadSectorChainIntoItself", [](Damaged& t) { t.Poke32(t.Super(SB_BAD_LIST), 0, t.Super(SB_BAD_LIST)); },
     HPFS_ERR_BAD_LIST},
    {"FileFnodeSignature", [](Damaged& t) { t.Poke32(t.Fnode("FILE1.TXT"), FN_SIG, 0); }, HPFS_ERR_PARENT},
    {"FileFnodeParent", [](Damaged& t) { t.Poke32(t.Fnode("FILE1.TXT"), FN_PARENT, 12345); }, HPFS_ERR_PARENT},
    {"FolderWithoutTheDirectoryFlag", [](Damaged& t) { t.Poke8(t.Fnode("SUB"), FN_DIR_FLAG, 0); }, HPFS_ERR_NOT_DIR},
    {"OneSectorMoreThanTheSize",
     [](Damaged& t) {
         // FILE1 (1000 bytes, two sectors) says 400 bytes in its entry.
         const std::uint32_t d = t.TopDirblk(t.RootFnode()), at = t.RootEntryAt("FILE1.TXT");
         // The DIRBLK has 4 sectors, so the offset is split: an entry at byte 700 is in sector 1
         // at byte 188.
         t.Poke32(d + at / 512, at % 512 + DE_SIZE, 400);
     },
     HPFS_ERR_FILE_SECTORS},
    {"LeafOutOfOrder", [](Damaged& t) { t.Poke32(SpreadLeafSector(t), 20 + 12, 7); }, HPFS_ERR_LEAF_LOGICAL},
    {"HeaderCounts", [](Damaged& t) { t.Poke8(t.Fnode("FILE1.TXT"), 56 + 4, 3); }, HPFS_ERR_ALLOC_COUNT},
    {"AlsecSignature", [](Damaged& t) { t.Poke32(SpreadLeafSector(t), AS_SIG, 0); }, HPFS_ERR_ALSEC},
    {"AlsecParent", [](Damaged& t) { t.Poke32(SpreadLeafSector(t), AS_PARENT, 999); }, HPFS_ERR_ALSEC_PARENT},
    {"DirblkSignature", [](Damaged& t) { t.Poke32(t.TopDirblk(t.Fnode("SUB")), DB_SIG, 0); }, HPFS_ERR_DIRBLK},
    {"DirblkSelf", [](Damaged& t) { t.Poke32(t.TopDirblk(t.Fnode("SUB")), DB_SELF, 4); }, HPFS_ERR_DIRBLK},
    {"DirentLengthNotOfItsName",
     [](Damaged& t) {
         const std::uint32_t d = t.TopDirblk(t.RootFnode()), at = t.RootEntryAt("FILE2.TXT");
         // The name has 9 characters, so a name length of 40 no longer fits the length of the
         // entry.
         t.Poke8(d + at / 512, at % 512 + DE_NAME_LEN, 40);
     },
     HPFS_ERR_DIRENT},
    {"DirentLengthZero",
     [](Damaged& t) {
         const std::uint32_t d = t.TopDirblk(t.RootFnode()), at = t.RootEntryAt("FILE2.TXT");
         // An entry of length zero would hold a walk that steps by this length on the same spot
         // for ever.
         t.Patch(d + at / 512, at % 512, Bytes{0, 0});
     },
     HPFS_ERR_DIRENT},
    {"FirstFreePastTheBlock", [](Damaged& t) { t.Poke32(t.TopDirblk(t.RootFnode()), DB_FIRST_FREE, 5000); }, HPFS_ERR_DIRENT},
    {"AttributeLengthsPastTheFnode", [](Damaged& t) { t.Patch(t.Fnode("FILE3.TXT"), FN_EA_IN_LEN, Bytes{0x90, 0x01}); },
     HPFS_ERR_ALLOC_COUNT},
    {"FileDataMarkedFree", [](Damaged& t) { t.Bit(kxGetLe32(t.Sector(t.Fnode("FILE1.TXT")).data() + 64 + 8), true); },
     HPFS_ERR_NOT_ALLOCATED},
    {"ASectorInUseThatBelongsToNothing", [](Damaged& t) { t.Bit(t.FreeSector(t.partSectors / 2), false); },
     HPFS_ERR_UNACCOUNTED},
    {"TwoFilesOnTheSameSectors",
     [](Damaged& t) {
         // FILE5's data leaves; FILE4 takes its first sectors instead of its own.
         const std::uint32_t mine = kxGetLe32(t.Sector(t.Fnode("FILE4.TXT")).data() + 64 + 8);
         // FILE4's own address was saved above because this write replaces it, and the loop below
         // still needs it to free the old sectors.
         t.Poke32(t.Fnode("FILE4.TXT"), 64 + 8, kxGetLe32(t.Sector(t.Fnode("FILE5.TXT")).data() + 64 + 8));
         for (std::uint32_t s = 0; s < 2; ++s) t.Bit(mine + s, true);
     },
     HPFS_ERR_OVERCOUNTED},
    {"FolderThatContainsItself",
     [](Damaged& t) {
         // SUB's entry in the root now names the root's own FNODE.
         const std::uint32_t d = t.TopDirblk(t.RootFnode()), at = t.RootEntryAt("SUB");
         // The root's FNODE is then reached a second time, and the double claim ends the walk that
         // would otherwise go round in a circle.
         t.Poke32(d + at / 512, at % 512 + DE_FNODE, t.RootFnode());
     },
     HPFS_ERR_OVERCOUNTED},
};

// The row names become part of the test names, so each must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, Damaged, ::testing::ValuesIn(kDamages),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace hpfstest

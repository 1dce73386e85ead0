// FAT16 to HPFS in place: the tree mtools extracted before is the tree the
// HPFS volume holds, byte for byte, as our reader and Linux's strict driver
// see it; the OS/2 attributes are in the FNODEs; the check is clean.
#include "fat/fat_types.h"
#include "hpfs/hpfs_convert.h"
#include "hpfs/hpfs_disk.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_read.h"
#include "hpfs/hpfs_resize.h"
#include "hpfs_fat_fixture.h"

namespace hpfstest {
namespace {

class HpfsConvert : public FatVolume {
protected:
    KXRESULT Convert(partition_info_tag* pi) {
        convert_info_tag info{FS_HPFS, 0};
        u32 needed = 0;
        return kxConvertFatToHpfs(pi, &needed, &info);
    }
    // Linux's strict driver mounts the volume and finds the tree there.
    void ExpectLinuxFinds(const fs::path& tree) {
        testsupport::UmlResult r = testsupport::run_uml(
            {{img, false}},
            "M=$WORK/mnt; mkdir -p $M\n"
            "mount -t hpfs -o ro,check=strict /dev/ubda1 $M && diff -r " + tree.string() + " $M && echo SAME\n"
            "umount $M\n",
            tmp.path() / "uml");
        EXPECT_TRUE(r.finished) << r.problem;
        EXPECT_NE(r.output.find("SAME"), std::string::npos) << r.output;
        EXPECT_EQ(testsupport::uml_driver_errors(r), "") << r.output;
    }
    // A 3-cylinder FAT16 of one-sector clusters with small files and one
    // that fills it up to `dataEnd`, converted: the FAT's old system area is
    // the only free stretch low down, the hot-fix sectors spread over it.
    partition_info_tag* SecondRoundVolume(std::uint32_t dataEnd, const fs::path& src) {
        MakeFat16(3, 1, true);
        fs::create_directories(src);
        for (int i = 0; i < 6; ++i)
            testsupport::write_file(src / ("small" + std::to_string(i) + ".txt"), Pattern(1500 + 700 * i, 40 + i));
        McopyTree(src, "::/");
        const std::uint32_t firstData = RootFirst() + RootSectors();
        testsupport::write_file(src / "big.bin", Pattern((dataEnd - firstData - 40) * 512, 77));
        Mtools({"mcopy", (src / "big.bin").string(), "::/big.bin"});
        partition_info_tag* pi = Open();
        EXPECT_NE(pi, nullptr);
        if (!pi) return nullptr;
        EXPECT_EQ(Convert(pi), KX_OK);
        return pi;
    }
    // The runs of the root file `name`.
    std::vector<std::pair<u32, u32>> Runs(partition_info_tag* pi, const std::string& name) {
        std::vector<HPFS_ENTRY_INFO> tree;
        EXPECT_EQ(HpfsListTree(pi, &tree), KX_OK);
        std::vector<std::pair<u32, u32>> runs;
        for (const auto& e : tree) {
            if (e.path != name) continue;
            EXPECT_EQ(HpfsFileRuns(pi, e.fnode, &runs), KX_OK);
        }
        EXPECT_FALSE(runs.empty()) << name;
        return runs;
    }
    // The resize of the locked volume, its traces captured.
    KXRESULT Resize(partition_info_tag* pi, std::uint32_t to) {
        Lock(pi);
        std::uint32_t changed = 0;
        win32::OutputDebugStringCapture(true);
        const KXRESULT r = kxResizeHpfs(pi, to, 0, &changed);
        Unlock();
        return r;
    }
    // A 6-cylinder FAT16 with small files and tail.bin placed high (a
    // filler written before it, then deleted), converted and closed; the
    // runs of tail.bin.
    std::vector<std::pair<u32, u32>> TailVolume(const fs::path& src) {
        MakeFat16(6, 4, true);
        fs::create_directories(src);
        for (int i = 0; i < 4; ++i)
            testsupport::write_file(src / ("small" + std::to_string(i) + ".txt"), Pattern(3000 + 900 * i, 60 + i));
        McopyTree(src, "::/");
        testsupport::write_file(tmp.path() / "filler.bin", Pattern(30 * 1000 * 1000, 5));
        Mtools({"mcopy", (tmp.path() / "filler.bin").string(), "::/filler.bin"});
        testsupport::write_file(src / "tail.bin", Pattern(300 * 1000 + 17, 66));
        Mtools({"mcopy", (src / "tail.bin").string(), "::/tail.bin"});
        Mtools({"mdel", "::/filler.bin"});
        partition_info_tag* pi = Open();
        EXPECT_NE(pi, nullptr);
        if (!pi) return {};
        EXPECT_EQ(Convert(pi), KX_OK);
        std::vector<std::pair<u32, u32>> runs = Runs(pi, "tail.bin");
        kept = Runs(pi, "small2.txt").at(0).first + 1;
        Close();
        return runs;
    }
    // The middle sector of the highest run of 8 sectors or more.
    static std::uint32_t MiddleOfHighestRun(const std::vector<std::pair<u32, u32>>& runs) {
        std::uint32_t middle = 0;
        for (const auto& [first, count] : runs)
            if (count >= 8 && first + count / 2 > middle) middle = first + count / 2;
        return middle;
    }
    // Our check clean with every sector identified, our reader and Linux's
    // strict driver finding the tree under src; the volume closed.
    void ExpectWhole(partition_info_tag* pi, const fs::path& src) {
        EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK) << win32::OutputDebugStringCapture(true);
        EXPECT_EQ(HpfsStats.identifiedSects, HpfsStats.totalSects);
        ExpectSameTree(pi, src);
        Close();
        ExpectLinuxFinds(src);
    }
    // The sectors `bads` hot-fixed, slot i with the map's i-th replacement
    // sector: 0xE5 on each bad sector, its data in the replacement. The
    // replacements used.
    std::vector<std::uint32_t> HotFix(const std::vector<std::uint32_t>& bads) {
        const std::uint32_t count = Spare(SP_HOTFIX_COUNT), map = Spare(SP_HOTFIX_MAP);
        const Bytes before = Sector(map, 4);
        std::vector<std::uint32_t> spares;
        for (std::uint32_t i = 0; i < bads.size(); ++i) {
            spares.push_back(kxGetLe32(before.data() + 4 * (count + i)));
            Patch(map, 4 * i, U32(bads[i]));
            Patch(spares[i], 0, Sector(bads[i]));
        }
        Patch(17, SP_HOTFIX_USED, U32(static_cast<std::uint32_t>(bads.size())));
        for (std::uint32_t bad : bads) Patch(bad, 0, Bytes(512, 0xE5));
        return spares;
    }
    // Slot 0 `bad`, slot 1 small2.txt's second sector, which stays.
    std::vector<std::uint32_t> HotFixWithKept(std::uint32_t bad) {
        EXPECT_LT(kept, bad & ~3u);
        return HotFix({bad, kept});
    }
    // Only small2.txt's slot is left, first; the freed replacement stays a
    // spare.
    void ExpectOnlyKeptHotFix(const std::vector<std::uint32_t>& spares) {
        const std::uint32_t count = Spare(SP_HOTFIX_COUNT);
        EXPECT_EQ(Spare(SP_HOTFIX_USED), 1u);
        const Bytes after = Sector(Spare(SP_HOTFIX_MAP), 4);
        EXPECT_EQ(kxGetLe32(after.data()), kept);
        EXPECT_EQ(kxGetLe32(after.data() + 4), 0u);
        EXPECT_EQ(kxGetLe32(after.data() + 4 * count), spares.at(1));
        EXPECT_EQ(kxGetLe32(after.data() + 4 * count + 4), spares.at(0)) << "the freed replacement stays a spare";
    }
    std::uint32_t kept = 0;
    // The attributes of the root file `name` as our reader finds them.
    std::vector<HPFS_EA> Eas(partition_info_tag* pi, const std::string& name, HPFS_ENTRY_INFO* info) {
        std::vector<HPFS_ENTRY_INFO> tree;
        EXPECT_EQ(HpfsListTree(pi, &tree), KX_OK);
        for (const auto& e : tree)
            if (e.path == name) {
                *info = e;
                std::vector<HPFS_EA> eas;
                EXPECT_EQ(HpfsReadEas(pi, e.fnode, &eas), KX_OK);
                return eas;
            }
        ADD_FAILURE() << "no " << name;
        return {};
    }
};

TEST_F(HpfsConvert, AFilledFat16BecomesAnHpfsVolumeWithTheSameTreeAndItsAttributes) {
    ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS checks need Linux's driver";
    MakeFat16(6, 4);
    Fill();
    partition_info_tag* pi = Open();
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(pi->fsKind, FS_FAT);
    win32::OutputDebugStringCapture(true);
    ASSERT_EQ(Convert(pi), KX_OK) << win32::OutputDebugStringCapture(true);
    EXPECT_EQ(EntryType(), 0x07);
    EXPECT_EQ(pi->fsKind, FS_HPFS);
    EXPECT_EQ(Super(SB_SECTS), (partSectors - 1) & ~3u);
    // The KX sector is gone again.
    EXPECT_EQ(Sector(partSectors - 1), Bytes(512, 0));
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
    EXPECT_EQ(HpfsStats.identifiedSects, HpfsStats.totalSects);
    ExpectSameTree(pi, expected);

    HPFS_ENTRY_INFO info;
    std::vector<HPFS_EA> eas = Eas(pi, "with ea.txt", &info);
    ASSERT_EQ(eas.size(), 3u);
    EXPECT_EQ(eas[0].name, ".TYPE");
    EXPECT_EQ(eas[2].name, ".LONGNAME");
    EXPECT_EQ(info.flags & DEF_NEED_EA, DEF_NEED_EA);
    EXPECT_GT(info.eaSize, 0u);
    eas = Eas(pi, "EAFILE2.TXT", &info);
    ASSERT_EQ(eas.size(), 4u);
    EXPECT_EQ(eas[0].name, "BIG.VALUE");
    EXPECT_EQ(eas[0].value, Bytes(400, 0x5A));
    EXPECT_EQ(eas[0].flags & EAF_OUTSIDE, EAF_OUTSIDE);

    Close();
    testsupport::UmlResult r = testsupport::run_uml(
        {{img, false}},
        "M=$WORK/mnt; mkdir -p $M\n"
        "mount -t hpfs -o ro,check=strict /dev/ubda1 $M && diff -r " + expected.string() + " $M && echo SAME\n"
        "ls -la $M/FRAG | head -3\numount $M\n",
        tmp.path() / "uml");
    EXPECT_TRUE(r.finished) << r.problem;
    EXPECT_NE(r.output.find("SAME"), std::string::npos) << r.output;
    EXPECT_EQ(testsupport::uml_driver_errors(r), "") << r.output;
}

// A shrink below what the files need fails after the root and other
// structures moved (the directory band finds its place in the FAT's old
// system area in the second round) when the files find no room: the volume
// stays whole, its sums right and every file under the moved root in reach.
TEST_F(HpfsConvert, AShrinkThatFailsAfterSystemStructuresMovedLeavesAWholeVolume) {
    MakeFat16(6, 4);
    Fill();
    partition_info_tag* pi = Open();
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(Convert(pi), KX_OK);
    const std::uint32_t to = (Super(SB_DIRBAND_FIRST) / 2) & ~3u;
    Lock(pi);
    std::uint32_t changed = 0;
    EXPECT_EQ(kxResizeHpfs(pi, to, 0, &changed), HPFS_ERR_NO_ROOM);
    Unlock();
    EXPECT_EQ(Super(SB_SECTS), (partSectors - 1) & ~3u);
    win32::OutputDebugStringCapture(true);
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK) << win32::OutputDebugStringCapture(true);
    ExpectSameTree(pi, expected);
}

struct SecondRoundCase {
    const char* name;
    std::uint32_t dataEnd;  // the files fill the volume up to here
    std::uint32_t into;     // the new end this far into the band, or
    std::uint32_t to;       // this new end
    KXRESULT result;
};

void PrintTo(const SecondRoundCase& c, std::ostream* os) { *os << c.name; }

class HpfsSecondRound : public HpfsConvert, public ::testing::WithParamInterface<SecondRoundCase> {};

// The only free stretch below the new end is the FAT's old system area, and
// the hot-fix sectors lie spread over it, one in every eight: the first round
// finds no place there for the directory band; its second mode moves them up
// out of the way, and the second round puts the band there when the stretch
// is long enough. A shrink that succeeds keeps every file under our check and
// Linux's strict mount; one that fails leaves the volume as it was.
TEST_P(HpfsSecondRound, PlacesTheBandWhereTheHotFixesWere) {
    const SecondRoundCase& c = GetParam();
    ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS checks need Linux's driver";
    const fs::path src = tmp.path() / "src";
    partition_info_tag* pi = SecondRoundVolume(c.dataEnd, src);
    ASSERT_NE(pi, nullptr);
    const std::uint32_t old = Super(SB_SECTS);

    // The band must move whole.
    const std::uint32_t band = Super(SB_DIRBAND_FIRST), to = c.to ? c.to : (band + c.into) & ~3u;
    ASSERT_GE(to, 40000u);
    ASSERT_GT(band + HpfsDirBandSize(to), to);
    ASSERT_LT(band, to);
    // Before: no free run below the new end holds the band.
    const std::vector<std::uint32_t> bitmaps = BandBitmaps();
    std::uint32_t run = 0, longest = 0;
    Bytes bits;
    for (std::uint32_t s = 0; s < to; ++s) {
        if (s % HPFS_BAND_SECTORS == 0) bits = Sector(bitmaps[s / HPFS_BAND_SECTORS], 4);
        const std::uint32_t i = s % HPFS_BAND_SECTORS;
        run = (bits[i / 8] >> (i % 8) & 1) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    ASSERT_LT(longest, HpfsDirBandSize(to));

    ASSERT_EQ(Resize(pi, to), c.result) << win32::OutputDebugStringCapture(true);
    const std::uint32_t now = c.result == KX_OK ? to : old;
    EXPECT_EQ(Super(SB_SECTS), now);
    EXPECT_EQ(EntrySectors(), c.result == KX_OK ? to : partSectors);
    EXPECT_LT(Super(SB_DIRBAND_LAST), now);
    EXPECT_EQ(Spare(SP_HOTFIX_COUNT), 100u);
    ExpectWhole(pi, src);
}

// The stretch holds 387 sectors: a band of 380 (a new end below 40960) fits,
// one of 400 does not.
INSTANTIATE_TEST_SUITE_P(Cases, HpfsSecondRound,
                         ::testing::Values(SecondRoundCase{"BandOf380", 40000, 370, 0, KX_OK},
                                           SecondRoundCase{"BandOf400", 40700, 0, 40960, HPFS_ERR_SHRINK}),
                         [](const auto& p) { return std::string(p.param.name); });

// A bad sector under a file, hot-fixed: the replacement sector holds the
// file's data and the bad one garbage. The shrink of the second round moves
// the hot-fix sectors out of the band's way; the replacement's data goes
// along, and Linux, which reads the file through the hot-fix map, finds it
// whole.
TEST_F(HpfsConvert, AHotFixedSectorOfAFileKeepsItsDataWhenTheHotFixesMove) {
    ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS checks need Linux's driver";
    const fs::path src = tmp.path() / "src";
    partition_info_tag* pi = SecondRoundVolume(40000, src);
    ASSERT_NE(pi, nullptr);
    std::vector<std::pair<u32, u32>> runs = Runs(pi, "small3.txt");
    ASSERT_FALSE(runs.empty());
    const std::uint32_t bad = runs[0].first + 1, count = Spare(SP_HOTFIX_COUNT);
    const Bytes data = Sector(bad);
    Close();
    const std::uint32_t spare = HotFix({bad}).at(0);
    pi = Reopen();
    ASSERT_NE(pi, nullptr);

    const std::uint32_t to = (Super(SB_DIRBAND_FIRST) + 370) & ~3u;
    ASSERT_EQ(Resize(pi, to), KX_OK) << win32::OutputDebugStringCapture(true);
    EXPECT_EQ(Super(SB_SECTS), to);
    const Bytes after = Sector(Spare(SP_HOTFIX_MAP), 4);
    EXPECT_EQ(Spare(SP_HOTFIX_USED), 1u);
    EXPECT_EQ(kxGetLe32(after.data()), bad);
    const std::uint32_t moved = kxGetLe32(after.data() + 4 * count);
    EXPECT_NE(moved, spare) << "the hot-fix sectors stayed";
    EXPECT_LT(moved, to);
    EXPECT_EQ(Sector(moved), data);
    runs = Runs(pi, "small3.txt");
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0].first + 1, bad) << "the file moved: the hot fix is not in its way";
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK) << win32::OutputDebugStringCapture(true);
    ExpectSameTree(pi, src);
    Close();
    ExpectLinuxFinds(src);
}

// What a bad sector held lies in its replacement: our reader and our check
// go through the hot-fix map as Linux does, for a file's data, an FNODE
// and the root's DIRBLK alike.
enum class HotFixed { Data, Fnode, RootDirblk };
struct HotFixedCase {
    const char* name;
    HotFixed what;
};
void PrintTo(const HotFixedCase& c, std::ostream* os) { *os << c.name; }

class HpfsHotFixedRead : public HpfsConvert, public ::testing::WithParamInterface<HotFixedCase> {
protected:
    std::uint32_t SectorToFix(partition_info_tag* pi) {
        switch (GetParam().what) {
        case HotFixed::Data:
            return Runs(pi, "small3.txt").at(0).first + 1;
        case HotFixed::Fnode: {
            std::vector<HPFS_ENTRY_INFO> tree;
            EXPECT_EQ(HpfsListTree(pi, &tree), KX_OK);
            for (const auto& e : tree)
                if (e.path == "small4.txt") return e.fnode;
            return 0;
        }
        case HotFixed::RootDirblk:
            EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
            return HpfsStats.rootDirblk;
        }
        return 0;
    }
};

TEST_P(HpfsHotFixedRead, EveryReaderFindsTheDataInTheReplacement) {
    ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS checks need Linux's driver";
    const fs::path src = tmp.path() / "src";
    partition_info_tag* pi = SecondRoundVolume(40000, src);
    ASSERT_NE(pi, nullptr);
    const std::uint32_t bad = SectorToFix(pi);
    ASSERT_GE(bad, HPFS_SYSTEM_SECTORS);
    Close();
    HotFix({bad});
    pi = Reopen();
    ASSERT_NE(pi, nullptr);
    ExpectWhole(pi, src);
}

INSTANTIATE_TEST_SUITE_P(Sectors, HpfsHotFixedRead,
                         ::testing::Values(HotFixedCase{"Data", HotFixed::Data}, HotFixedCase{"Fnode", HotFixed::Fnode},
                                           HotFixedCase{"RootDirblk", HotFixed::RootDirblk}),
                         [](const auto& p) { return std::string(p.param.name); });

// Two hot-fixed sectors: one under the data a shrink cuts off, garbage
// there and the file's data in its replacement; one under a file that
// stays. The moved data comes to its new place from the replacement; the
// first slot is free again (the bad sector leaves the volume) and the slot
// still in use comes first, as the map keeps them.
TEST_F(HpfsConvert, AShrinkMovesAHotFixedSectorsDataFromItsReplacement) {
    ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS checks need Linux's driver";
    const fs::path src = tmp.path() / "src";
    const std::uint32_t bad = MiddleOfHighestRun(TailVolume(src));
    ASSERT_GT(bad, 40000u);
    const std::vector<std::uint32_t> fixes = HotFixWithKept(bad);
    partition_info_tag* pi = Reopen();
    ASSERT_NE(pi, nullptr);

    const std::uint32_t to = bad & ~3u;
    ASSERT_EQ(Resize(pi, to), KX_OK) << win32::OutputDebugStringCapture(true);
    EXPECT_EQ(Super(SB_SECTS), to);
    ExpectOnlyKeptHotFix(fixes);
    EXPECT_EQ(Super(SB_BAD_COUNT), 0u) << "a bad sector cut off is no longer the volume's";
    ExpectWhole(pi, src);
}

// Below 40000 sectors the hot-fix map is smaller, and a new map starts
// without replaced sectors. With the only slot in use for a sector the
// shrink cuts off, that slot is freed first: nothing is lost, and the map
// may change.
TEST_F(HpfsConvert, AShrinkThatCutsOffEveryHotFixedSectorMayResizeTheMap) {
    ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS checks need Linux's driver";
    const fs::path src = tmp.path() / "src";
    const std::uint32_t bad = MiddleOfHighestRun(TailVolume(src));
    const std::uint32_t to = 39000;
    ASSERT_GT(bad, to);
    HotFix({bad});
    partition_info_tag* pi = Reopen();
    ASSERT_NE(pi, nullptr);

    ASSERT_EQ(Resize(pi, to), KX_OK) << win32::OutputDebugStringCapture(true);
    EXPECT_EQ(Super(SB_SECTS), to);
    EXPECT_EQ(Spare(SP_HOTFIX_COUNT), to / 400);
    EXPECT_EQ(Spare(SP_HOTFIX_USED), 0u);
    ExpectWhole(pi, src);
}

// A first shrink brings tail.bin's FNODE low, with one run left just below
// the new end. Its FNODE is then hot-fixed; a second shrink moves that run
// and rewrites the FNODE's runs in place: into the replacement, where a
// driver reads the FNODE, not onto the bad sector.
TEST_F(HpfsConvert, AShrinkRewritesAHotFixedFnodeInItsReplacement) {
    ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS checks need Linux's driver";
    const fs::path src = tmp.path() / "src";
    const std::uint32_t high = MiddleOfHighestRun(TailVolume(src));
    ASSERT_GT(high, 40000u);
    partition_info_tag* pi = Reopen();
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(Resize(pi, high & ~3u), KX_OK) << win32::OutputDebugStringCapture(true);
    std::vector<HPFS_ENTRY_INFO> tree;
    ASSERT_EQ(HpfsListTree(pi, &tree), KX_OK);
    std::uint32_t fnode = 0, last = 0;
    for (const auto& e : tree)
        if (e.path == "tail.bin") fnode = e.fnode;
    for (const auto& [first, count] : Runs(pi, "tail.bin")) last = std::max(last, first);
    const std::uint32_t to = last & ~3u;
    ASSERT_GT(to, 40000u);
    ASSERT_LT(fnode, to - 4) << "the FNODE would move";
    Close();
    HotFix({fnode});
    pi = Reopen();
    ASSERT_NE(pi, nullptr);

    ASSERT_EQ(Resize(pi, to), KX_OK) << win32::OutputDebugStringCapture(true);
    EXPECT_EQ(Super(SB_SECTS), to);
    EXPECT_EQ(Spare(SP_HOTFIX_USED), 1u);
    EXPECT_EQ(kxGetLe32(Sector(Spare(SP_HOTFIX_MAP), 4).data()), fnode);
    EXPECT_EQ(Sector(fnode), Bytes(512, 0xE5)) << "the bad sector was written";
    ExpectWhole(pi, src);
}

// The new last band is odd: its bitmap goes into the 4 sectors below the
// new end, and one of them is hot-fixed under tail.bin. The data moves off
// it; the engine writes sectors directly, so the bad sector must join the
// bad-sector list (and stay unused) rather than keep a slot that only a
// driver honours.
TEST_F(HpfsConvert, AHotFixedSectorTheLastBitmapsSpotCoversJoinsTheBadSectorList) {
    ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS checks need Linux's driver";
    const fs::path src = tmp.path() / "src";
    std::uint32_t bad = 0;
    for (const auto& [first, count] : TailVolume(src))
        for (std::uint32_t k = first; k < first + count && !bad; ++k)
            if (k % 4 == 1 && (k / HPFS_BAND_SECTORS) % 2 == 1 && k + 8 < first + count) bad = k;
    ASSERT_GT(bad, 40000u) << "no sector of tail.bin in an odd band";
    const std::vector<std::uint32_t> fixes = HotFixWithKept(bad);
    partition_info_tag* pi = Reopen();
    ASSERT_NE(pi, nullptr);

    const std::uint32_t to = (bad & ~3u) + 4;
    ASSERT_EQ(Resize(pi, to), KX_OK) << win32::OutputDebugStringCapture(true);
    EXPECT_EQ(Super(SB_SECTS), to);
    ExpectOnlyKeptHotFix(fixes);
    ASSERT_EQ(Super(SB_BAD_COUNT), 1u);
    EXPECT_EQ(kxGetLe32(Sector(Super(SB_BAD_LIST), 4).data() + 4), bad);
    const std::vector<std::uint32_t> bitmaps = BandBitmaps();
    ASSERT_FALSE(bitmaps.empty());
    EXPECT_TRUE(bad < bitmaps.back() || bad >= bitmaps.back() + 4) << "the last bitmap lies on the bad sector";
    ExpectWhole(pi, src);
    EXPECT_EQ(HpfsStats.badSects, 1u) << "as our check counted";
}

TEST_F(HpfsConvert, AVolumeTooFullForTheNewStructuresFailsBeforeAnythingIsWritten) {
    MakeFat16(2, 1);
    testsupport::write_file(tmp.path() / "fill.bin", Pattern(partSectors * 512 - 600 * 1024, 5));
    Mtools({"mcopy", (tmp.path() / "fill.bin").string(), "::/fill.bin"});
    Bytes before = Sector(0, 64);
    partition_info_tag* pi = Open();
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(Convert(pi), HPFS_ERR_NO_ROOM);
    EXPECT_EQ(EntryType(), 0x06);
    EXPECT_EQ(Sector(0, 64), before);
    testsupport::RunResult fsck = testsupport::run({testsupport::sbin("fsck.fat"), "-n", Extract("fat.img").string()});
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// The conversion reads the FAT into a record of FAT12/16 geometry only: a
// FAT32 volume is refused as such before a sector of it changes.
TEST_F(HpfsConvert, AFat32VolumeIsRefusedAndLeftAsItWas) {
    MakeDisk(6 * 16065 - 63, 255, 63, 0x0B);
    Run({testsupport::sbin("mkfs.fat"), "--offset", std::to_string(PART_START), "-h", std::to_string(PART_START),
         "-g", "255/63", "-F", "32", "-s", "1", "-n", "FAT32VOL", img.string(), std::to_string(partSectors / 2)});
    testsupport::write_file(tmp.path() / "a.txt", Pattern(5000, 3));
    Mtools({"mcopy", (tmp.path() / "a.txt").string(), "::/a.txt"});
    const Bytes mbr = testsupport::read_bytes(img, 0, 512), before = Sector(0, partSectors);
    partition_info_tag* pi = Open();
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(pi->fsKind, FS_FAT32);
    EXPECT_EQ(Convert(pi), FAT_ERR_GEOMETRY);
    Close();
    EXPECT_EQ(testsupport::read_bytes(img, 0, 512), mbr);
    EXPECT_TRUE(Sector(0, partSectors) == before);
}

// Files inside a compressed volume's file lie by sector offsets of their
// own: the conversion leaves such a volume alone.
TEST_F(HpfsConvert, AVolumeHoldingACompressedVolumeFileIsRefused) {
    MakeFat16(2, 4);
    testsupport::write_file(tmp.path() / "stacvol.dsk", Pattern(40000, 8));
    Mtools({"mcopy", (tmp.path() / "stacvol.dsk").string(), "::/STACVOL.DSK"});
    const Bytes before = Sector(0, partSectors);
    partition_info_tag* pi = Open();
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(Convert(pi), HPFS_ERR_COMPRESSED);
    Close();
    EXPECT_EQ(EntryType(), 0x06);
    EXPECT_TRUE(Sector(0, partSectors) == before);
}

// The switch to HPFS begins with the KX sector: when that write fails,
// the volume is still the FAT volume it was, files and all.
TEST_F(HpfsConvert, AFailedWriteBeforeTheSwitchLeavesTheFatVolume) {
    MakeFat16(2, 4);
    const fs::path src = tmp.path() / "src";
    fs::create_directories(src / "SUB");
    for (int i = 0; i < 20; ++i) testsupport::write_file(src / ("F" + std::to_string(i) + ".TXT"), Pattern(3000 + i, i));
    testsupport::write_file(src / "SUB" / "Long name inside.bin", Pattern(70000, 99));
    McopyTree(src, "::/");
    partition_info_tag* pi = Open("disk1.write." + std::to_string(PART_START + partSectors - 1) + " = 29");
    ASSERT_NE(pi, nullptr);
    EXPECT_NE(Convert(pi), KX_OK);
    Close();
    EXPECT_EQ(EntryType(), 0x06);
    testsupport::RunResult fsck = testsupport::run({testsupport::sbin("fsck.fat"), "-n", Extract("fat.img").string()});
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    const fs::path back = tmp.path() / "back";
    fs::create_directories(back);
    Mtools({"mcopy", "-s", "-n", "-Q", "::/", back.string() + "/"});
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(testsupport::read_file(back / fs::relative(e.path(), src)), testsupport::read_file(e.path()))
            << e.path();
    }
}

TEST(HpfsNames, ShortNamesAreThoseOfEightAndThree) {
    struct Case {
        const char* name;
        u8 flag;
    } cases[] = {{"README.TXT", 0}, {"A", 0}, {"ABCDEFGH.ABC", 0}, {"ABCDEFGHI", DEA_NOT_83},
                 {"A.ABCD", DEA_NOT_83}, {"a.txt", DEA_NOT_83}, {"A.B.C", DEA_NOT_83}, {".PROFILE", DEA_NOT_83},
                 {"MY FILE", DEA_NOT_83}, {"DATA_1!", 0}};
    for (const Case& c : cases) EXPECT_EQ(CheckNewname(c.name), c.flag) << c.name;
}

}  // namespace
}  // namespace hpfstest

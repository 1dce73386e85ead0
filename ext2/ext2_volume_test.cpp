// The ext2 volume over a partition: which file systems it opens, what it
// reports about them, its label and its files.
#include <gtest/gtest.h>

#include <cstring>

#include "core/legalops.h"
#include "ext2/ext2_volume.h"
#include "ext2_test_disk.h"

namespace {

using ext2test::Ext2Disk;
using ext2test::kRev0;
using ext2test::kRev1;

// Odd or even, the size is used below in sectors, and two sectors make one block, so SECTORS / 2
// is the number of whole blocks and a leftover sector belongs to none of them.
constexpr std::uint32_t SECTORS = ext2test::Cylinders(4);  // four groups of 1 KiB blocks

// One run of OpenOrRefuse: the options go to MakeExt2, result is what Init must return for that
// file system, and name becomes the last part of the test's name.
struct FeatureCase {
    const char* name;
    std::vector<std::string> options;
    KXRESULT result;
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it a failing case
// would be shown as raw bytes.
void PrintTo(const FeatureCase& c, std::ostream* os) { *os << c.name; }

class Features : public Ext2Disk, public ::testing::WithParamInterface<FeatureCase> {};

TEST_P(Features, OpenOrRefuse) {
    MakeExt2(SECTORS, GetParam().options);
    // A fatal assertion inside a helper returns only from the helper, so the test has to ask and
    // stop by itself.
    if (HasFatalFailure()) return;
    // Taken before OpenExt2, so that a write made while opening the partition would show as well
    // as one made by Init or UnInit.
    const std::string before = ImageSum();
    partition_info_tag* pi = OpenExt2();
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(pi->fsKind, FS_EXT2);
    EXT2_VOLUME vol(pi);
    EXPECT_EQ(vol.Init(), static_cast<int>(GetParam().result));
    // UnInit must also succeed after an Init that refused the volume.
    EXPECT_EQ(vol.UnInit(), KX_OK);
    // KX_OK counts as zero here, so the comparison is made for refused volumes only; an accepted
    // one may be written to when it is opened and closed.
    if (GetParam().result) {
        EXPECT_EQ(ImageSum(), before) << "a refused volume stays as it was";
    }
}

// In the cases with "none" the default features are cleared first, so a refusal comes from the
// features named after it. GoogleTest needs each name to be unique and made of letters, digits or
// underscores, as the last argument uses it unchanged.
INSTANTIATE_TEST_SUITE_P(
    Ext2, Features,
    ::testing::Values(FeatureCase{"Revision0", kRev0, KX_OK}, FeatureCase{"Revision1OfTheTime", kRev1, KX_OK},
                      FeatureCase{"LargeFiles", {"-O", "none,large_file", "-I", "128"}, KX_OK},
                      FeatureCase{"TodaysDefaults", {}, EXT2_ERR_VERSION},
                      FeatureCase{"DirectoryIndex", {"-O", "none,dir_index", "-I", "128"}, EXT2_ERR_VERSION},
                      FeatureCase{"ResizeInode", {"-O", "none,sparse_super,resize_inode", "-I", "128"}, EXT2_ERR_VERSION},
                      FeatureCase{"ExtendedAttributes", {"-O", "none,ext_attr", "-I", "128"}, EXT2_ERR_VERSION},
                      FeatureCase{"MetaBlockGroups", {"-O", "none,meta_bg", "-I", "128"}, EXT2_ERR_VERSION}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Ext2Disk, FiguresAgreeWithDumpe2fs) {
    MakeExt2(SECTORS, kRev0);
    Fill(3, 4);
    if (HasFatalFailure()) return;
    auto d = Dumpe2fs();
    // stoll throws on text that does not begin with a number, so such a field fails the test
    // instead of counting as zero.
    auto number = [&](const char* f) { return std::stoll(d[f]); };
    partition_info_tag* pi = OpenExt2();
    ASSERT_NE(pi, nullptr);

    ext2_chkdsk_tag info{};
    ASSERT_EQ(GetExt2Info(pi, &info), KX_OK);
    const long long blocks = number("Block count"), free = number("Free blocks");
    EXPECT_EQ(info.revision, 0);
    EXPECT_EQ(info.sectorsPerBlock, 2);
    EXPECT_EQ(info.bytesPerSector, 512);
    EXPECT_EQ(info.usedSectors, (blocks - free) * 2);
    // Free is the whole partition less the used blocks, so an odd sector after the last whole
    // block counts as free here. The estimate further down counts whole free blocks only and can
    // be one sector smaller.
    EXPECT_EQ(info.freeSectors, SECTORS - (blocks - free) * 2);
    EXPECT_EQ(info.totalSectors, SECTORS);
    EXPECT_EQ(info.head.firstSector, 63u);
    // The last sector is inclusive: a partition of 100 sectors from 63 would end at 162.
    EXPECT_EQ(info.head.lastSector, 63u + SECTORS - 1);

    u32 freeSectors = 0;
    ASSERT_EQ(ext2EstimateFilesAndFreeSects(pi, &freeSectors), KX_OK);
    EXPECT_EQ(freeSectors, free * 2);
    // Inodes in use include the reserved ones, so the estimate is above zero even without user
    // files.
    EXPECT_EQ(pi->fileEstimate, number("Inode count") - number("Free inodes"));
    // The measure of the legal operations takes the same figure.
    EXPECT_EQ(kxQueryPartFreeSects(pi), KX_OK);
    EXPECT_EQ(pi->freeSectors, free * 2);
}

TEST_F(Ext2Disk, LabelOfSixteenBytes) {
    MakeExt2(SECTORS, kRev1);
    partition_info_tag* pi = OpenExt2();
    ASSERT_NE(pi, nullptr);
    // Nineteen characters go in and sixteen are kept, so Q, R and S are dropped.
    ASSERT_EQ(ext2SetVolLabel(pi, "ABCDEFGHIJKLMNOPQRS"), KX_OK);
    char label[17];
    // With no zero byte left in the buffer, the comparison passes only if ext2GetVolLabel ends the
    // string itself, in the seventeenth byte for a full label.
    std::memset(label, 'x', sizeof label);
    ASSERT_EQ(ext2GetVolLabel(pi, label), KX_OK);
    EXPECT_STREQ(label, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(Dumpe2fs()["Filesystem volume name"], "ABCDEFGHIJKLMNOP");
    // blkid probes the image directly at a byte offset: 63 sectors of 512 bytes are 32256.
    auto id = testsupport::run({testsupport::sbin("blkid"), "-p", "-O", "32256", img.string()});
    EXPECT_NE(id.out.find("LABEL=\"ABCDEFGHIJKLMNOP\""), std::string::npos) << id.out;
    ASSERT_EQ(ext2SetVolLabel(pi, nullptr), KX_OK);
    EXPECT_EQ(Dumpe2fs()["Filesystem volume name"], "<none>");
    auto check = E2fsck();
    EXPECT_EQ(check.status, 0) << check.out;
}

// The label command of the engine reaches the volume through the core.
TEST_F(Ext2Disk, LabelThroughTheEngine) {
    MakeExt2(SECTORS, kRev0);
    partition_info_tag* pi = OpenExt2();
    ASSERT_NE(pi, nullptr);
    char name[] = "home";
    ASSERT_EQ(enLabel(pi, name), KX_OK);
    // The label must reach both the record in memory and the superblock on disk.
    EXPECT_STREQ(pi->label, "home");
    EXPECT_EQ(Dumpe2fs()["Filesystem volume name"], "home");
}

TEST_F(Ext2Disk, FilesByPathReadWrittenAndCut) {
    MakeExt2(SECTORS, kRev0);
    const std::string fstab = "/dev/hda1 / ext2 defaults 1 1\n/dev/hda2 none swap sw 0 0\n";
    auto host = tmp.path() / "fstab";
    testsupport::write_file(host, {fstab.begin(), fstab.end()});
    // The file is written while debugfs stands in /etc; the link is made from the root and its
    // absolute target is resolved inside the volume.
    auto r = Debugfs("mkdir etc\ncd etc\nwrite " + host.string() + " fstab\ncd /\nsymlink fs /etc/fstab\n");
    ASSERT_EQ(r.status, 0) << r.out;
    partition_info_tag* pi = OpenExt2();
    ASSERT_NE(pi, nullptr);
    {
        EXT2_VOLUME vol(pi);
        EXT2_FILE_TAG* f = nullptr;
        EXPECT_EQ(vol.OpenFile("/etc/fstab", &f), EXT2_ERR_VOLUME_NOT_OPEN);
        ASSERT_EQ(vol.Init(), KX_OK);
        EXPECT_EQ(vol.OpenFile("/etc/nothing", &f), 504u);
        ASSERT_EQ(vol.OpenFile("/fs", &f), KX_OK) << "a symbolic link is followed";
        // The linked file has 57 bytes, while the link's own target text has 10, so the size also
        // tells which of the two was opened.
        ASSERT_EQ(vol.GetFileSize(f), fstab.size());
        std::string got(fstab.size(), '\0');
        ASSERT_EQ(vol.Read(f, got.data(), static_cast<u32>(got.size())), KX_OK);
        EXPECT_EQ(got, fstab);
        const std::string shorter = "/dev/hdb1 / ext2 defaults 1 1\n";
        // Reading left the position at byte 57; without going back, the write would append.
        ASSERT_EQ(vol.Seek(f, 0), KX_OK);
        ASSERT_EQ(vol.Write(f, shorter.data(), static_cast<u32>(shorter.size())), KX_OK);
        // The write covers the first 30 bytes, exactly the old first line, and leaves the 27 bytes
        // of the swap line behind; only this call cuts them off.
        ASSERT_EQ(vol.SetFileSize(f, static_cast<u32>(shorter.size())), KX_OK);
        ASSERT_EQ(vol.CloseFile(f), KX_OK);
        ASSERT_EQ(vol.UnInit(), KX_OK);
    }
    auto cat = Debugfs("cat /etc/fstab\n", false);
    EXPECT_NE(cat.out.find("/dev/hdb1 / ext2 defaults 1 1\n"), std::string::npos) << cat.out;
    EXPECT_EQ(cat.out.find("swap"), std::string::npos) << "the old tail is gone: " << cat.out;
    auto check = E2fsck();
    EXPECT_EQ(check.status, 0) << check.out;
}

// Bad sectors become listed bad blocks counted from where the volume lies;
// a sector in the partition's last sector, past the last whole block, is
// outside the file system and stays out of the list.
TEST_F(Ext2Disk, BadSectorsOfAMoveAreCountedOnce) {
    MakeExt2(SECTORS, kRev0);
    partition_info_tag* pi = OpenExt2();
    ASSERT_NE(pi, nullptr);
    {
        EXT2_VOLUME vol(pi);
        ASSERT_EQ(vol.Init(), KX_OK);
        BAD_SECT_LIST list;  // disk sectors, as a move's read test lists them
        // Sector 20001 is the second half of block 10000. If the partition's start were not taken
        // off again, 63 + 20001 = 20064 would give block 10032.
        ASSERT_EQ(list.AddSectToList(pi->startSector + 20001), 0);
        ASSERT_EQ(list.AddSectToList(pi->startSector + SECTORS - 1), 0);
        ASSERT_EQ(vol.EndMove(&list), KX_OK);
        ASSERT_EQ(vol.UnInit(), KX_OK);
    }
    auto bad = testsupport::run({testsupport::sbin("dumpe2fs"), "-b", Dev()});
    // The line breaks on both sides make the whole number match, not digits within a longer one.
    EXPECT_NE(bad.out.find("\n10000\n"), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find(std::to_string((SECTORS - 1) / 2)), std::string::npos) << bad.out;
    auto check = E2fsck();
    EXPECT_EQ(check.status, 0) << check.out;

    // An empty list takes them all off again.
    EXT2_VOLUME vol(pi);
    ASSERT_EQ(vol.Init(), KX_OK);
    ASSERT_EQ(vol.ClearBadSectors(), KX_OK);
    ASSERT_EQ(vol.UnInit(), KX_OK);
    bad = testsupport::run({testsupport::sbin("dumpe2fs"), "-b", Dev()});
    EXPECT_EQ(bad.out.find("10000"), std::string::npos) << bad.out;
    check = E2fsck();
    EXPECT_EQ(check.status, 0) << check.out;
}

// The used map of a move: every block the bitmap marks, the boot block,
// and no listed bad block.
TEST_F(Ext2Disk, UsedMapOfAMove) {
    MakeExt2(SECTORS, kRev0);
    Fill(2, 3);
    const u32 used = static_cast<u32>(Block("/d1/f1"));
    partition_info_tag* pi = OpenExt2();
    ASSERT_NE(pi, nullptr);
    EXT2_VOLUME vol(pi);
    ASSERT_EQ(vol.Init(), KX_OK);
    BAD_SECT_LIST list;
    // Sector 20000 is the first half of block 10000, the block tested below.
    ASSERT_EQ(list.AddSectToList(pi->startSector + 20000), 0);
    ASSERT_EQ(vol.AddBadSectors(&list), KX_OK);
    STATE_MAP* map = nullptr;
    u32 perUnit = 0, units = 0, last = 0;
    ASSERT_EQ(vol.GenerateBitmap(&map, &perUnit, &units, 0, &last), KX_OK);
    EXPECT_EQ(perUnit, 2u);
    EXPECT_EQ(units, SECTORS / 2);
    // With 1 KiB blocks the file system's bitmap begins at block 1, so block 0 has to be set in
    // the map separately.
    EXPECT_TRUE(map->IsSet(0)) << "the boot block moves too";
    EXPECT_TRUE(map->IsSet(used));
    EXPECT_FALSE(map->IsSet(9001)) << "a free block";
    EXPECT_FALSE(map->IsSet(10000)) << "a bad block is not copied";
    EXPECT_EQ(last, map->GetPrevSet(units));
    const u32 set = map->GetSetCount(0, units - 1, units);
    // Closed before dumpe2fs reads the disk, so that the free count there includes the change made
    // for the bad block.
    ASSERT_EQ(vol.UnInit(), KX_OK);
    // The bitmap from block 1 on less the bad block, and block 0.
    const long long free = std::stoll(Dumpe2fs()["Free blocks"]);
    // With 32000 units and 30000 free blocks, 31999 - 30000 = 1999 are marked; less the bad block
    // and plus block 0 that is 1999 again.
    EXPECT_EQ(set, u32(units - 1 - free - 1 + 1));
}

}  // namespace

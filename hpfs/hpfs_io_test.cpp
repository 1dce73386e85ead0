// The engine's sector stores on a real partition: the small write-back
// cache, the DIRBLK cache, and HPFS_VOLUME's bad-sector list.
#include "core/badsect.h"
#include "hpfs/hpfs_dircache.h"
#include "hpfs/hpfs_disk.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_smallcache.h"
#include "hpfs/hpfs_volume.h"
#include "hpfs_fixture.h"
#include "hpfs_tree_fixture.h"

namespace hpfstest {
namespace {

class HpfsIo : public HpfsDisk {
protected:
    u32 h = KX_MAX_HANDLES;
    partition_info_tag* pi = nullptr;
    void Plain(std::uint32_t sectors) {
        MakeDisk(sectors, 1, 1);
        pi = Open();
        ASSERT_NE(pi, nullptr);
        ASSERT_EQ(kxLogOpen(pi, &h), KX_OK);
    }
    void TearDown() override {
        SmallCacheDrop();
        HpfsDirblkCacheInit(0, 0);
        if (h != KX_MAX_HANDLES) kxLogClose(h);
        HpfsDisk::TearDown();
    }
};

TEST_F(HpfsIo, TheSmallCacheWritesBackAndServesWhatItHolds) {
    Plain(2000);
    ASSERT_EQ(globalSmallCacheInit(h), KX_OK);
    EXPECT_EQ(SmallCacheBuffers(), 56u);
    const Bytes data = Pattern(60 * 512, 3);
    // 60 sectors: served as 10 and then 50; nothing reaches the disk yet
    // but what the 56 buffers could not keep.
    ASSERT_EQ(SmallCacheWrite(100, data.data(), 60), KX_OK);
    Bytes onDisk = Sector(100, 60);
    EXPECT_EQ(Bytes(onDisk.begin() + 10 * 512, onDisk.end()), Bytes(50 * 512, 0));
    // The last 50 come from the buffers: the disk behind them changed, the
    // cache's answer did not.
    Patch(110, 0, Bytes(512, 0xEE));
    Bytes back(50 * 512);
    ASSERT_EQ(SmallCacheRead(110, back.data(), 50), KX_OK);
    EXPECT_EQ(back, Bytes(data.begin() + 10 * 512, data.end()));
    ASSERT_EQ(SmallCacheKill(), KX_OK);
    EXPECT_FALSE(SmallCacheActive());
    EXPECT_EQ(Sector(100, 60), data);
    // A miss is read from the disk once, then kept.
    ASSERT_EQ(globalSmallCacheInit(h), KX_OK);
    Bytes one(512);
    ASSERT_EQ(SmallCacheRead(300, one.data(), 1), KX_OK);
    Patch(300, 0, Bytes(512, 0x11));
    Bytes again(512);
    ASSERT_EQ(SmallCacheRead(300, again.data(), 1), KX_OK);
    EXPECT_EQ(again, one);
}

// A sector between two cached DIRBLKs that the cache does not hold is read
// from the disk, not taken from its neighbour.
TEST_F(HpfsIo, TheDirblkCacheAnswersOnlyForTheBlocksItHolds) {
    Formatted(20000, "CACHE", 1, 1);
    partition_info_tag* p = FindPi(PART_START);
    ASSERT_EQ(kxInitHpfsParms(p), KX_OK);
    ASSERT_EQ(kxLogOpen(p, &h), KX_OK);
    const std::uint32_t first = DirBandFirst();
    // Slots 0 and 2 in use, slot 1 free, each with a block of its own.
    for (std::uint32_t slot : {0u, 1u, 2u}) {
        Bytes d(2048, 0);
        kxPutLe32(d.data(), DIRBLK_SIGNATURE);
        kxPutLe32(d.data() + DB_SELF, first + slot * 4);
        Patch(first + slot * 4, 0, d);
    }
    HpfsVars.dirBitmap[0] &= static_cast<u8>(~0x05);
    ASSERT_EQ(HpfsDirblkCacheInit(h, 1), KX_OK);
    EXPECT_EQ(HpfsDirblkCacheCount(), 2u);
    DIRBLK* d = nullptr;
    ASSERT_EQ(HpfsDirblkRead(h, first + 4, &d), KX_OK);
    EXPECT_EQ(kxGetLe32(d->b + DB_SELF), first + 4);
    HpfsDirblkFree(&d);
    ASSERT_EQ(HpfsDirblkRead(h, first + 8, &d), KX_OK);
    EXPECT_EQ(kxGetLe32(d->b + DB_SELF), first + 8);
    HpfsDirblkFree(&d);
    EXPECT_EQ(d, nullptr);
}

class BadSectors : public HpfsIo {
protected:
    std::vector<std::uint32_t> Listed(HPFS_VOLUME& v) {
        BAD_SECT_LIST list;
        BAD_SECT_LIST* p = &list;
        EXPECT_EQ(v.GetBadSectorList(&p), KX_OK);
        return std::vector<std::uint32_t>(list.GetSects(), list.GetSects() + list.GetCount());
    }
    // `count` sectors from `first` added to the list by a volume of its own.
    void AddBad(partition_info_tag* p, std::uint32_t first, std::uint32_t count) {
        BAD_SECT_LIST add;
        for (std::uint32_t i = 0; i < count; ++i) add.AddSectToList(first + i);
        HPFS_VOLUME v(p);
        ASSERT_EQ(v.Init(), KX_OK);
        ASSERT_EQ(v.AddBadSectors(&add), KX_OK);
    }
};

// 511 fill one block, the 512th opens a second; clearing three blocks frees
// every entry and the blocks but the first, and never sector 0; the
// checksums follow every change of the superblock.
TEST_F(BadSectors, TheListGrowsByBlocksAndClearsWithoutTouchingSectorZero) {
    Formatted(80000, "BAD", 1, 1);
    partition_info_tag* p = FindPi(PART_START);
    AddBad(p, 60000, 1100);
    {
        HPFS_VOLUME v(p);
        ASSERT_EQ(v.Init(), KX_OK);
        EXPECT_EQ(Listed(v).size(), 1100u);
    }
    EXPECT_EQ(Super(SB_BAD_COUNT), 1100u);
    const std::uint32_t second = kxGetLe32(Sector(Super(SB_BAD_LIST)).data());
    ASSERT_NE(second, 0u);
    const std::uint32_t third = kxGetLe32(Sector(second).data());
    ASSERT_NE(third, 0u);
    EXPECT_EQ(kxHpfsCheckDisk(p, nullptr), KX_OK);
    {
        HPFS_VOLUME v(p);
        ASSERT_EQ(v.Init(), KX_OK);
        ASSERT_EQ(v.ClearBadSectors(), KX_OK);
        EXPECT_TRUE(Listed(v).empty());
    }
    EXPECT_EQ(Super(SB_BAD_COUNT), 0u);
    ASSERT_EQ(kxInitHpfsParms(p), KX_OK);
    EXPECT_FALSE(SectorIsFree(0));
    EXPECT_TRUE(SectorIsFree(60000));
    EXPECT_TRUE(SectorIsFree(second));
    EXPECT_TRUE(SectorIsFree(third));
    EXPECT_FALSE(SectorIsFree(Super(SB_BAD_LIST)));
    u32 superSum = 0, spareSum = 0;
    HpfsChecksums(&superSum, &spareSum);
    EXPECT_EQ(Spare(SP_SUPER_CHKSUM), superSum);
    EXPECT_EQ(Spare(SP_SPARE_CHKSUM), spareSum);
    kxFreeHpfsParms();
    EXPECT_EQ(kxHpfsCheckDisk(p, nullptr), KX_OK);
}

// The list's first block is hot-fixed: its entries lie in the replacement,
// where the volume reads them and writes the ones it adds; the bad sector
// keeps its garbage.
TEST_F(BadSectors, AHotFixedListBlockIsReadAndWrittenInItsReplacement) {
    Formatted(80000, "BAD", 1, 1);
    partition_info_tag* p = FindPi(PART_START);
    AddBad(p, 60000, 10);
    const std::uint32_t block = Super(SB_BAD_LIST), map = Spare(SP_HOTFIX_MAP);
    const std::uint32_t spare = kxGetLe32(Sector(map).data() + 4 * Spare(SP_HOTFIX_COUNT));
    Patch(spare, 0, Sector(block));
    Patch(map, 0, U32(block));
    Patch(17, SP_HOTFIX_USED, U32(1));
    const Bytes garbage(512, 0xE5);
    Patch(block, 0, garbage);
    BAD_SECT_LIST more;
    more.AddSectToList(60100);
    {
        HPFS_VOLUME v(p);
        ASSERT_EQ(v.Init(), KX_OK);
        ASSERT_EQ(Listed(v).size(), 10u);
        ASSERT_EQ(v.AddBadSectors(&more), KX_OK);
        const std::vector<std::uint32_t> listed = Listed(v);
        ASSERT_EQ(listed.size(), 11u);
        EXPECT_EQ(listed.back(), 60100u);
    }
    EXPECT_EQ(Sector(block), garbage);
    EXPECT_EQ(kxGetLe32(Sector(spare).data() + 4 + 4 * 10), 60100u);
    EXPECT_EQ(kxHpfsCheckDisk(p, nullptr), KX_OK) << win32::OutputDebugStringCapture(true);
    EXPECT_EQ(HpfsStats.badSects, 11u);
}

TEST_F(BadSectors, AChainThatRunsIntoItselfEndsWithItsCode) {
    Formatted(20000, "BAD", 1, 1);
    partition_info_tag* p = FindPi(PART_START);
    const std::uint32_t block = Super(SB_BAD_LIST);
    Patch(block, 0, U32(block));
    Patch(16, SB_BAD_COUNT, U32(5000));
    HPFS_VOLUME v(p);
    ASSERT_EQ(v.Init(), KX_OK);
    BAD_SECT_LIST list;
    BAD_SECT_LIST* lp = &list;
    EXPECT_EQ(v.GetBadSectorList(&lp), static_cast<int>(HPFS_ERR_BAD_LIST));
    EXPECT_EQ(v.ClearBadSectors(), static_cast<int>(HPFS_ERR_BAD_LIST));
}

TEST_F(BadSectors, SerialLabelAndGeometryGoToTheBootSector) {
    Formatted(20000, "LABEL11CHRS", 1, 1);
    partition_info_tag* p = FindPi(PART_START);
    HPFS_VOLUME v(p);
    ASSERT_EQ(v.Init(), KX_OK);
    char label[16];
    ASSERT_EQ(v.GetVolLabel(label), KX_OK);
    EXPECT_STREQ(label, "LABEL11CHRS");
    ASSERT_EQ(v.AssignSerialNumber(0x12345678), KX_OK);
    EXPECT_EQ(kxGetLe32(Sector(0).data() + HB_SERIAL), 0x12345678u);
    EXPECT_EQ(p->serialNumber, 0x12345678u);
    ASSERT_EQ(v.SetDriveGeometry(64, 32), KX_OK);
    EXPECT_EQ(kxGetLe16(Sector(0).data() + 24), 32u);
    EXPECT_EQ(kxGetLe16(Sector(0).data() + 26), 64u);
}

}  // namespace
}  // namespace hpfstest

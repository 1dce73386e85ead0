// Names on the HPFS side of a conversion: their order and the renames of
// names that meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "hpfs/hpfs_assign.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_read.h"
#include "hpfs/hpfs_resize.h"
#include "hpfs/hpfs_smallcache.h"
#include "hpfs_dirtree.h"
#include "hpfs_fixture.h"

namespace {

TEST(HpfsNames, CollisionsGetNumberedNames) {
    struct Case {
        std::string name, next;
        KXRESULT result;
    } cases[] = {
        {"a.txt", "a!1.txt", KX_OK},       {"a!1.txt", "a!2.txt", KX_OK},   {"a!9.txt", "a!10.txt", KX_OK},
        {"a!99.txt", "", HPFS_ERR_NAME_SUFFIX}, {"noext", "noext!1", KX_OK}, {"x!123", "x!123!1", KX_OK},
        {".profile", ".profile!1", KX_OK}, {"many.dots.tar.gz", "many.dots.tar!1.gz", KX_OK},
        {std::string(255, 'n'), std::string(253, 'n') + "!1", KX_OK},
        {std::string(250, 'n') + ".text", std::string(248, 'n') + "!1.text", KX_OK},
    };
    for (const Case& c : cases) {
        std::string n = c.name;
        EXPECT_EQ(HpfsNextName(&n), c.result) << c.name;
        if (c.result == KX_OK) {
            EXPECT_EQ(n, c.next) << c.name;
            EXPECT_LE(n.size(), HPFS_NAME_MAX);
        }
    }
}

// As the drivers order them: without regard to case (code page 850's
// capitals above 127), a shorter name before a longer one it begins.
TEST(HpfsNames, OrderIgnoresCaseAndPutsPrefixesFirst) {
    auto cmp = [](const std::string& a, const std::string& b) {
        return HpfsCompareNames(reinterpret_cast<const u8*>(a.data()), static_cast<u32>(a.size()),
                                reinterpret_cast<const u8*>(b.data()), static_cast<u32>(b.size()));
    };
    EXPECT_EQ(cmp("readme", "README"), 0);
    EXPECT_LT(cmp("abc", "abcd"), 0);
    EXPECT_GT(cmp("abd", "ABCD"), 0);
    EXPECT_LT(cmp("a_b", "a~"), 0);
    // é (0x82) and É (0x90) are one letter; ü (0x81) sorts after it as Ü (0x9A).
    EXPECT_EQ(cmp("caf\x82", "CAF\x90"), 0);
    EXPECT_LT(cmp("\x82", "\x81"), 0);
    EXPECT_LT(cmp("z", "\x82"), 0);
}

// A root DIRBLK filled with names of one length, then a name that goes just
// before the median when the block must split: the median rises into a new
// top block, the name ends the left half, and the tree reads in order.
class HpfsSplit : public hpfstest::HpfsDisk {
protected:
    static std::string Name(int k) {
        char n[16];
        std::snprintf(n, sizeof n, "entry%03d.text", k);
        return n;
    }
    // The volume locked and loaded, its root the folder names go into.
    void EnterRoot(partition_info_tag* pi) {
        Lock(pi);
        ASSERT_EQ(kxInitHpfsParms(pi), KX_OK);
        ASSERT_EQ(SmallCacheInit(lockHandle, 50), KX_OK);
        HpfsAssignInit(HpfsSectsOnVol());
        ASSERT_EQ(HpfsChDirFnode(Super(SB_ROOT_FNODE)), KX_OK);
    }
    // Where the name went in its leaf before the insertion.
    u32 Insert(const std::string& name) {
        DIRBLK d;
        u32 at = 0;
        bool found = true;
        const auto* n = reinterpret_cast<const u8*>(name.data());
        EXPECT_EQ(HpfsFindFile(n, static_cast<u32>(name.size()), &d, &at, &found), KX_OK) << name;
        EXPECT_FALSE(found) << name;
        u8 entry[DE_MAX_LEN + 4] = {};
        const u32 len = (DE_NAME + static_cast<u32>(name.size()) + 3) & ~3u;
        entry[DE_LEN] = static_cast<u8>(len);
        entry[DE_NAME_LEN] = static_cast<u8>(name.size());
        std::copy(name.begin(), name.end(), entry + DE_NAME);
        EXPECT_EQ(HpfsInsertDirentry(entry, &d, at), KX_OK) << name;
        return at;
    }
    // The same with an empty file's FNODE behind the entry, so the volume
    // checks clean.
    void InsertFile(const std::string& name, u32 parent) {
        u32 fn = 0;
        ASSERT_EQ(HpfsAssignFnode(&fn), KX_OK);
        FNODE f{};
        Put32(f.b, FN_SIG, FNODE_SIGNATURE);
        Put32(f.b, FN_PARENT, parent);
        f.b[FN_NAME_LEN] = static_cast<u8>(name.size());
        std::copy_n(name.begin(), std::min<std::size_t>(name.size(), FN_NAME_CHARS), f.b + FN_NAME);
        Put16(f.b, FN_INSIDE_OFFSET, FN_INSIDE);
        FnodeAlblk(&f).Set(0, FNODE_LEAVES, 0);
        ASSERT_EQ(SmallCacheWrite(fn, f.b, 1), KX_OK);
        // A split of the top block leaves the folder to be entered again.
        if (!gCurDir.known) {
            ASSERT_EQ(HpfsChDirFnode(parent), KX_OK);
        }
        DIRBLK d;
        u32 at = 0;
        bool found = true;
        const auto* n = reinterpret_cast<const u8*>(name.data());
        ASSERT_EQ(HpfsFindFile(n, static_cast<u32>(name.size()), &d, &at, &found), KX_OK) << name;
        u8 entry[DE_MAX_LEN + 4] = {};
        const u32 len = EntryLenFor(static_cast<u32>(name.size()), false);
        entry[DE_LEN] = static_cast<u8>(len);
        entry[DE_NAME_LEN] = static_cast<u8>(name.size());
        Put32(entry, DE_FNODE, fn);
        std::copy(name.begin(), name.end(), entry + DE_NAME);
        ASSERT_EQ(HpfsInsertDirentry(entry, &d, at), KX_OK) << name;
    }
    // The names under the DIRBLK at `sector` in order, as on the disk.
    void Walk(std::uint32_t sector, std::vector<std::string>* names, int depth = 0) {
        ASSERT_LT(depth, 4);
        const hpfstest::Bytes b = Sector(sector, DIRBLK_SECTORS);
        for (std::uint32_t at = DB_ENTRIES; at < kxGetLe32(b.data() + DB_FIRST_FREE);) {
            const std::uint32_t len = kxGetLe16(b.data() + at + DE_LEN);
            ASSERT_GE(len, 32u);
            if (b[at + DE_FLAGS] & DEF_DOWN) Walk(kxGetLe32(b.data() + at + len - 4), names, depth + 1);
            if (b[at + DE_FLAGS] & DEF_END) break;
            if (!(b[at + DE_FLAGS] & DEF_SPECIAL))
                names->emplace_back(reinterpret_cast<const char*>(b.data() + at + DE_NAME), b[at + DE_NAME_LEN]);
            at += len;
        }
    }
};

TEST_F(HpfsSplit, ANameAtTheMedianOfAFullBlockEndsItsLeftHalf) {
    partition_info_tag* pi = Formatted(20000, "SPLIT", 1, 1);
    ASSERT_NE(pi, nullptr);
    const std::uint32_t root = Super(SB_ROOT_FNODE);
    EnterRoot(pi);
    if (HasFatalFailure()) return;
    const std::uint32_t top = gCurDir.dirblk;
    // After the ".." entry (36 bytes) 44 entries of 44 bytes fill the block;
    // the 22nd (offset 980) is the first to reach past its middle, the
    // median of a split.
    std::vector<std::string> names;
    for (int k = 0; k < 88; k += 2) names.push_back(Name(k));
    for (const auto& n : names) Insert(n);
    EXPECT_EQ(Insert(Name(41)), 980u);
    names.push_back(Name(41));
    std::sort(names.begin(), names.end());
    ASSERT_EQ(SmallCacheFlushAll(), KX_OK);
    ASSERT_EQ(HpfsChDirFnode(root), KX_OK);
    ASSERT_NE(gCurDir.dirblk, top) << "a new top block";
    std::vector<std::string> read;
    Walk(gCurDir.dirblk, &read);
    EXPECT_EQ(read, names);
    const hpfstest::Bytes newTop = Sector(gCurDir.dirblk, DIRBLK_SECTORS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(newTop.data() + DB_ENTRIES + DE_NAME), 13), Name(42));
    std::vector<std::string> left;
    Walk(top, &left);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.back(), Name(41));
    HpfsChDirFnode(0);
    EXPECT_EQ(SmallCacheKill(), KX_OK);
}

// Blocks of one folder on both sides of where a shrink cuts the directory
// band short, the band then moved below the new end: a block left outside
// the band and the blocks inside it still point at each other.
TEST_F(HpfsSplit, AShrinkThatShortensAndMovesTheBandKeepsTheFolder) {
    constexpr std::uint32_t from = 100000, to = 30000;
    partition_info_tag* pi = Formatted(from, "SPLIT", 1, 1);
    ASSERT_NE(pi, nullptr);
    ASSERT_GT(Super(SB_DIRBAND_FIRST), to);
    const std::uint32_t root = Super(SB_ROOT_FNODE);
    EnterRoot(pi);
    if (HasFatalFailure()) return;
    // The first split takes slots past what the shorter band keeps, the
    // next ones slots at the band's start.
    const std::uint32_t keep = HpfsDirBandSize(to) / DIRBLK_SECTORS;
    ASSERT_LT(keep + 10, DirBandSlots());
    gAssign.dirblkInit = true;
    gAssign.dirblkOffset = keep + 5;
    gAssign.nextDirblk = DirBandFirst() + gAssign.dirblkOffset * DIRBLK_SECTORS;
    std::vector<std::string> names;
    for (int k = 0; k < 300; ++k) {
        if (k == 60) {
            gAssign.dirblkOffset = 0;
            gAssign.nextDirblk = DirBandFirst();
        }
        names.push_back(Name(k * 7 % 300));
        InsertFile(names.back(), root);
        if (HasFatalFailure()) return;
    }
    ASSERT_EQ(SmallCacheFlushAll(), KX_OK);
    ASSERT_EQ(UpdateBitmaps(lockHandle), KX_OK);
    HpfsChDirFnode(0);
    ASSERT_EQ(SmallCacheKill(), KX_OK);
    kxFreeHpfsParms();
    ASSERT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK) << win32::OutputDebugStringCapture(true);
    std::uint32_t changed = 0;
    win32::OutputDebugStringCapture(true);
    ASSERT_EQ(kxResizeHpfs(pi, to, 0, &changed), KX_OK) << win32::OutputDebugStringCapture(true);
    Unlock();
    EXPECT_LT(Super(SB_DIRBAND_LAST), to);
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK) << win32::OutputDebugStringCapture(true);
    std::vector<HPFS_ENTRY_INFO> tree;
    ASSERT_EQ(HpfsListTree(pi, &tree), KX_OK);
    std::vector<std::string> read;
    for (const auto& e : tree) read.push_back(e.path);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(read, names);
}

}  // namespace

// The engine's operations on Linux partitions of the "linux" machine: ext2
// volumes as Linux made them beside NT 4.0 and as it makes them today, the
// old and the new swap format. Volumes are judged by e2fsck, dumpe2fs,
// debugfs and blkid, tables by sfdisk.
//
// Disk 1: ext2 revision 0 at 63 over four cylinders, free cylinders 4 to 8;
// in the extended partition from cylinder 8 logical drives of ext2
// revision 1 (cylinder 8, four), today's ext2 (cylinder 14, two), the old
// swap format (cylinder 18, one) and the new one (cylinder 21, one), free
// cylinders between them and from 22 to the end at 30.
#include "enapi_test.h"

#include "core/limits.h"
#include "ext2tools.h"

namespace {

using namespace enapitest;

constexpr u32 OLD_START = 63, OLD_COUNT = 4 * CYL - 63;
constexpr u32 REV1_START = 8 * CYL + 63, REV1_COUNT = 4 * CYL - 63;
constexpr u32 TODAY_START = 14 * CYL + 63;
constexpr u32 SWAP_START = 18 * CYL + 63, SWAP_COUNT = CYL - 63;
constexpr u32 NEWSWAP_START = 21 * CYL + 63;

class Linux : public PartOps {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        Make("linux");
        Open();
    }
    std::string Dev(u32 start) const { return testsupport::ext2_device(Image(1), start); }
    testsupport::RunResult E2fsck(u32 start) const { return testsupport::e2fsck(Dev(start)); }
    std::map<std::string, std::vector<std::uint8_t>> Tree(u32 start) const {
        return testsupport::ext2_tree(Dev(start), tmp_.path());
    }
    std::string Blkid(u32 start) const {
        return testsupport::run({testsupport::sbin("blkid"), "-p", "-O", std::to_string(u64{start} * 512),
                                 Image(1).string()})
            .out;
    }
    std::vector<std::uint8_t> SwapPage(u32 start) const {
        return testsupport::read_bytes(Image(1), u64{start} * 512, 4096);
    }
    // The volume at start clean for e2fsck and holding the files of before.
    void ExpectExt2(u32 start, const std::map<std::string, std::vector<std::uint8_t>>& before) const {
        auto check = E2fsck(start);
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_EQ(check.out.find("? no"), std::string::npos) << check.out;
        EXPECT_TRUE(Tree(start) == before);
    }
    // enResize of the partition to a size of whole cylinders.
    KXRESULT Resize(u32 start, u32 size) {
        PARTITION_LIMITS* limits = nullptr;
        EXPECT_EQ(enGetResizeLimits(At(1, start), &limits, 0), KX_OK) << Trace();
        if (!limits) return 0xFFFFFFFFu;
        limits->SetSize(size);
        const KXRESULT r = enResize(At(1, start), limits, 0);
        delete limits;
        return r;
    }
};

TEST_F(Linux, KindsAsTheChainHoldsThem) {
    EXPECT_EQ(At(1, OLD_START)->fsKind, FS_EXT2);
    EXPECT_EQ(At(1, REV1_START)->fsKind, FS_EXT2);
    EXPECT_EQ(At(1, TODAY_START)->fsKind, FS_EXT2);
    EXPECT_EQ(At(1, SWAP_START)->fsKind, FS_LINUX_SWAP);
    // Today's swap format is swap too; the engine only refuses to change it.
    EXPECT_EQ(At(1, NEWSWAP_START)->fsKind, FS_LINUX_SWAP);
    // The free space measure of each comes from its engine.
    for (u32 start : {OLD_START, SWAP_START}) ASSERT_EQ(kxQueryPartFreeSects(At(1, start)), KX_OK);
    auto d = testsupport::dumpe2fs(Dev(OLD_START));
    EXPECT_EQ(At(1, OLD_START)->freeSectors, std::stoull(d["Free blocks"]) * 2);
    EXPECT_EQ(At(1, SWAP_START)->freeSectors, SWAP_COUNT - 8);
}

TEST_F(Linux, CheckAndInformation) {
    for (u32 start : {OLD_START, REV1_START, SWAP_START}) {
        SCOPED_TRACE(start);
        partition_info_tag* pi = At(1, start);
        pi->flags &= ~PI_CHECKED;
        EXPECT_EQ(enCheck(pi, 0), KX_OK) << Trace();
        EXPECT_NE(pi->flags & PI_CHECKED, 0u);
    }
    // What the engine cannot change it refuses to check: its findings would
    // be repairs made blind.
    EXPECT_EQ(enCheck(At(1, TODAY_START), 0), EXT2_ERR_VERSION);
    EXPECT_EQ(enCheck(At(1, NEWSWAP_START), 0), LSWAP_ERR_NEW_FORMAT);

    fs_info_tag info{};
    ASSERT_EQ(enInfo(At(1, REV1_START), &info), KX_OK);
    EXPECT_EQ(info.kind, INFO_EXT2);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.ext2.revision, 1);
    EXPECT_EQ(info.ext2.head.firstSector, REV1_START);
    EXPECT_EQ(info.ext2.head.lastSector, REV1_START + REV1_COUNT - 1);
    EXPECT_EQ(info.ext2.head.startCylinder, 8);
    EXPECT_EQ(info.ext2.head.startHead, 1);
    auto d = testsupport::dumpe2fs(Dev(REV1_START));
    EXPECT_EQ(info.ext2.usedSectors, (std::stoull(d["Block count"]) - std::stoull(d["Free blocks"])) * 2);
    ASSERT_EQ(enInfo(At(1, SWAP_START), &info), KX_OK);
    EXPECT_EQ(info.kind, INFO_LINUX_SWAP);
    EXPECT_EQ(info.lswap.usedSectors, 8u);
    EXPECT_EQ(info.lswap.freeSectors, SWAP_COUNT - 8);
}

TEST_F(Linux, ResizeAtOnceGrowsAndShrinks) {
    const auto before = Tree(OLD_START);
    EXPECT_EQ(Resize(OLD_START, 7 * CYL - 63), KX_OK) << Trace();
    EXPECT_EQ(Entry(1, OLD_START).size, 7u * CYL - 63);
    EXPECT_EQ(testsupport::dumpe2fs(Dev(OLD_START))["Block count"], std::to_string((7 * CYL - 63) / 2));
    ExpectExt2(OLD_START, before);

    EXPECT_EQ(Resize(OLD_START, 2 * CYL - 63), KX_OK) << Trace();
    EXPECT_EQ(Entry(1, OLD_START).size, 2u * CYL - 63);
    ExpectExt2(OLD_START, before);
}

TEST_F(Linux, SwapResizes) {
    EXPECT_EQ(Resize(SWAP_START, 2 * CYL - 63), KX_OK) << Trace();
    EXPECT_EQ(Entry(1, SWAP_START).size, 2u * CYL - 63);
    EXPECT_NE(Blkid(SWAP_START).find("VERSION=\"0\""), std::string::npos) << Blkid(SWAP_START);
    EXPECT_EQ(lswapCheck(At(1, SWAP_START), nullptr), KX_OK);
    auto page = SwapPage(SWAP_START);
    const u32 pages = (2 * CYL - 63) / 8;
    EXPECT_TRUE(page[(pages - 1) / 8] & (1u << ((pages - 1) % 8)));
    EXPECT_FALSE(page[pages / 8] & (1u << (pages % 8)));
}

TEST_F(Linux, Ext2MovesWithItsFiles) {
    const auto before = Tree(OLD_START);
    ASSERT_EQ(enMove(At(1, OLD_START), 2 * CYL + 63, 0), KX_OK) << Trace();
    EXPECT_EQ(Entry(1, 2 * CYL + 63).size, OLD_COUNT);
    ExpectExt2(2 * CYL + 63, before);

    // A logical drive up into the free cylinders after it.
    const auto rev1 = Tree(REV1_START);
    ASSERT_EQ(enMove(At(1, REV1_START), 9 * CYL + 63, 0), KX_OK) << Trace();
    EXPECT_EQ(Entry(1, 9 * CYL + 63).size, REV1_COUNT);
    ExpectExt2(9 * CYL + 63, rev1);
}

TEST_F(Linux, SwapMovesWithItsPage) {
    const auto page = SwapPage(SWAP_START);
    ASSERT_EQ(enMove(At(1, SWAP_START), 19 * CYL + 63, 0), KX_OK) << Trace();
    EXPECT_EQ(SwapPage(19 * CYL + 63), page);
    EXPECT_NE(Blkid(19 * CYL + 63).find("TYPE=\"swap\""), std::string::npos);
}

TEST_F(Linux, Ext2CopiesIntoFreeSpace) {
    const auto before = Tree(OLD_START);
    ASSERT_EQ(enCopyPartition(At(1, OLD_START), FreeAt(1, 4 * CYL), 0, 0, '*'), KX_OK) << Trace();
    // A primary past the first cylinder starts on its boundary.
    const SfPart copy = Entry(1, 4 * CYL);
    EXPECT_GE(copy.size, OLD_COUNT);
    ExpectExt2(4 * CYL, before);
    ExpectExt2(OLD_START, before);
}

TEST_F(Linux, TodaysFormatsAreLeftAlone) {
    const auto ext2 = testsupport::read_bytes(Image(1), u64{TODAY_START} * 512, 4096);
    const auto swap = SwapPage(NEWSWAP_START);
    At(1, TODAY_START)->flags &= ~PI_CHECKED;
    EXPECT_EQ(Resize(TODAY_START, 3 * CYL - 63), EXT2_ERR_VERSION) << Trace();
    EXPECT_EQ(enMove(At(1, NEWSWAP_START), 22 * CYL + 63, 0), LSWAP_ERR_NEW_FORMAT) << Trace();
    EXPECT_EQ(enMove(At(1, TODAY_START), 15 * CYL + 63, 0), EXT2_ERR_VERSION) << Trace();
    EXPECT_EQ(testsupport::read_bytes(Image(1), u64{TODAY_START} * 512, 4096), ext2);
    EXPECT_EQ(SwapPage(NEWSWAP_START), swap);
    EXPECT_EQ(Entry(1, TODAY_START).size, 2u * CYL - 63);
    auto check = E2fsck(TODAY_START);
    EXPECT_EQ(check.status, 0) << check.out;
}

// A format gives the partition the new file system and its type.
TEST_F(Linux, FormatsSwapOverExt2AndBack) {
    partition_info_tag* pi = At(1, TODAY_START);
    ASSERT_EQ(enFormat(pi, FS_LINUX_SWAP, nullptr, 0), KX_OK) << Trace();
    EXPECT_EQ(Entry(1, TODAY_START).type, 0x82u);
    EXPECT_EQ(pi->fsKind, FS_LINUX_SWAP);
    std::string id = Blkid(TODAY_START);
    EXPECT_NE(id.find("TYPE=\"swap\""), std::string::npos) << id;
    EXPECT_EQ(id.find("ext2"), std::string::npos) << id;
    char label[] = "again";
    ASSERT_EQ(enFormat(pi, FS_EXT2, label, 0), KX_OK) << Trace();
    EXPECT_EQ(Entry(1, TODAY_START).type, 0x83u);
    EXPECT_EQ(pi->fsKind, FS_EXT2);
    id = Blkid(TODAY_START);
    EXPECT_NE(id.find("TYPE=\"ext2\""), std::string::npos) << id;
    EXPECT_EQ(id.find("swap"), std::string::npos) << id;
    auto check = E2fsck(TODAY_START);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(testsupport::dumpe2fs(Dev(TODAY_START))["Filesystem volume name"], "again");
}

}  // namespace

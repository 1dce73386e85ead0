// The check's comparison of the FAT copies on a FAT32 whose FAT spans two
// compare pieces (1 MiB each) and is read in smaller parts: a difference is
// found wherever it lies, past the last entry too, and reported once per
// piece and copy.
#include "core/kxle.h"
#include "fat/fat_check.h"
#include "fat_volume_fixture.h"

namespace fattest {
namespace {

constexpr std::uint32_t SECTORS = 16065 * 19 - 63;  // 512-byte clusters: a FAT of about 2350 sectors
constexpr std::uint32_t LAST = 0xFFFFFFFFu;

struct CopyDamage {
    std::string name;
    std::vector<std::uint32_t> sectors;  // of the second copy, from its start; LAST: its last
    bool fewerClusters;                  // the volume made smaller: the FAT's last sectors hold no entry
    std::size_t findings;
};

std::ostream& operator<<(std::ostream& os, const CopyDamage& d) { return os << d.name; }

class CopyCompare : public FatDisk, public ::testing::WithParamInterface<CopyDamage> {};

TEST_P(CopyCompare, DifferencesFoundOncePerPiece) {
    const CopyDamage& d = GetParam();
    MakeFat(SECTORS, 0x0B, {"-F", "32", "-s", "1"});
    const Bytes boot = Sector(0);
    const std::uint32_t reserved = kxGetLe16(boot.data() + 14), spf = kxGetLe32(boot.data() + 36);
    ASSERT_GT(spf, 2048u);  // two compare pieces
    if (d.fewerClusters) {
        // 20,000 fewer sectors: about 150 of the FAT's last sectors name no cluster.
        Bytes total(4);
        kxPutLe32(total.data(), kxGetLe32(boot.data() + 32) - 20000);
        for (std::uint32_t s : {0u, 6u}) Patch(s, 32, total);
    }
    for (std::uint32_t s : d.sectors) Patch(reserved + spf + (s == LAST ? spf - 1 : s), 100, Bytes{0xAB});

    partition_info_tag* pi = Open();
    ASSERT_NE(pi, nullptr);
    bridge.clear();
    FAT_VOLUME* v = new FAT_VOLUME(pi);
    volumes.push_back(v);
    EXPECT_EQ(v->CheckIntegrity(), KX_OK);
    std::vector<int> codes;
    for (const auto& e : bridge.displayed) codes.push_back(e.code);
    EXPECT_EQ(codes, std::vector<int>(d.findings, FAT_FINDING_FAT_COPIES));
    if (d.fewerClusters) {
        EXPECT_LT((u64{v->vars->clusters} + 2) * 4, u64{spf - 100} * 512);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Copies, CopyCompare,
    ::testing::Values(CopyDamage{"Identical", {}, false, 0},
                      CopyDamage{"OneInEachPiece", {10, 2100}, false, 2},
                      // 950 and 1000 lie in different reads of the FAT, one piece.
                      CopyDamage{"TwoInOnePieceAcrossReads", {950, 1000}, false, 1},
                      CopyDamage{"OnTheLastSectorOfTheFirstPiece", {2047}, false, 1},
                      CopyDamage{"OnTheFatsLastSector", {LAST}, false, 1},
                      CopyDamage{"PastTheLastEntry", {LAST}, true, 1},
                      CopyDamage{"PastTheLastEntryAndInTheFirstPiece", {5, LAST}, true, 2}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace fattest

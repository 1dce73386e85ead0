// The formatter against unreadable sectors: the MFT and its mirror move to
// the first clean place within reach, a volume without one is refused, and
// too many bad clusters leave the partition unformatted.
#include <sstream>

#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs_fixture.h"

namespace ntfstest {
namespace {

// Four cylinders less the first track, as a partition at sector 63 has them.
constexpr std::uint32_t kSectors = 16065 * 4 - 63;

struct BadCase {
    std::string name;
    std::vector<std::uint32_t> bad;  // sectors of the partition that cannot be read
    std::uint32_t spc;
    int full;
    int result;
    std::uint64_t mftSector, mirrorSector;  // where they land when the format succeeds
};
std::ostream& operator<<(std::ostream& os, const BadCase& c) { return os << c.name; }

std::vector<std::uint32_t> Every(std::uint32_t from, std::uint32_t step, std::uint32_t count) {
    std::vector<std::uint32_t> v;
    for (std::uint32_t i = 0; i < count; ++i) v.push_back(from + i * step);
    return v;
}

class FormatBad : public NtfsDisk, public ::testing::WithParamInterface<BadCase> {};

TEST_P(FormatBad, PlacesTheMftClearOfThemOrRefuses) {
    const BadCase& c = GetParam();
    MakeDisk(kSectors);
    std::ostringstream faults;
    for (std::uint32_t s : c.bad) faults << "disk1.read." << PART_START + s << " = 23\n";
    partition_info_tag* pi = Open(faults.str());
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(ntfsFormat(pi, u"BAD", c.full, c.spc), c.result);
    if (c.result) {
        EXPECT_EQ(pi->fsKind, FS_UNFORMATTED);
        return;
    }
    EXPECT_EQ(pi->fsKind, FS_NTFS);
    Bytes boot = Sector(0);
    EXPECT_EQ(ntfsGetLe64(boot.data() + BS_MFT) * c.spc, c.mftSector);
    EXPECT_EQ(ntfsGetLe64(boot.data() + BS_MFTMIRR) * c.spc, c.mirrorSector);
    Extract();
    ToolOk({"ntfsfix", "-n", part.string()});
    ToolOk({"ntfsresize", "--check", "-f", part.string()});
    // Every bad sector (all lie where even a quick format reads) is $BadClus's.
    for (std::uint32_t s : c.bad) {
        std::string owner = ToolOk({"ntfscluster", "-f", "-c", std::to_string(s / c.spc), part.string()});
        EXPECT_NE(owner.find("$BadClus"), std::string::npos) << s << "\n" << owner;
    }
    NTFS_VOLUME* v = Volume(pi);
    EXPECT_EQ(v->GetMftRecords(), 16u);
}

// The MFT starts at sector 32, the mirror at the first cluster from half the
// partition on (32099 rounded up).
INSTANTIATE_TEST_SUITE_P(
    Sectors, FormatBad,
    ::testing::Values(BadCase{"MftStartPlus3MovesACluster", {32 + 3}, 8, 0, KX_OK, 40, 32104},
                      BadCase{"MirrorHitMovesIt", {32101}, 4, 0, KX_OK, 32, 32104},
                      BadCase{"LastRecordOfTheMftHitToo", {32 + 30}, 1, 0, KX_OK, 63, 32099},
                      BadCase{"FullTestFindsThemAll", Every(20000, 64, 10), 2, 1, KX_OK, 32, 32100},
                      // Every candidate start within the window is bad itself.
                      BadCase{"NoCleanStartInTheWindow", Every(32, 8, 25), 8, 0, NTFS_TOO_MANY_BAD, 0, 0},
                      // 50 bad clusters apart take 100 runs in $Bad.
                      BadCase{"TooManyBadClusters", Every(40000, 16, 50), 1, 1, NTFS_TOO_MANY_BAD, 0, 0},
                      BadCase{"JustFewEnough", Every(40000, 16, 49), 1, 1, KX_OK, 32, 32099}),
    [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace ntfstest

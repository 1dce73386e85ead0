// NTFS partitions moved and copied by the engine on the "ntfsmove" machine:
// the volume is checked first, its sectors go through the move engine with
// NTFS's own hooks, and ntfs-3g's tools then find every file as it was.
//
// Disk 0: FAT16 C: at 63 over four cylinders, the NTFS volume at cylinder 4
// over four, cylinders 8 to 16 free.
#include <map>

#include "enapi_test.h"
#include "core/kxle.h"
#include "ntfs/ntfs_check.h"
#include "ntfstools.h"

namespace {

using namespace enapitest;
using Tree = std::map<std::string, std::vector<std::uint8_t>>;

constexpr u32 NTFS_START = 4 * CYL, NTFS_COUNT = 4 * CYL;

class NtfsMove : public PartOps {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        Make("ntfsmove");
        Open();
    }

    // The partition at start as an image file of its own, for ntfs-3g's tools.
    std::string Volume(u32 start, u32 count) const {
        std::filesystem::path p = tmp_.path() / ("ntfs-" + std::to_string(start) + ".img");
        testsupport::write_file(p, testsupport::read_bytes(Image(0), u64{start} * 512, std::size_t{count} * 512));
        return p.string();
    }

    // Every file of the volume by path; the listing and the volume itself
    // must be sound.
    Tree Files(u32 start, u32 count) const {
        const std::string v = Volume(start, count);
        testsupport::RunResult fix = testsupport::run({testsupport::sbin("ntfsfix"), "-n", v});
        EXPECT_EQ(fix.status, 0) << fix.out;
        std::string error;
        Tree tree = testsupport::ntfs_tree(v, &error);
        EXPECT_EQ(error, "");
        std::filesystem::remove(v);
        return tree;
    }
};

TEST_F(NtfsMove, MovesAndCopiesWithEveryFile) {
    const Tree before = Files(NTFS_START, NTFS_COUNT);
    ASSERT_GT(before.size(), 3u);

    // Two cylinders on: the old and the new place overlap.
    const u32 moved = 6 * CYL;
    ASSERT_EQ(enMove(At(0, NTFS_START), moved, 0), KX_OK) << Trace();
    EXPECT_EQ(Entry(0, moved).size, NTFS_COUNT);
    EXPECT_EQ(Files(moved, NTFS_COUNT), before);
    // The boot sector and its copies know where the volume now starts.
    EXPECT_EQ(kxGetLe32(testsupport::read_bytes(Image(0), u64{moved} * 512, 512).data() + 28), moved);
    partition_info_tag* pi = At(0, moved);
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(ntfsCheck(pi, nullptr, NTFS_CHECK_REPORT_ONLY), KX_OK);

    ASSERT_EQ(enCopyPartition(pi, FreeAt(0, 10 * CYL), 0, 0, '*'), KX_OK) << Trace();
    const SfPart copy = Entry(0, 10 * CYL);
    EXPECT_GE(copy.size, NTFS_COUNT);
    EXPECT_EQ(Files(10 * CYL, NTFS_COUNT), before);
    EXPECT_EQ(kxGetLe32(testsupport::read_bytes(Image(0), u64{10 * CYL} * 512, 512).data() + 28), 10 * CYL);
    EXPECT_EQ(Files(moved, NTFS_COUNT), before);
}

}  // namespace

#include "enmove_test.h"

#include "core/badsect.h"

namespace enmovetest {
namespace {

constexpr u8 UNKNOWN_TYPE = 0x7F;

// The FAT16 primary retyped to a type no engine knows. Such a partition moves
// only with the "MUP" switch, sector by sector, after a read test of the
// whole area it will cover.
class UnknownType : public MoveTest {
protected:
    void SetUp() override {
        MoveTest::SetUp();
        auto mbr = Sector(DISK, 0);
        mbr[0x1BE + 16 + 4] = UNKNOWN_TYPE;
        testsupport::write_bytes(Image(DISK), 0, mbr);
        Reopen("");
    }
    // Whether `sectors` at `a` of the snapshot equal those at `b` of the disk.
    bool SameData(u32 a, u32 b, u32 sectors) const {
        auto r = testsupport::run({"cmp", "-i", std::to_string(u64{a} * 512) + ":" + std::to_string(u64{b} * 512),
                                   "-n", std::to_string(u64{sectors} * 512), (tmp_.path() / "before.img").string(),
                                   Image(DISK).string()});
        return r.status == 0;
    }
};

TEST_F(UnknownType, RefusedWithoutTheSwitch) {
    partition_info_tag* pi = At(kP16.start);
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(pi->fsKind, UNKNOWN_TYPE);
    Snapshot();
    EXPECT_EQ(kxMove(pi, kP16.start + 2 * CYL, 0), KX_ERR_NOT_SUPPORTED);
    EXPECT_TRUE(SameAsSnapshot());
}

TEST_F(UnknownType, MovesEverySectorOntoItself) {
    gulKxFlags |= KXF_MOVE_UNKNOWN;
    partition_info_tag* pi = At(kP16.start);
    ASSERT_NE(pi, nullptr);
    Snapshot();
    const u32 target = kP16.start + 2 * CYL;
    ASSERT_EQ(kxMove(pi, target, 0), KX_OK) << Trace();
    // Its first sector still looks like a boot sector, whose hidden-sector
    // count follows the move.
    EXPECT_TRUE(SameData(kP16.start + 1, target + 1, kP16.count - 1));
    EXPECT_EQ(Le32At(target, 28), target);
    SfPart e = Entry(target);
    EXPECT_EQ(e.size, kP16.count);
    EXPECT_EQ(e.type, UNKNOWN_TYPE);
    std::string verify;
    EXPECT_TRUE(Verify(&verify)) << verify;
}

// A sector of the destination that cannot be read stops the move before
// anything is written: the first bad sector is already too many.
TEST_F(UnknownType, BadSectorInTheDestinationStopsTheMove) {
    const u32 bad = kP16.start + kP16.count + CYL;  // past the old end, inside the new extent
    Reopen("[faults]\ndisk1.read." + std::to_string(bad) + " = 23");
    gulKxFlags |= KXF_MOVE_UNKNOWN;
    partition_info_tag* pi = At(kP16.start);
    ASSERT_NE(pi, nullptr);
    Snapshot();
    EXPECT_EQ(kxMove(pi, kP16.start + 2 * CYL, 0), KX_ERR_TOO_MANY_BAD_SECTORS);
    EXPECT_EQ(pi->startSector, kP16.start);
    EXPECT_TRUE(SameAsSnapshot()) << "the entry marked while the test ran is back as it was";
}

}  // namespace
}  // namespace enmovetest

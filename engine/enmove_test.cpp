#include "enmove_test.h"

#include "recording_bridge.h"

namespace enmovetest {
namespace {

struct MoveCase {
    const char* name;
    const Volume* v;
    long requestDelta;  // sectors asked for, from the current start
    long movedDelta;    // where it ends up
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class Moves : public MoveTest, public testing::WithParamInterface<MoveCase> {};

// Every move keeps the files, the serial and a clean file system, and leaves
// a table sfdisk accepts with the entry at its new place under its own type.
TEST_P(Moves, KeepTheVolume) {
    const MoveCase& c = GetParam();
    const Volume& v = *c.v;
    partition_info_tag* pi = At(v.start);
    ASSERT_NE(pi, nullptr);
    const u32 serial = Serial(v, v.start);
    const u32 target = static_cast<u32>(static_cast<long>(v.start) + c.movedDelta);

    KXRESULT r = kxMove(pi, static_cast<u32>(static_cast<long>(v.start) + c.requestDelta), 0);
    ASSERT_EQ(r, KX_OK) << Trace();

    EXPECT_EQ(pi->startSector, target);
    EXPECT_EQ(pi->sectorCount, v.count);
    std::string verify;
    EXPECT_TRUE(Verify(&verify)) << verify;
    ExpectVolumeAt(v, target);
    EXPECT_EQ(Entry(v.start).size, 0u) << "nothing is left at the old start";
    EXPECT_EQ(Serial(v, target), serial);
    EXPECT_EQ(Le32At(target, 28), v.logical ? TRACK : target) << "hidden sectors";

    // The disk read afresh holds the same partition there.
    CloseLibrary();
    Open();
    partition_info_tag* again = At(target);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->fsKind, v.bits == 32 ? FS_FAT32 : FS_FAT);
    EXPECT_EQ(again->sectorCount, v.count);
}

INSTANTIATE_TEST_SUITE_P(
    FatPartitions, Moves,
    testing::Values(
        // Overlapping moves down copy forward, up copy backward.
        MoveCase{"Fat16PrimaryDownOverlapping", &kP16, -2L * CYL, -2L * CYL},
        MoveCase{"Fat16PrimaryUpOverlapping", &kP16, 2L * CYL, 2L * CYL},
        MoveCase{"Fat32PrimaryUpOverlapping", &kP32, 2L * CYL, 2L * CYL},
        MoveCase{"Fat32PrimaryDownOverlapping", &kP32, -2L * CYL, -2L * CYL},
        // A FAT12 primary moved apart from its old extent.
        MoveCase{"Fat12PrimaryUpApart", &kP12, 1L * CYL, 1L * CYL},
        MoveCase{"Fat12PrimaryUpTwoCylinders", &kP12, 2L * CYL, 2L * CYL},
        // A few sectors asked for become a whole cylinder; too far, the room.
        MoveCase{"Fat16PrimaryDownByFewSectors", &kP16, -100, -1L * CYL},
        MoveCase{"Fat16PrimaryDownPastTheRoom", &kP16, -3L * CYL, -2L * CYL},
        // The first logical drive apart from its old extent, up and down
        // below the extended partition, which grows.
        MoveCase{"Fat12FirstLogicalUp", &kL12, 1L * CYL, 1L * CYL},
        MoveCase{"Fat12FirstLogicalDownBelowExtended", &kL12, -1L * CYL, -1L * CYL},
        MoveCase{"Fat16LogicalDownOverlapping", &kL16, -1L * CYL, -1L * CYL},
        MoveCase{"Fat16LogicalUpOverlapping", &kL16, 2L * CYL, 2L * CYL},
        MoveCase{"Fat32LogicalDownOverlapping", &kL32, -2L * CYL, -2L * CYL}),
    [](const testing::TestParamInfo<MoveCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace enmovetest

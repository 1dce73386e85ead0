#include "enmove_test.h"

#include "core/badsect.h"
#include "core/kxhandle.h"
#include "recording_bridge.h"

namespace enmovetest {
namespace {

// Asks that change nothing write nothing.
TEST_F(MoveTest, RefusedMovesWriteNothing) {
    Snapshot();
    partition_info_tag* c = At(kP12.start);
    partition_info_tag* p16 = At(kP16.start);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(p16, nullptr);
    EXPECT_EQ(kxMove(p16, kP16.start, 0), KX_ERR_NO_CHANGE);
    EXPECT_EQ(kxMove(c, 1, 0), KX_ERR_NO_CHANGE) << "no free cylinder below";
    // Too high a start is the caller's mistake, never a move to sector 0.
    EXPECT_EQ(kxMove(p16, 0xF0000001u, 0), KX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kxMove(p16, 0xFFFFFFFFu, 0), KX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(p16->startSector, kP16.start);

    partition_info_tag* p32 = At(kP32.start);
    ASSERT_NE(p32, nullptr);
    SaveState(p32);
    u32 state = 0;
    EXPECT_EQ(MovePrimary(p32, 16 * CYL, &state, 0), KX_ERR_NOT_SUPPORTED) << "would overlap the extended partition";
    EXPECT_TRUE(SameAsSnapshot());
}

TEST_F(MoveTest, MoveRoom) {
    struct Room {
        const Volume* v;
        u32 left;
        u32 right;
    };
    for (const Room& c : {Room{&kP12, 0, 2 * CYL}, Room{&kP16, 2 * CYL, 2 * CYL}, Room{&kP32, 2 * CYL, 2 * CYL},
                          Room{&kL12, 2 * CYL, CYL}, Room{&kL16, CYL, 2 * CYL}, Room{&kL32, 2 * CYL, 0}}) {
        move_info_tag info{};
        EXPECT_EQ(enGetMoveInfo(At(c.v->start), &info), KX_OK);
        EXPECT_EQ(info.leftRoom, c.left) << c.v->name;
        EXPECT_EQ(info.size, c.v->count) << c.v->name;
        EXPECT_EQ(info.rightRoom, c.right) << c.v->name;
    }
}

TEST_F(MoveTest, ResizeRefusals) {
    partition_info_tag* p16 = At(kP16.start);
    ASSERT_NE(p16, nullptr);
    u32 out = 7;
    EXPECT_EQ(kxResize(p16, 5 * CYL, 0, &out), KX_ERR_LOCK_VIOLATION);
    p16->flags |= PI_LOCKED;
    EXPECT_EQ(kxResize(p16, 5 * CYL, 0, &out), KX_ERR_NOT_SUPPORTED) << "the FAT engine resizes FAT";
    EXPECT_EQ(out, 0u);
    p16->flags &= ~PI_LOCKED;
    resize_info_tag bounds{};
    EXPECT_EQ(enGetResizeInfo(p16, &bounds), KX_ERR_NOT_SUPPORTED);
}

struct FaultCase {
    const char* name;
    const char* fault;  // machine.ini line of [faults]
    KXRESULT result;
    u32 sector;     // the one that fails
    bool restored;  // the entry is back at the old place, else it covers both
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public MoveTest, public testing::WithParamInterface<FaultCase> {};

// The FAT16 primary moves down two cylinders onto half of itself: a failure
// before the write that reaches the old extent gives the entry back; one
// after it is reported, and the entry is left over both extents with the
// recoverable type so that no system mounts the half-moved volume.
TEST_P(Faults, DuringAnOverlappingMove) {
    const FaultCase& c = GetParam();
    Reopen(std::string("[faults]\n") + c.fault);
    testsupport::RecordingBridge bridge;
    partition_info_tag* pi = At(kP16.start);
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(kxMove(pi, kP16.start - 2 * CYL, 0), c.result) << Trace();
    std::string verify;
    EXPECT_TRUE(Verify(&verify)) << verify;
    if (c.restored) {
        ExpectVolumeAt(kP16, kP16.start);
    } else {
        SfPart e = Entry(kP16.start - 2 * CYL);
        EXPECT_EQ(e.size, kP16.count + 2 * CYL);
        EXPECT_EQ(e.type, 0x3Cu);
        bool shown = false;
        // Shown with the disk sector that failed.
        for (const auto& d : bridge.displayed)
            shown = shown || (d.code == static_cast<int>(c.result) && d.arg1 == c.sector);
        EXPECT_TRUE(shown) << testing::PrintToString(bridge.calls("DisplayError"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fat16Primary, Faults,
    testing::Values(
        FaultCase{"WriteBeforeTheOldExtent", "disk1.write.18065 = 29", KX_ERR_WRITE_FAULT, 18065, true},
        FaultCase{"WriteIntoTheOldExtent", "disk1.write.53195 = 29", KX_ERR_WRITE_FAULT, 53195, false},
        FaultCase{"ReadAfterThePointOfNoReturn", "disk1.read.88325 = 30", KX_ERR_READ_FAULT, 88325, false}),
    [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

// A cancel while the data travels and before it reaches the old extent
// puts the entry back as it was.
TEST_F(MoveTest, CancelBeforeThePointOfNoReturnRestores) {
    testsupport::RecordingBridge bridge;
    partition_info_tag* pi = At(kP16.start);
    ASSERT_NE(pi, nullptr);
    pi->flags |= PI_CHECKED;
    bridge.cancelAfterProgressCalls = 4;
    EXPECT_EQ(kxMove(pi, kP16.start - 2 * CYL, 0), KX_ERR_CANCELLED);
    bool moving = false;
    for (const auto& p : bridge.progress)
        for (int i = 0; i < 4; ++i) moving = moving || p.record.levelText[i] == 1022;
    EXPECT_TRUE(moving) << "the cancel came while the data travelled";
    EXPECT_EQ(pi->startSector, kP16.start);
    ExpectVolumeAt(kP16, kP16.start);
}

}  // namespace
}  // namespace enmovetest

namespace enmovetest {
namespace {

// The resize bounds by kind, on a clone of the FAT16 primary made 10
// cylinders long with room for 12, given the kind and measures of each case.
TEST_F(MoveTest, ResizeBoundsByKind) {
    struct Case {
        const char* name;
        u8 kind;
        u8 type;
        u32 used, free, files;
        KXRESULT result;
        u32 minimum, maximum;
    };
    // The grid counts whole cylinders from the partition's start.
    auto up = [](u32 s) { return (s + CYL - 1) / CYL * CYL; };
    const Case cases[] = {
        {"Ntfs", FS_NTFS, 0x07, 100000, 1000, 0, KX_OK, up(102048), 12 * CYL},
        {"NtfsRoomyFree", FS_NTFS, 0x07, 32000, 20000, 0, KX_OK, up(34048), 12 * CYL},
        {"Ext2SpareOfASixteenth", FS_EXT2, 0x83, 48000, 20000, 0, KX_OK, up(51000), 12 * CYL},
        {"HpfsDirectoryEstimate", FS_HPFS, 0x07, 32000, 20000, 300, KX_OK, up(32600), 12 * CYL},
        {"HpfsAtMostItsSize", FS_HPFS, 0x07, 200000, 20000, 300, KX_OK, 10 * CYL, 12 * CYL},
        {"SwapMaximumFixed", FS_LINUX_SWAP, 0x82, 1000, 0, 0, KX_OK, CYL, up(261504)},
        {"UnformattedNtfsType", FS_UNFORMATTED, 0x07, 0, 0, 0, KX_OK, CYL, 12 * CYL},
        {"UnformattedOtherType", FS_UNFORMATTED, 0x06, 0, 0, 0, KX_OK, CYL, 12 * CYL},
        {"Fat", FS_FAT, 0x06, 1000, 1000, 0, KX_ERR_NOT_SUPPORTED, 0, 0},
        {"Unknown", 0x7F, 0x7F, 1000, 1000, 0, KX_ERR_NOT_SUPPORTED, 0, 0},
    };
    partition_info_tag* p16 = At(kP16.start);
    ASSERT_NE(p16, nullptr);
    for (const Case& c : cases) {
        partition_info_tag* pi = nullptr;
        ASSERT_EQ(kxClonePi(p16, &pi), KX_OK);
        pi->sectorCount = 10 * CYL;
        pi->room = 12 * CYL;
        pi->fsKind = c.kind;
        pi->type = c.type;
        pi->usedSectors = c.used;
        pi->freeSectors = c.free;
        pi->fileEstimate = c.files;
        resize_info_tag bounds{};
        EXPECT_EQ(enGetResizeInfo(pi, &bounds), c.result) << c.name;
        EXPECT_EQ(bounds.minimumSize, c.minimum) << c.name;
        EXPECT_EQ(bounds.maximumSize, c.maximum) << c.name;
        kxFreeClone(&pi);
    }
    // The extended partition, neither empty nor full: what its logical
    // drives use from its start, not rounded.
    partition_info_tag* ext = GetDi(DISK)->extendedPi;
    ASSERT_NE(ext, nullptr);
    resize_info_tag bounds{};
    EXPECT_EQ(enGetResizeInfo(ext, &bounds), KX_OK);
    EXPECT_EQ(bounds.minimumSize, ulUsedAtStart(ext));
    EXPECT_EQ(bounds.maximumSize, (DISK_CYLS - 17) * CYL);
}

}  // namespace
}  // namespace enmovetest

namespace enmovetest {
namespace {

// Asked to test the destination, the move reads it first; a sector there
// that cannot be read has its cluster's data placed elsewhere and is marked
// bad in the moved volume's FAT.
TEST_F(MoveTest, BadSectorInTheDestinationIsAvoided) {
    const u32 target = kP16.start - 2 * CYL;
    const u32 bad = target + 10000;  // in the data area, outside the old extent
    Reopen("[faults]\ndisk1.read." + std::to_string(bad) + " = 23");
    testsupport::RecordingBridge bridge;
    partition_info_tag* pi = At(kP16.start);
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(kxMove(pi, target, 1), KX_OK) << Trace();
    bool tested = false;
    for (const auto& p : bridge.progress)
        for (int i = 0; i < 4; ++i) tested = tested || p.record.levelText[i] == TEXT_CHECKING_BAD_SECTORS;
    EXPECT_TRUE(tested);
    EXPECT_EQ(FilesDiffer(kP16, target), "");
    auto fsck = Fsck(target, kP16.count);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    // The FAT16 entry of the cluster that holds the sector.
    auto boot = Sector(DISK, target);
    const u32 reserved = boot[14] | boot[15] << 8, fats = boot[16], rootEntries = boot[17] | boot[18] << 8;
    const u32 fatSectors = boot[22] | boot[23] << 8, perCluster = boot[13];
    const u32 firstData = reserved + fats * fatSectors + rootEntries * 32 / 512;
    const u32 cluster = (bad - target - firstData) / perCluster + 2;
    auto fat = Sector(DISK, target + reserved + cluster * 2 / 512);
    const u32 at = cluster * 2 % 512;
    EXPECT_EQ(fat[at] | fat[at + 1] << 8, 0xFFF7) << "cluster " << cluster;
}

}  // namespace
}  // namespace enmovetest

namespace enmovetest {
namespace {

// An unformatted partition (the FAT16 primary with its boot sector wiped)
// grows to whole cylinders within its room, unless a boot sector has
// appeared on it since the disks were read.
TEST_F(MoveTest, ResizeOfAnUnformattedPartition) {
    const auto boot = Sector(DISK, kP16.start);
    for (bool formattedSince : {false, true}) {
        SCOPED_TRACE(formattedSince ? "formatted since" : "still unformatted");
        MakeMoveMachine();
        testsupport::write_bytes(Image(DISK), u64{kP16.start} * 512, std::vector<std::uint8_t>(512, 0));
        Reopen("");
        partition_info_tag* pi = At(kP16.start);
        ASSERT_NE(pi, nullptr);
        ASSERT_EQ(pi->fsKind, FS_UNFORMATTED);
        if (formattedSince) testsupport::write_bytes(Image(DISK), u64{kP16.start} * 512, boot);
        pi->flags |= PI_LOCKED;
        u32 out = 0;
        EXPECT_EQ(kxResize(pi, 5 * CYL - 1000, 0, &out), formattedSince ? KX_ERR_FORMATTED_SINCE_START : KX_OK);
        pi->flags &= ~PI_LOCKED;
        EXPECT_EQ(Entry(kP16.start).size, formattedSince ? kP16.count : 5 * CYL);
        std::string verify;
        EXPECT_TRUE(Verify(&verify)) << verify;
    }
}

}  // namespace
}  // namespace enmovetest

namespace enmovetest {
namespace {

// The extended partition's start goes down into the free space before it:
// a new empty first record links to the logical drives, which stay where
// they are with their files.
TEST_F(MoveTest, ExtendedStartMovesDown) {
    partition_info_tag* ext = GetDi(DISK)->extendedPi;
    ASSERT_NE(ext, nullptr);
    move_info_tag room{};
    enGetMoveInfo(ext, &room);
    EXPECT_EQ(room.leftRoom, 2 * CYL);
    ASSERT_EQ(kxMove(ext, EXT_START - 2 * CYL, 0), KX_OK) << Trace();
    SfPart e = Entry(EXT_START - 2 * CYL);
    EXPECT_EQ(e.size, (DISK_CYLS - 15) * CYL);
    EXPECT_EQ(e.type, 0x05u);
    std::string verify;
    EXPECT_TRUE(Verify(&verify)) << verify;
    CloseLibrary();
    Open();
    for (const Volume* v : {&kL12, &kL16, &kL32}) {
        partition_info_tag* pi = At(v->start);
        ASSERT_NE(pi, nullptr) << v->name;
        EXPECT_EQ(pi->sectorCount, v->count) << v->name;
        EXPECT_EQ(FilesDiffer(*v, v->start), "") << v->name;
    }
    // Its start never goes up.
    ext = GetDi(DISK)->extendedPi;
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(MoveExtended(ext, EXT_START, 1), KX_ERR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace enmovetest

namespace enmovetest {
namespace {

// Once the data has reached the old extent a cancel is no longer honoured,
// neither by the copy nor by the check after it: the move completes.
TEST_F(MoveTest, CancelAfterThePointOfNoReturnIsIgnored) {
    const u32 target = kP16.start - 2 * CYL;
    size_t calls = 0;
    {
        testsupport::RecordingBridge bridge;
        ASSERT_EQ(kxMove(At(kP16.start), target, 0), KX_OK);
        calls = bridge.progress.size();
    }
    ASSERT_GT(calls, 10u);
    MakeMoveMachine();
    testsupport::RecordingBridge bridge;
    bridge.cancelAfterProgressCalls = static_cast<long>(calls) - 5;
    partition_info_tag* pi = At(kP16.start);
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(kxMove(pi, target, 0), KX_OK);
    ExpectVolumeAt(kP16, target, false);
}

}  // namespace
}  // namespace enmovetest

namespace enmovetest {
namespace {

struct LogicalFault {
    const char* name;
    const Volume* v;
    long delta;
};

void PrintTo(const LogicalFault& c, std::ostream* os) { *os << c.name; }

class LogicalFaults : public MoveTest, public testing::WithParamInterface<LogicalFault> {};

// A write that fails before the data reaches the old extent gives a logical
// drive back its record, entry and type, and the chain sfdisk reads stays
// whole.
TEST_P(LogicalFaults, BeforeThePointOfNoReturnRestore) {
    const LogicalFault& c = GetParam();
    const u32 target = static_cast<u32>(static_cast<long>(c.v->start) + c.delta);
    Reopen("[faults]\ndisk1.write." + std::to_string(target + 100) + " = 29");
    partition_info_tag* pi = At(c.v->start);
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(kxMove(pi, target, 0), KX_ERR_WRITE_FAULT);
    std::string verify;
    EXPECT_TRUE(Verify(&verify)) << verify;
    ExpectVolumeAt(*c.v, c.v->start, false);
    CloseLibrary();
    Open();
    for (const Volume* v : {&kL12, &kL16, &kL32}) {
        partition_info_tag* p = At(v->start);
        ASSERT_NE(p, nullptr) << v->name;
        EXPECT_EQ(p->sectorCount, v->count) << v->name;
    }
}

INSTANTIATE_TEST_SUITE_P(Logical, LogicalFaults,
                         testing::Values(LogicalFault{"FirstUp", &kL12, 1L * CYL},
                                         LogicalFault{"FirstDownBelowExtended", &kL12, -1L * CYL},
                                         LogicalFault{"DownOverlapping", &kL16, -1L * CYL}),
                         [](const testing::TestParamInfo<LogicalFault>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace enmovetest

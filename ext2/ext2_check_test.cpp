// The ext2 check on clean volumes and on a table of damage made with
// debugfs, each one confirmed by e2fsck first: the findings logged, the
// repairs made, the runs that stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/kxerrormgr.h"
#include "ext2_test_disk.h"

namespace {

using ext2test::Bytes;
using ext2test::Ext2Disk;

constexpr std::uint32_t SECTORS = ext2test::Cylinders(4);

class Check : public Ext2Disk {
public:
    // What the damage table reaches.
    using Ext2Disk::Block;
    using Ext2Disk::HostFile;
    using fattest::FatTestDisk::Patch;

protected:
    void MakeFilled(const std::vector<std::string>& options) {
        MakeExt2(SECTORS, options);
        if (HasFatalFailure()) return;
        Fill(3, 4);
        // A file of whole blocks, so a repaired size is its own size again.
        auto r = Debugfs("write " + HostFile(8192, 77).string() + " whole\n");
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // The check as the engine's check command runs it.
    // How a check may be kept from writing: asked by its caller (the
    // information dialog, a volume it could not lock), or by the disk.
    enum class Keep { nothing, reportOnly, excludedDisk };
    KXRESULT RunCheck(Keep keep = Keep::nothing) {
        partition_info_tag* pi = OpenExt2();
        if (!pi) return 0xFFFFFFFFu;
        EXPECT_EQ(pi->fsKind, FS_EXT2);
        if (keep == Keep::excludedDisk) pi->disk->flags |= DI_EXCLUDED;
        G_pErrorList->SetupErrorList(100, 30, KX_SEV_ERROR);
        return ext2Check(pi, nullptr, keep == Keep::reportOnly);
    }
    std::vector<int> SortedCodes() const {
        std::vector<int> c = Codes();
        std::sort(c.begin(), c.end());
        return c;
    }
};

TEST_F(Check, CleanVolumesGiveNoFindingsAndStayAsTheyWere) {
    for (const auto* options : {&ext2test::kRev0, &ext2test::kRev1}) {
        SCOPED_TRACE(options == &ext2test::kRev0 ? "revision 0" : "revision 1");
        MakeFilled(*options);
        if (HasFatalFailure()) return;
        auto r = Debugfs("symlink link /d1/f1\nmknod pipe p\nmknod tty c 4 1\nmknod disk b 3 1\n");
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string before = ImageSum();
        EXPECT_EQ(RunCheck(), KX_OK);
        EXPECT_TRUE(Codes().empty()) << ::testing::PrintToString(Codes());
        EXPECT_EQ(ImageSum(), before);
        TearDown();
        bridge.clear();
        SetUp();
    }
}

// e2fsck -n leaves a missing "lost+found" alone; this check has no repair
// for it and stops, naming the finding by its problem code.
TEST_F(Check, NoLostAndFoundStopsTheCheck) {
    MakeFilled(ext2test::kRev0);
    auto r = Debugfs("rmdir lost+found\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(RunCheck(), KX_ERR_CANCELLED);
    ASSERT_EQ(bridge.displayed.size(), 1u);
    EXPECT_EQ(bridge.displayed[0].code, 1200);
    EXPECT_EQ(bridge.displayed[0].arg1, 0x030004u);
}

TEST_F(Check, ACancelEndsTheCheck) {
    MakeFilled(ext2test::kRev0);
    bridge.cancelAfterProgressCalls = 3;
    EXPECT_EQ(RunCheck(), KX_ERR_CANCELLED);
}

struct Damage {
    const char* name;
    // debugfs -w commands that make the damage, given the fixture.
    std::function<std::string(Check&)> make;
    std::vector<int> codes;  // in order of their values
    KXRESULT result;
    bool repaired;
    // What a check kept from writing logs, when not `codes`: a repair can
    // bring findings of its own.
    std::vector<int> unrepaired{};
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

class Damaged : public Check, public ::testing::WithParamInterface<Damage> {};

TEST_P(Damaged, FindingsRepairsAndStops) {
    const Damage& c = GetParam();
    MakeFilled(ext2test::kRev0);
    if (HasFatalFailure()) return;
    const auto tree = Tree();
    const std::string commands = c.make(*this);
    if (!commands.empty()) {
        auto r = Debugfs(commands);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // e2fsck -n answers "no" to every repair it would make; a wrong total
    // of free blocks it only reports.
    auto before = E2fsck();
    ASSERT_TRUE(before.status != 0 || before.out.find("? no") != std::string::npos)
        << "e2fsck finds the damage: " << before.out;

    EXPECT_EQ(RunCheck(), c.result);
    EXPECT_EQ(SortedCodes(), c.codes);
    kxCloseAllHandles();
    auto after = E2fsck();
    if (c.repaired) {
        EXPECT_EQ(after.status, 0) << after.out;
        EXPECT_EQ(after.out.find("? no"), std::string::npos) << after.out;
        // Every file that was there is there with its contents.
        const auto now = Tree();
        for (const auto& [path, bytes] : tree) {
            auto it = now.find(path);
            EXPECT_TRUE(it != now.end() && it->second == bytes) << path;
        }
    } else {
        EXPECT_NE(after.status, 0) << "what the check stopped on is still there";
    }
}

// Kept from writing, the check logs what it finds, repairs nothing and
// leaves every byte as it was, however the finding would be handled.
TEST_P(Damaged, KeptFromWritingFindsTheSameAndWritesNothing) {
    const Damage& c = GetParam();
    for (Keep keep : {Keep::reportOnly, Keep::excludedDisk}) {
        SCOPED_TRACE(keep == Keep::reportOnly ? "report only" : "excluded disk");
        MakeFilled(ext2test::kRev0);
        if (HasFatalFailure()) return;
        const std::string commands = c.make(*this);
        if (!commands.empty()) {
            auto r = Debugfs(commands);
            ASSERT_EQ(r.status, 0) << r.out;
        }
        const std::string damaged = ImageSum();
        const KXRESULT r = RunCheck(keep);
        if (c.repaired) {
            EXPECT_EQ(r, KX_OK);
        }
        EXPECT_EQ(SortedCodes(), c.unrepaired.empty() ? c.codes : c.unrepaired);
        kxCloseAllHandles();
        EXPECT_EQ(ImageSum(), damaged);
        TearDown();
        bridge.clear();
        SetUp();
    }
}

// A directory entry's record length made one that no block can hold.
std::string BreakRecord(Check& disk) {
    const long long block = disk.Block("/d1");
    // The third entry of the directory's first block ("." and ".." are 12 bytes each).
    disk.Patch(static_cast<std::uint32_t>(block * 2), 24 + 4, {3, 0});
    return "";
}

INSTANTIATE_TEST_SUITE_P(
    Ext2, Damaged,
    ::testing::Values(
        Damage{"DeletionTimeOnAFileInUse", [](Check&) { return "sif /d1/f1 dtime 0x12345\n"; }, {1207}, KX_OK, true},
        Damage{"UnusedInodeWithoutDeletionTime", [](Check&) { return "sif <1000> mode 0100644\n"; }, {1206}, KX_OK, true},
        Damage{"SizeBelowItsLastBlock", [](Check&) { return "sif /whole size 100\n"; }, {1210}, KX_OK, true},
        Damage{"BlockCountWrong", [](Check&) { return "sif /d1/f2 blocks 2\n"; }, {1211}, KX_OK, true},
        Damage{"LinkCountTooHigh", [](Check&) { return "sif /d1/f3 links_count 3\n"; }, {1222}, KX_OK, true},
        Damage{"BlockInUseMarkedFree",
               [](Check& disk) { return "freeb " + std::to_string(disk.Block("/d2/f1")) + "\n"; },
               {1225}, KX_OK, true},
        Damage{"FreeBlockMarkedInUse", [](Check&) { return "setb 20000\n"; }, {1224}, KX_OK, true},
        Damage{"InodeInUseMarkedFree", [](Check&) { return "freei /d1/f1\n"; }, {1227}, KX_OK, true},
        Damage{"FreeInodeMarkedInUse", [](Check&) { return "seti <3000>\n"; }, {1226}, KX_OK, true},
        Damage{"BitmapAndCountsDisagree",
               [](Check& disk) {
                   return "freeb " + std::to_string(disk.Block("/d1/f3")) + "\nsetb 20000 3\nset_bg 2 free_blocks_count 1\n";
               },
               {1224, 1224, 1224, 1225, 1231}, KX_OK, true},
        Damage{"FreeBlocksOfTheWholeWrong", [](Check&) { return "ssv free_blocks_count 100\n"; }, {1232}, KX_OK, true},
        Damage{"FreeInodesOfAGroupWrong", [](Check&) { return "set_bg 1 free_inodes_count 5\n"; }, {1228}, KX_OK, true},
        Damage{"DirectoriesOfAGroupWrong", [](Check&) { return "set_bg 0 used_dirs_count 50\n"; }, {1229}, KX_OK, true},
        Damage{"UnattachedEmptyFileGoes",
               [](Check& disk) { return "write " + disk.HostFile(0, 5).string() + " empty\nunlink /empty\n"; },
               {1220, 1226, 1228, 1230}, KX_OK, true, {1220}},
        // What the check does not repair stops it.
        Damage{"BlockBeyondTheEnd", [](Check&) { return "sif /d1/f1 block[0] 9999999\n"; }, {1212}, KX_ERR_CANCELLED,
               false},
        Damage{"TwoFilesShareABlock",
               [](Check& disk) { return "sif /d2/f2 block[0] " + std::to_string(disk.Block("/d2/f1")) + "\n"; },
               {}, EXT2_ERR_CORRUPT, false},
        Damage{"BrokenDirectoryRecord", BreakRecord, {1109}, KX_ERR_CANCELLED, false},
        Damage{"UnattachedFile", [](Check&) { return "unlink /d1/f2\n"; }, {1221}, KX_ERR_CANCELLED, false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace

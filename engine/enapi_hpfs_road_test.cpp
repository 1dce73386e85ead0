// HPFS on the road of queued operations, in-process, on the "hpfs" machine:
// the builder queues a resize of the HPFS volume and a conversion of a FAT16
// volume; Apply runs them through the batch file, the executor and the
// engine. Linux's own driver mounts the results strictly and compares
// every file with what the volume held before.
#include <map>

#include "enapi_batch_road_test.h"
#include "engine/fsengines.h"
#include "hpfs/hpfs_read.h"
#include "hpfs_second_round.h"
#include "umlinux.h"

namespace {

using namespace batchroad;

// Disk 0 of "hpfs": FAT16 FATDATA over cylinders 4-8, HPFS OS2DATA over 9-13.
constexpr u32 FATDATA_START = 4 * CYL, FATDATA_COUNT = 5 * CYL;
constexpr u32 OS2_START = 9 * CYL, OS2_COUNT = 5 * CYL;

#ifdef HPFSMAKE_BIN
constexpr const char* kMaker = HPFSMAKE_BIN;
#else
constexpr const char* kMaker = "hpfsmake";
#endif

class HpfsRoad : public BatchRoad {
protected:
    static u32 le32(const std::vector<std::uint8_t>& b, std::size_t at) { return entest::Le32(b, at); }
    void SetUp() override {
        MachineTest::SetUp();
        Make("hpfs");
        if (HasFatalFailure()) return;
        Prepare();
        if (HasFatalFailure()) return;
        SetArgs({});
        u32 out = 0;
        ASSERT_EQ(builder.StartEngine(EN_START_ARGLIST, nullptr, Argc(), Argv(), &out), KX_OK);
        for (disk_info_tag* di = diFirst; di; di = di->next) entest::ModelDisk(di, drives[di->diskNumber], fss, parts);
    }
    // The disks as the machine has them before the engine starts.
    virtual void Prepare() {}
    // The volume's files as our reader gives them, by path.
    static std::map<std::string, std::vector<u8>> Files(partition_info_tag* pi) {
        std::map<std::string, std::vector<u8>> out;
        std::vector<HPFS_ENTRY_INFO> tree;
        EXPECT_EQ(HpfsListTree(pi, &tree), KX_OK);
        for (const auto& e : tree) {
            if (e.dir) continue;
            EXPECT_EQ(HpfsReadFile(pi, e.fnode, &out[e.path]), KX_OK) << e.path;
        }
        return out;
    }
    // Writes the files under a host folder, for Linux to compare with.
    std::filesystem::path Host(const std::map<std::string, std::vector<u8>>& files, const std::string& name) {
        auto root = tmp_.path() / name;
        for (const auto& [path, bytes] : files) {
            std::string rel = path;
            for (char& c : rel)
                if (c == '\\') c = '/';
            std::filesystem::create_directories((root / rel).parent_path());
            testsupport::write_file(root / rel, bytes);
        }
        return root;
    }
    // Linux mounts partition `number` of each disk image strictly and finds
    // the tree on each.
    void ExpectLinuxSees(const std::vector<std::filesystem::path>& images, int number, const std::filesystem::path& tree) {
        ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS checks need Linux's driver";
        std::vector<testsupport::UmlDisk> disks;
        std::string script = "M=$WORK/mnt; mkdir -p $M\n";
        for (std::size_t i = 0; i < images.size(); ++i) {
            disks.push_back({images[i], false});
            const std::string dev = std::string("/dev/ubd") + static_cast<char>('a' + i) + std::to_string(number);
            script += "mount -t hpfs -o ro,check=strict " + dev + " $M && diff -r " + tree.string() + " $M && echo SAME-" +
                      dev + "\numount $M\n";
        }
        auto r = testsupport::run_uml(disks, script, tmp_.path() / "uml");
        EXPECT_TRUE(r.finished) << r.problem;
        for (std::size_t i = 0; i < images.size(); ++i)
            EXPECT_NE(r.output.find(std::string("SAME-/dev/ubd") + static_cast<char>('a' + i)), std::string::npos)
                << r.output;
        EXPECT_EQ(testsupport::uml_driver_errors(r), "") << r.output;
    }
};

TEST_F(HpfsRoad, QueuedShrinkAndGrowOfAnHpfsVolumeKeepItsFiles) {
    VPartitionView* os2 = At(0, OS2_START);
    ASSERT_EQ(os2->pi->fsKind, FS_HPFS);
    const auto before = Files(os2->pi);
    ASSERT_FALSE(before.empty());
    UNIQUE_PARTITION_ID id{};
    ASSERT_EQ(builder.GetUniqueID(os2, &id), 1);
    os2->entry.sectorCount = 3 * CYL;
    ASSERT_EQ(builder.AddAdjustOp(os2, id), 1);
    Apply("ADJUST");
    partition_info_tag* pi = At(0, OS2_START)->pi;
    EXPECT_EQ(SfdiskSize(0, OS2_START), 3u * CYL);
    EXPECT_EQ(pi->sectorCount, 3u * CYL);
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
    EXPECT_EQ(Files(pi), before);
    auto shrunk = tmp_.path() / "shrunk.img";
    std::filesystem::copy_file(Image(0), shrunk);

    ASSERT_EQ(builder.GetUniqueID(os2, &id), 1);
    os2->entry.sectorCount = OS2_COUNT;
    ASSERT_EQ(builder.AddAdjustOp(os2, id), 1);
    Apply("ADJUST");
    EXPECT_EQ(SfdiskSize(0, OS2_START), OS2_COUNT);
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
    EXPECT_EQ(Files(pi), before);
    const auto tree = Host(before, "before");
    ExpectLinuxSees({shrunk, Image(0)}, 3, tree);
}

TEST_F(HpfsRoad, QueuedConversionMakesHpfsOfAFatVolume) {
    const auto before = Sums(0, FATDATA_START);
    auto extracted = tmp_.path() / "extracted";
    std::filesystem::create_directories(extracted);
    auto r = testsupport::run({"mcopy", "-s", "-n", "-i", Where(0, FATDATA_START), "::*", extracted.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    VPartitionView* fat = At(0, FATDATA_START);
    ASSERT_EQ(fat->pi->fsKind, FS_FAT);
    UNIQUE_PARTITION_ID id{};
    ASSERT_EQ(builder.GetUniqueID(fat, &id), 1);
    ASSERT_EQ(builder.AddConvertToOp(fat, id, FS_HPFS), 1);
    Apply("CONVERT");
    partition_info_tag* pi = At(0, FATDATA_START)->pi;
    EXPECT_EQ(pi->fsKind, FS_HPFS);
    EXPECT_EQ(entest::SfdiskEntry(Image(0), FATDATA_START).type, 0x07u);
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
    EXPECT_EQ(Files(pi).size(), before.size());
    ExpectLinuxSees({Image(0)}, 2, extracted);
}

// A move up by a cylinder into the free space behind: the source and the
// target overlap, the volume's bad-sector list and boot sector follow it.
TEST_F(HpfsRoad, AMovedHpfsVolumeKeepsItsFiles) {
    partition_info_tag* pi = At(0, OS2_START)->pi;
    const auto before = Files(pi);
    ASSERT_EQ(enMove(pi, OS2_START + CYL, 0), KX_OK) << Trace();
    pi = nullptr;
    for (partition_info_tag* p = GetDi(0)->firstPi; p; p = p->next)
        if (p->startSector == OS2_START + CYL && p->fsKind == FS_HPFS) pi = p;
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(SfdiskSize(0, OS2_START + CYL), OS2_COUNT);
    EXPECT_EQ(le32(Sector(0, OS2_START + CYL), 28), OS2_START + CYL) << "hidden sectors";
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
    EXPECT_EQ(Files(pi), before);
    ExpectLinuxSees({Image(0)}, 3, Host(before, "before"));
}

// OS2DATA made so that its shrink to three cylinders needs the second
// placement round of its system structures.
class HpfsRoadSecondRound : public HpfsRoad {
protected:
    void Prepare() override {
        tree = tmp_.path() / "tree";
        std::filesystem::create_directories(tree / "Sub");
        for (int i = 0; i < 5; ++i)
            testsupport::write_file(tree / ("File " + std::to_string(i) + ".txt"),
                                    std::vector<std::uint8_t>(2500u * (i + 1), static_cast<std::uint8_t>('p' + i)));
        testsupport::write_file(tree / "Sub" / "inner.bin", std::vector<std::uint8_t>(50000, 0x3A));
        ASSERT_EQ(testsupport::make_hpfs_for_a_second_round(Image(0), OS2_START, OS2_COUNT, 3 * CYL, tree, kMaker), "");
    }
    std::filesystem::path tree;
};

TEST_F(HpfsRoadSecondRound, AShrinkThatNeedsTheSecondPlacementRoundKeepsEveryFile) {
    VPartitionView* os2 = At(0, OS2_START);
    ASSERT_EQ(os2->pi->fsKind, FS_HPFS);
    const auto before = Files(os2->pi);
    UNIQUE_PARTITION_ID id{};
    ASSERT_EQ(builder.GetUniqueID(os2, &id), 1);
    os2->entry.sectorCount = 3 * CYL;
    ASSERT_EQ(builder.AddAdjustOp(os2, id), 1);
    Apply("ADJUST");
    partition_info_tag* pi = At(0, OS2_START)->pi;
    EXPECT_EQ(SfdiskSize(0, OS2_START), 3u * CYL);
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
    EXPECT_EQ(Files(pi), before);
    ExpectLinuxSees({Image(0)}, 3, tree);
}

}  // namespace

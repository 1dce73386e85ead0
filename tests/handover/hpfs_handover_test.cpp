// HPFS operations handed over to the boot-time executor: on the "hpfs"
// machine, with the FAT16 and the HPFS volume in use, the builder queues a
// shrink of the HPFS volume and a conversion of the FAT16 one; `ntsim boot`
// runs the real ardboot, which carries both out on the text screen. Linux's
// own driver then mounts both volumes strictly and finds every file.
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/batch_builder.h"
#include "engine/enapi.h"
#include "entest.h"
#include "entest_model.h"
#include "handover_queue.h"
#include "hpfs_second_round.h"
#include "recording_bridge.h"
#include "umlinux.h"

namespace {

constexpr u32 CYL = 16065;
constexpr u32 FATDATA_START = 4 * CYL, OS2_START = 9 * CYL, OS2_NEW_COUNT = 3 * CYL;

#ifdef ARDBOOT_BIN
constexpr const char* kArdboot = ARDBOOT_BIN;
#else
constexpr const char* kArdboot = nullptr;
#endif
#ifdef HPFSMAKE_BIN
constexpr const char* kMaker = HPFSMAKE_BIN;
#else
constexpr const char* kMaker = "hpfsmake";
#endif

class HpfsHandover : public handover::QueueTest {
protected:
    std::filesystem::path Extract(u32 start, const std::string& name) {
        auto dir = tmp_.path() / name;
        std::filesystem::create_directories(dir);
        auto r = testsupport::run({"mcopy", "-s", "-n", "-i", ImageAt(0, start), "::*", dir.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        return dir;
    }
    std::string Sfdisk() const { return testsupport::run({testsupport::sbin("sfdisk"), "-d", Image(0).string()}).out; }
    // The boot that runs the committed batch: the keys pressed, the lines shown.
    void BootAndRun(const std::string& press, const std::vector<const char*>& shown) {
        auto keys = tmp_.path() / "keys";
        testsupport::write_file(keys, {press.begin(), press.end()});
        auto boot = testsupport::run({"env", std::string("ARDBOOT_BIN=") + kArdboot, testsupport::ntsim_bin(), "boot",
                                      dir_.string(), "--keys", keys.string()});
        EXPECT_EQ(boot.status, 0) << boot.out;
        for (const char* line : shown) EXPECT_NE(boot.out.find(line), std::string::npos) << line << "\n" << boot.out;
    }
};

TEST_F(HpfsHandover, AShrinkOfHpfsAndAConversionToHpfsRunAtBoot) {
    ASSERT_NE(kArdboot, nullptr) << "the boot-time program (target ardboot) is not built";
    ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS checks need Linux's driver";
    Make("hpfs");
    SetIni("clock", "1999-06-01 12:00:00 x200");
    SetIni("busy", "D, E");
    // The FAT volume's files now; the HPFS volume holds the samples too.
    const auto fatFiles = Extract(FATDATA_START, "fatdata");

    QueueForBoot([&](KXBatchMgrBuild& builder, Parts& parts) {
        VPartitionView* fat = entest::ModelPartAt(parts, 0, FATDATA_START);
        VPartitionView* os2 = entest::ModelPartAt(parts, 0, OS2_START);
        ASSERT_TRUE(fat && os2);
        ASSERT_EQ(os2->pi->fsKind, FS_HPFS);
        UNIQUE_PARTITION_ID id{};
        EXPECT_EQ(builder.GetUniqueID(os2, &id), 0) << "E: is in use";
        os2->entry.sectorCount = OS2_NEW_COUNT;
        ASSERT_EQ(builder.AddAdjustOp(os2, id), 1);
        EXPECT_EQ(builder.GetUniqueID(fat, &id), 0) << "D: is in use";
        ASSERT_EQ(builder.AddConvertToOp(fat, id, FS_HPFS), 1);
    });
    BootAndRun("@600000 enter", {"Current operation (1 of 2)", "Current operation (2 of 2)", "All operations completed."});

    const std::string table = Sfdisk();
    EXPECT_TRUE(std::regex_search(table, std::regex("start=\\s*" + std::to_string(OS2_START) + ", size=\\s*" +
                                                    std::to_string(OS2_NEW_COUNT) + ", type=7\\b")))
        << table;
    EXPECT_TRUE(std::regex_search(table, std::regex("start=\\s*" + std::to_string(FATDATA_START) + ",.*type=7\\b")))
        << table;
    // The samples the machine's volumes were made with, on both.
    auto r = testsupport::run_uml(
        {{Image(0), false}},
        "M=$WORK/mnt; mkdir -p $M\n"
        "mount -t hpfs -o ro,check=strict /dev/ubda3 $M && diff -r " + fatFiles.string() + " $M && echo SAME-OS2\n"
        "umount $M\n"
        "mount -t hpfs -o ro,check=strict /dev/ubda2 $M && diff -r " + fatFiles.string() + " $M && echo SAME-FAT\n"
        "umount $M\n",
        tmp_.path() / "uml");
    EXPECT_TRUE(r.finished) << r.problem;
    EXPECT_NE(r.output.find("SAME-OS2"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("SAME-FAT"), std::string::npos) << r.output;
    EXPECT_EQ(testsupport::uml_driver_errors(r), "") << r.output;
}

// OS2DATA made so that its shrink to three cylinders needs the second
// placement round of its system structures: at boot the shrink succeeds and
// Linux's strict mount finds every file as it was.
TEST_F(HpfsHandover, AShrinkThatNeedsTheSecondPlacementRoundRunsAtBoot) {
    ASSERT_NE(kArdboot, nullptr) << "the boot-time program (target ardboot) is not built";
    ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS checks need Linux's driver";
    Make("hpfs");
    SetIni("clock", "1999-06-01 12:00:00 x200");
    SetIni("busy", "E");
    const auto tree = tmp_.path() / "tree";
    std::filesystem::create_directories(tree / "Sub");
    for (int i = 0; i < 5; ++i)
        testsupport::write_file(tree / ("File " + std::to_string(i) + ".txt"),
                                std::vector<std::uint8_t>(3000u * (i + 1), static_cast<std::uint8_t>('k' + i)));
    testsupport::write_file(tree / "Sub" / "inner.bin", std::vector<std::uint8_t>(70000, 0x5C));
    ASSERT_EQ(testsupport::make_hpfs_for_a_second_round(Image(0), OS2_START, 5 * CYL, OS2_NEW_COUNT, tree, kMaker), "");

    QueueForBoot([&](KXBatchMgrBuild& builder, Parts& parts) {
        VPartitionView* os2 = entest::ModelPartAt(parts, 0, OS2_START);
        ASSERT_TRUE(os2);
        ASSERT_EQ(os2->pi->fsKind, FS_HPFS);
        UNIQUE_PARTITION_ID id{};
        EXPECT_EQ(builder.GetUniqueID(os2, &id), 0) << "E: is in use";
        os2->entry.sectorCount = OS2_NEW_COUNT;
        ASSERT_EQ(builder.AddAdjustOp(os2, id), 1);
    });
    BootAndRun("@600000 enter", {"Current operation (1 of 1)", "All operations completed."});

    const std::string table = Sfdisk();
    EXPECT_TRUE(std::regex_search(table, std::regex("start=\\s*" + std::to_string(OS2_START) + ", size=\\s*" +
                                                    std::to_string(OS2_NEW_COUNT) + ", type=7\\b")))
        << table;
    auto r = testsupport::run_uml(
        {{Image(0), false}},
        "M=$WORK/mnt; mkdir -p $M\n"
        "mount -t hpfs -o ro,check=strict /dev/ubda3 $M && diff -r " + tree.string() + " $M && echo SAME\n"
        "umount $M\n",
        tmp_.path() / "uml");
    EXPECT_TRUE(r.finished) << r.problem;
    EXPECT_NE(r.output.find("SAME"), std::string::npos) << r.output;
    EXPECT_EQ(testsupport::uml_driver_errors(r), "") << r.output;
}

}  // namespace

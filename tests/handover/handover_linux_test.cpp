// ext2 and swap operations queued for the boot-time executor on the
// "linux" machine: a label of C: (which holds the Windows directory) makes
// the batch wait for the restart, and `ntsim boot` runs the real ardboot
// over the resizes and the move. Volumes are judged by e2fsck and debugfs,
// the tables by sfdisk.
#include <memory>
#include <vector>

#include "engine/batch_builder.h"
#include "engine/enapi.h"
#include "entest.h"
#include "entest_model.h"
#include "ext2tools.h"
#include "handover_boot.h"
#include "recording_bridge.h"

namespace {

constexpr u32 CYL = 16065;
// First sectors on disk 1, each 63 sectors past a cylinder boundary, so a partition ending n
// cylinders after that boundary holds n * CYL - 63 sectors: seven cylinders give 112392.
constexpr u32 OLD_START = 63, REV1_START = 8 * CYL + 63, SWAP_START = 18 * CYL + 63;

using entest::ModelFs;

using handover::ModelEngine;

class LinuxHandover : public entest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        if (!handover::kArdboot) GTEST_SKIP() << "the boot-time program (target ardboot) is not built";
        Make("linux");
        SetIni("clock", "1999-06-01 12:00:00 x200");
    }
    std::string Dev(u32 start) const { return testsupport::ext2_device(Image(1), start); }
    std::uint64_t Size(u32 start) const { return entest::SfdiskEntry(Image(1), start).size; }

    // Each edit is made in the model first and then handed to the builder with an id taken before
    // the edit. The one id variable is reused, so an operation must be added before the next
    // GetUniqueID call. An ASSERT here returns from this helper alone, so the caller has to check
    // HasFatalFailure.
    void QueueAndApply() {
        SetArgs({});
        KXBatchMgrBuild builder;
        testsupport::RecordingBridge bridge;
        u32 out = 0;
        ASSERT_EQ(builder.StartEngine(EN_START_ARGLIST, nullptr, Argc(), Argv(), &out), KX_OK) << Trace();
        VDriveView drives[2];
        // These vectors own the objects behind the raw pointers used below, so they have to
        // outlive the builder's work and the registry plan.
        std::vector<std::unique_ptr<ModelFs>> fss;
        std::vector<std::unique_ptr<VPartitionView>> parts;
        for (int d = 0; d < 2; ++d) entest::ModelDisk(GetDi(d), drives[d], fss, parts);
        auto at = [&](int disk, u32 start) -> VPartitionView* {
            for (auto& p : parts)
                if (p->pi->disk->diskNumber == disk && p->entry.startSector == start) return p.get();
            return nullptr;
        };
        // All four are looked up before any edit, because the lookup compares the model's current
        // start sector: once swap is moved, SWAP_START would find nothing.
        VPartitionView* c = at(0, 63);
        VPartitionView* old = at(1, OLD_START);
        VPartitionView* rev1 = at(1, REV1_START);
        VPartitionView* swap = at(1, SWAP_START);
        ASSERT_TRUE(c && old && rev1 && swap);

        UNIQUE_PARTITION_ID id{};
        EXPECT_EQ(builder.GetUniqueID(c, &id), 0) << "C: holds the Windows directory";
        static_cast<ModelFs*>(c->fileSystem)->label = "BOOTED";
        ASSERT_EQ(builder.AddSetVolLabelOp(c, id), 1);
        ASSERT_EQ(builder.GetUniqueID(old, &id), 1);
        old->entry.sectorCount = 7 * CYL - 63;
        ASSERT_EQ(builder.AddAdjustOp(old, id), 1);
        ASSERT_EQ(builder.GetUniqueID(rev1, &id), 1);
        rev1->entry.sectorCount = 3 * CYL - 63;
        ASSERT_EQ(builder.AddAdjustOp(rev1, id), 1);
        ASSERT_EQ(builder.GetUniqueID(swap, &id), 1);
        // Only the start changes, from 289233 to 305298, one cylinder up; the sector count stays
        // as it was.
        swap->entry.startSector = 19 * CYL + 63;
        ASSERT_EQ(builder.AddAdjustOp(swap, id), 1);
        EXPECT_EQ(builder.IsRebootNeeded(), 1u);

        ModelEngine model;
        // The plan is built from the same drives that were edited above, so this has to come after
        // the last edit.
        model.drives = {&drives[0], &drives[1]};
        ASSERT_EQ(ntDiskInfoBuildVirtual(&model), KX_OK) << Trace();
        EXPECT_EQ(builder.Commit(nullptr), KX_OK) << Trace();
        EXPECT_TRUE(RestartRecorded() || entest::gExits > 0);
        builder.PurgeLists();
        EXPECT_EQ(builder.StopEngine(), KX_OK);
        CloseLibrary();
    }
};

TEST_F(LinuxHandover, ResizesAndAMoveRunAtBoot) {
    // The contents are recorded before anything is queued, as the reference for the checks after
    // the boot.
    const auto old = testsupport::ext2_tree(Dev(OLD_START), tmp_.path());
    const auto rev1 = testsupport::ext2_tree(Dev(REV1_START), tmp_.path());
    const auto page = testsupport::read_bytes(Image(1), u64{SWAP_START} * 512, 4096);
    QueueAndApply();
    if (HasFatalFailure()) return;
    auto run = handover::Boot(dir_, tmp_.path());
    EXPECT_EQ(run.status, 0) << run.out;
    // Four operations: the label, the two resizes and the move.
    EXPECT_NE(run.out.find("Current operation (4 of 4)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("All operations completed."), std::string::npos) << run.out;

    EXPECT_EQ(Size(OLD_START), 7u * CYL - 63);
    EXPECT_EQ(Size(REV1_START), 3u * CYL - 63);
    EXPECT_EQ(Size(19 * CYL + 63), CYL - 63u);
    for (const auto& [start, tree] : {std::pair{OLD_START, old}, std::pair{REV1_START, rev1}}) {
        SCOPED_TRACE(start);
        auto check = testsupport::e2fsck(Dev(start));
        EXPECT_EQ(check.status, 0) << check.out;
        // A "? no" in the output is a repair question that e2fsck answered with no, so it counts
        // as damage besides the exit status.
        EXPECT_EQ(check.out.find("? no"), std::string::npos) << check.out;
        EXPECT_TRUE(testsupport::ext2_tree(Dev(start), tmp_.path()) == tree);
    }
    // Two sectors make one 1 KB block: 112392 sectors give 56196 blocks, so the file system must
    // fill its resized partition exactly.
    EXPECT_EQ(testsupport::dumpe2fs(Dev(OLD_START))["Block count"], std::to_string((7 * CYL - 63) / 2));
    EXPECT_EQ(testsupport::read_bytes(Image(1), u64{19 * CYL + 63} * 512, 4096), page);
    // The new label shows that the operation on C: ran too, not just those on disk 1.
    EXPECT_NE(testsupport::run({"mlabel", "-s", "-i", ImageAt(0, 63), "::"}).out.find("BOOTED"), std::string::npos);
}

}  // namespace

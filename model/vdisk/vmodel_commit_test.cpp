// Apply, both roads: at once on volumes that can be locked (the model read
// again must equal the plan), and through ardboot at the next boot when C:
// is among them; Cancel at the restart question leaves everything as it was.
#include <filesystem>
#include <map>
#include <random>

#include "vmodel_fixture.h"

namespace vmtest {
namespace {

#ifdef ARDBOOT_BIN
// Path of the ardboot program, given by the build. Without it the pointer is null and the test of
// the restart road skips itself.
constexpr const char* kArdboot = ARDBOOT_BIN;
#else
constexpr const char* kArdboot = nullptr;
#endif

// Adds to the model fixture what a commit needs: files inside a volume, a second reading of the
// disks, and a simulated boot.
class Commit : public ModelTest {
public:
    // Puts a generated file into the volume at start by way of mtools, past the engine. The model
    // keeps its old usage figures until Reloaded is called.
    void Put(int disk, u32 start, const std::string& name, std::size_t bytes, int seed) {
        std::string text(bytes, '\0');
        // A repeatable pattern that differs by seed: with seed 0 the text begins a, h, o, v, c,
        // since 4 * 7 = 28 and 28 % 26 = 2. Files that get swapped or damaged then show up in the
        // checksums.
        for (std::size_t k = 0; k < bytes; ++k) text[k] = static_cast<char>('a' + (k * 7 + seed) % 26);
        auto local = tmp_.path() / "put.tmp";
        testsupport::write_file(local, {text.begin(), text.end()});
        auto r = testsupport::run({"mcopy", "-o", "-i", ImageAt(disk, start), local.string(), "::" + name});
        // Leaves Put but not the calling test, which carries on after a failed copy.
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // The model again from the disks as a fresh program start reads them.
    std::vector<Shown> Reloaded() {
        // The old engine goes before the new one is built. Pointers to its drives, partitions and
        // operations are dead from here on, so callers fetch them again.
        engine.reset();
        engine = std::make_unique<VEngine>();
        u32 out = 0;
        EXPECT_EQ(engine->CreateBatchBuilder(EN_START_ARGLIST, nullptr, Argc(), Argv(), &out), KX_OK);
        EXPECT_EQ(engine->Load(0), KX_OK);
        // The global still points at the destroyed engine until this line.
        gVEngine = engine.get();
        return UsedNodes(*engine);
    }
    std::string BootExecute() { return HivexGet("ControlSet001\\Control\\Session Manager", "BootExecute"); }
    // Runs the boot simulator on the machine's directory with keys fed from a file. named decides
    // whether the simulator is told where ardboot is.
    testsupport::RunResult Boot(const std::string& keys, bool named) {
        std::vector<std::string> argv = {"env"};
        // Needs kArdboot to be non-null, which the caller makes sure of by skipping first.
        if (named) argv.push_back(std::string("ARDBOOT_BIN=") + kArdboot);
        else argv.insert(argv.end(), {"-u", "ARDBOOT_BIN"});
        argv.insert(argv.end(), {testsupport::ntsim_bin(), "boot", dir_.string()});
        auto script = tmp_.path() / "keys";
        testsupport::write_file(script, {keys.begin(), keys.end()});
        argv.insert(argv.end(), {"--keys", script.string()});
        return testsupport::run(argv);
    }
};

constexpr u32 kTools = 3 * CYL;

TEST_F(Commit, NothingQueuedWritesNothing) {
    Load("mixed");
    if (HasFatalFailure()) return;
    EXPECT_EQ(engine->CommitChanges(), KX_OK);
    // Starts as true so that the check below passes only if Mtype reports the batch file as
    // missing.
    bool there = true;
    Mtype("/KX_AX20.KXB", &there);
    EXPECT_FALSE(there);
}

// Queues a move, a label and a create over two disks, keeps the model as the plan, and compares it
// with the engine after the commit, with a fresh engine, and with outside tools.
TEST_F(Commit, LiveRoadRunsAtOnceAndTheReloadedModelIsThePlan) {
    Load("mixed");
    if (HasFatalFailure()) return;
    for (int i = 0; i < 6; ++i) Put(0, kTools, "F" + std::to_string(i) + ".BIN", 20000 * (i + 1), i);
    // Reload so the model sees the files.
    Reloaded();
    // Taken at the old place. The same sums must be found at 2 * CYL after the move.
    const auto sums = Sums(0, kTools);
    {
        CI_RESIZE move(CI_KIND_RESIZE, At(0, kTools));
        move.SetFreeBeforeMB(0);
        ASSERT_EQ(move.Apply(), KX_OK);
        ASSERT_EQ(bridge.lastCode, KX_OK);
    }
    // The move is already in the model, though not on the disk, so the partition is addressed at
    // its planned start.
    CI_LABEL label(At(0, 2 * CYL));
    ASSERT_EQ(label.SetNewLabel("MOVED", 0), KX_OK);
    ASSERT_EQ(label.ApplyLabel(0), KX_OK);
    {
        CI_CREATE create(FreeAround(1, 9 * CYL));
        create.SetPartitionClass(VPART_PRIMARY);
        ASSERT_EQ(create.SetNewLabel("FRESH", FS_FAT), KX_OK);
        ASSERT_EQ(create.Apply(), KX_OK);
        ASSERT_EQ(bridge.lastCode, KX_OK);
    }
    // Guards the premise of the test: a plan that needed a restart would not exercise this road.
    ASSERT_EQ(engine->CanCommitLive(), 1);
    const std::vector<Shown> planned = UsedNodes(*engine);

    EXPECT_EQ(engine->CommitChanges(), KX_OK) << Trace();
    EXPECT_EQ(engine->disksChanged, 1u);
    EXPECT_FALSE(engine->HasPendingOperations());
    // The engine rereads the disks after the commit, so this compares what was written with what
    // was planned.
    EXPECT_EQ(UsedNodes(*engine), planned) << Describe(UsedNodes(*engine)) << "---\n" << Describe(planned);
    EXPECT_FALSE(RestartRecorded());
    // A fresh start reads the same; the outside tools agree.
    EXPECT_EQ(Reloaded(), planned);
    entest::SfPart moved = entest::SfdiskEntry(Image(0), 2 * CYL);
    EXPECT_EQ(moved.size, CYL);
    // The volume is checked with the planned start and size, so file system structures that
    // disagree with the new place show up here.
    auto fsck = FsckCopy(0, 2 * CYL, CYL);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_EQ(Sums(0, 2 * CYL), sums);
    EXPECT_NE(testsupport::run({"mlabel", "-s", "-i", ImageAt(0, 2 * CYL), "::"}).out.find("MOVED"), std::string::npos);
    VPartition* made = At(1, 9 * CYL);
    ASSERT_TRUE(made);
    fsck = FsckCopy(1, made->Start(), made->Size());
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

TEST_F(Commit, ACopyRunsLiveAndKeepsEveryFile) {
    Load("mixed");
    if (HasFatalFailure()) return;
    for (int i = 0; i < 4; ++i) Put(0, kTools, "C" + std::to_string(i) + ".BIN", 15000 * (i + 1), i);
    Reloaded();
    const auto sums = Sums(0, kTools);
    CI_COPY copy(At(0, kTools));
    copy.SetTargetDrive(1);
    ASSERT_NE(copy.GetTargetIndex(), CI_NO_TARGET);
    ASSERT_EQ(copy.Apply(), KX_OK);
    ASSERT_EQ(bridge.lastCode, KX_OK);
    const auto planned = UsedNodes(*engine);
    const auto* op = static_cast<KXBatchCopy*>(Builder()->lists.opHead);
    ASSERT_TRUE(op);
    // Copied out before the commit, which empties the queue and with it the operation op points
    // to.
    const u32 start = op->dstStart, end = op->dstEnd;
    ASSERT_EQ(engine->CommitChanges(), KX_OK) << Trace();
    EXPECT_EQ(UsedNodes(*engine), planned) << Describe(UsedNodes(*engine)) << "---\n" << Describe(planned);
    EXPECT_EQ(entest::SfdiskEntry(Image(1), start).size, end - start);
    auto fsck = FsckCopy(1, start, end - start);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_EQ(Sums(1, start), sums);
    // The source must survive too, as a copy that harmed it would pass the check above.
    EXPECT_EQ(Sums(0, kTools), sums);
}

TEST_F(Commit, CancelAtTheRestartQuestionKeepsQueueAndModel) {
    Load("handover");
    if (HasFatalFailure()) return;
    CI_RESIZE shrink(CI_KIND_RESIZE, At(0, 63));
    // Makes the partition smaller by a little under 8 MB. This is the partition with C:, which is
    // why the commit cannot run live.
    shrink.SetSizeMB(shrink.GetSizeMB() - 7.9);
    ASSERT_EQ(shrink.Apply(), KX_OK);
    ASSERT_EQ(bridge.lastCode, KX_OK);
    EXPECT_EQ(engine->CanCommitLive(), 0);
    const auto planned = UsedNodes(*engine);
    const u16 ops = Builder()->GetOperationCount();
    // Answers are queued ahead, since CommitChanges asks the question while it runs.
    bridge.okCancelAnswers.push_back(UI_ANSWER_CANCEL);
    EXPECT_EQ(engine->CommitChanges(), VM_ERR_CANCELLED);
    EXPECT_EQ(Builder()->GetOperationCount(), ops);
    EXPECT_EQ(UsedNodes(*engine), planned);
    EXPECT_FALSE(RestartRecorded());
    // No boot entry may remain, or the next start would run ardboot for a plan the user turned
    // down.
    EXPECT_EQ(BootExecute().find("ardboot"), std::string::npos);
}

TEST_F(Commit, ADeclinedQuestionDoesNotForceARestart) {
    // The delete of the active C: is declined: its identity must not count.
    Load("handover");
    if (HasFatalFailure()) return;
    bridge.okCancelAnswers.push_back(UI_ANSWER_CANCEL);
    // A declined question is not an error: the call returns KX_OK and shows the refusal only by
    // queueing nothing.
    EXPECT_EQ(At(0, 63)->Drive()->DeletePartition(At(0, 63), 1), KX_OK);
    EXPECT_EQ(Builder()->GetOperationCount(), 0);
    EXPECT_EQ(Builder()->IsRebootNeeded(), 0u);
}

// Follows the whole handover: the commit prepares the boot, the simulator runs ardboot, and the
// finished disk must match the plan made before the restart.
TEST_F(Commit, RestartRoadIsCarriedOutByArdbootAtTheNextBoot) {
    if (!kArdboot) GTEST_SKIP() << "ardboot is not built";
    Load("handover");
    if (HasFatalFailure()) return;
    SetIni("clock", "1999-06-01 12:00:00 x200");
    const auto sums = Sums(0, 63);
    // Kept to prove two things later: that the backup BOOT.KXB equals it, and that the boot puts
    // it back.
    const std::string bootIni = Mtype("/BOOT.INI");
    CI_RESIZE shrink(CI_KIND_RESIZE, At(0, 63));
    shrink.SetSizeMB(shrink.GetSizeMB() - 7.9);
    ASSERT_EQ(shrink.Apply(), KX_OK);
    ASSERT_EQ(bridge.lastCode, KX_OK);
    const u32 newSize = At(0, 63)->Size();
    // The volume starts at sector 63, so this size ends it exactly on a cylinder boundary: 63 + 3
    // * CYL - 63 = 3 * CYL.
    ASSERT_EQ(newSize, 3 * CYL - 63);
    const auto planned = UsedNodes(*engine);

    // The restart is recorded and the program would end; here it comes back,
    // which the user is told as an error.
    EXPECT_EQ(engine->CommitChanges(), VM_ERR_MUST_RESTART) << Trace();
    EXPECT_TRUE(RestartRecorded() || entest::gExits > 0);
    std::string boot = BootExecute();
    // rfind with position 0 tests for a prefix: ardboot has to come first in the list.
    EXPECT_EQ(boot.rfind("autocheck ardboot", 0), 0u) << boot;
    EXPECT_NE(Mtype("/BOOT.INI").find("timeout=0"), std::string::npos);
    EXPECT_EQ(Mtype("/BOOT.KXB"), bootIni);
    bool there = false;
    HivexGet("DISK", "VirtualInfo", &there);
    EXPECT_TRUE(there);
    // Engine and library are closed before the simulator opens the same images and registry.
    engine.reset();
    CloseLibrary();

    auto first = Boot("@600000 enter", true);
    EXPECT_EQ(first.status, 0) << first.out;
    // The second boot gets no path to ardboot and must still succeed, with the entry in
    // BootExecute gone afterwards.
    auto second = Boot("@600000 enter", false);
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(BootExecute().find("ardboot"), std::string::npos);
    EXPECT_EQ(entest::SfdiskEntry(Image(0), 63).size, newSize);
    auto fsck = FsckCopy(0, 63, newSize);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    auto now = Sums(0, 63);
    for (const auto& [path, sum] : sums) {
        std::string name = path;
        for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // These files change during the handover itself, so their sums may differ. BOOT.INI gets
        // its own comparison below.
        if (name == "BOOT.INI" || name == "BOOT.KXB" || name == "KX_AX20.KXB" || name.find("SYSTEM") != std::string::npos ||
            name.find("KX_") != std::string::npos)
            continue;
        // operator[] adds an empty sum for a path that has disappeared, so a lost file fails here
        // as well.
        EXPECT_EQ(now[path], sum) << path;
    }
    EXPECT_EQ(Mtype("/BOOT.INI"), bootIni);
    win32::ResetForTests();
    EXPECT_EQ(Reloaded(), planned);
}

// A halved cluster size and a move of one FAT12 volume, in either order: the
// queue carries the new layout and type byte into every later operation, and
// the engine carries out both.
struct ClusterAndMove {
    const char* name;
    bool clusterFirst;
    friend void PrintTo(const ClusterAndMove& c, std::ostream* os) { *os << c.name; }
};

class ClusterThenMove : public Commit, public testing::WithParamInterface<ClusterAndMove> {
public:
    // Finds the volume by its label, because its start sector changes with the move and its node
    // with a reload.
    VPartition* Small() {
        for (VPartition* p = engine->GetDrive(1)->First(); p; p = p->Next()) {
            char text[16] = {};
            if (!p->IsFree()) p->FS()->GetVolumeLabel(text, sizeof text, 0, nullptr);
            // Compares the beginning only, so padding after the name does no harm. For a free
            // region the buffer stays empty and does not match.
            if (std::string(text).rfind("SMALL", 0) == 0) return p;
        }
        ADD_FAILURE() << "no SMALL on disk 1";
        return nullptr;
    }
    void HalveClusters() {
        CI_RESIZE c(CI_KIND_CLUSTER_ANALYSIS, Small());
        ASSERT_EQ(c.clusterBytes, 2048u);
        c.SetClusterSize(1024);
        ASSERT_EQ(c.Apply(), KX_OK);
        ASSERT_EQ(bridge.lastCode, KX_OK) << Trace();
    }
    void MoveLeft() {
        CI_RESIZE m(CI_KIND_RESIZE, Small());
        // Without free space in front there would be nothing to move into and the test would prove
        // nothing.
        ASSERT_GT(m.freeBeforeMB, 0);
        m.SetFreeBeforeMB(0);
        ASSERT_EQ(m.sizeSectors, m.initialSectors) << "a move keeps the size";
        ASSERT_EQ(m.Apply(), KX_OK);
        ASSERT_EQ(bridge.lastCode, KX_OK) << Trace();
    }
};

TEST_P(ClusterThenMove, QueuesTheNewLayoutAndAppliesLive) {
    Load("demo");
    if (HasFatalFailure()) return;
    // Read as plain numbers now, since the reload below destroys the node they come from.
    const u32 oldStart = Small()->Start(), size = Small()->Size();
    for (int i = 0; i < 5; ++i) Put(1, oldStart, "S" + std::to_string(i) + ".BIN", 9000 * (i + 1), i);
    Reloaded();
    const auto sums = Sums(1, oldStart);
    ASSERT_EQ(Small()->Type(), 0x01);
    if (GetParam().clusterFirst) HalveClusters();
    // The assertions in HalveClusters end that helper only, so the test checks for a fatal failure
    // after each step.
    if (HasFatalFailure()) return;
    MoveLeft();
    if (HasFatalFailure()) return;
    if (!GetParam().clusterFirst) HalveClusters();
    if (HasFatalFailure()) return;

    VPartition* small = Small();
    ASSERT_TRUE(small);
    auto* view = static_cast<VFatFileSystem*>(small->FS());
    EXPECT_EQ(view->clusterBytes, 1024u);
    EXPECT_EQ(view->fatKind, 2);
    // Half the cluster size gives about twice as many clusters, too many for FAT12. The volume
    // becomes FAT16 and its type goes from 0x01 to 0x04.
    EXPECT_EQ(small->Type(), 0x04);
    EXPECT_LT(small->Start(), oldStart);
    EXPECT_EQ(small->Size(), size);
    // Each operation of SMALL starts from what the one before it left; one of
    // them keeps its place while the layout changes, as the engine needs.
    u32 start = oldStart;
    u8 type = 0x01;
    int layoutChanges = 0;
    // Follows SMALL through the queue. Move first: the ids are (oldStart, 0x01), then (new start,
    // 0x01). Clusters first: (oldStart, 0x01), then (oldStart, 0x04), as the second operation must
    // know the type the first one wrote.
    for (KXBatchOperation* op = Builder()->lists.opHead; op; op = op->next) {
        if (op->GetOperationType() != BATCH_ADJUST_FAT) continue;
        auto* fat = static_cast<KXBatchFATAdjust*>(op);
        EXPECT_EQ(op->id.startSector, start) << LineOf(op);
        EXPECT_EQ(op->id.partType, type) << LineOf(op);
        // An unchanged start marks the layout change. The type moves on to 0x04 only after it, so
        // what follows in the queue is held to the new value.
        if (fat->newStart == op->id.startSector) {
            EXPECT_EQ(fat->clusterBytes, 1024u) << LineOf(op);
            EXPECT_EQ(fat->fatType, FAT_LIMITS_FAT16) << LineOf(op);
            ++layoutChanges;
            type = 0x04;
        }
        start = fat->newStart;
    }
    EXPECT_EQ(layoutChanges, 1) << testing::PrintToString(Lines());
    EXPECT_EQ(start, small->Start());
    const std::vector<Shown> planned = UsedNodes(*engine);

    ASSERT_EQ(engine->CanCommitLive(), 1);
    EXPECT_EQ(engine->CommitChanges(), KX_OK) << Trace();
    EXPECT_EQ(Reloaded(), planned) << Describe(UsedNodes(*engine)) << "---\n" << Describe(planned);
    const u32 newStart = Small()->Start();
    entest::SfPart placed = entest::SfdiskEntry(Image(1), newStart);
    EXPECT_EQ(placed.size, size);
    EXPECT_EQ(placed.type, 0x04u);
    auto fsck = FsckCopy(1, newStart, size);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    auto info = testsupport::run({"minfo", "-i", ImageAt(1, newStart), "::"});
    // Two sectors of 512 bytes are the 1024 bytes asked for, read here by a tool that does not
    // share the engine's code.
    EXPECT_NE(info.out.find("cluster size: 2 sectors\n"), std::string::npos) << info.out;
    EXPECT_EQ(Sums(1, newStart), sums);
}

// Both orders run the same checks, because the final disk must not depend on which step was queued
// first.
INSTANTIATE_TEST_SUITE_P(Orders, ClusterThenMove,
                         testing::Values(ClusterAndMove{"ClusterFirst", true}, ClusterAndMove{"MoveFirst", false}),
                         [](const auto& order) { return std::string(order.param.name); });

}  // namespace
}  // namespace vmtest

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
constexpr const char* kArdboot = ARDBOOT_BIN;
#else
constexpr const char* kArdboot = nullptr;
#endif

class Commit : public ModelTest {
public:
    void Put(int disk, u32 start, const std::string& name, std::size_t bytes, int seed) {
        std::string text(bytes, '\0');
        for (std::size_t k = 0; k < bytes; ++k) text[k] = static_cast<char>('a' + (k * 7 + seed) % 26);
        auto local = tmp_.path() / "put.tmp";
        testsupport::write_file(local, {text.begin(), text.end()});
        auto r = testsupport::run({"mcopy", "-o", "-i", ImageAt(disk, start), local.string(), "::" + name});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // The model again from the disks as a fresh program start reads them.
    std::vector<Shown> Reloaded() {
        engine.reset();
        engine = std::make_unique<VEngine>();
        u32 out = 0;
        EXPECT_EQ(engine->CreateBatchBuilder(EN_START_ARGLIST, nullptr, Argc(), Argv(), &out), KX_OK);
        EXPECT_EQ(engine->Load(0), KX_OK);
        gVEngine = engine.get();
        return UsedNodes(*engine);
    }
    std::string BootExecute() { return HivexGet("ControlSet001\\Control\\Session Manager", "BootExecute"); }
    testsupport::RunResult Boot(const std::string& keys, bool named) {
        std::vector<std::string> argv = {"env"};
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
    bool there = true;
    Mtype("/KX_AX20.KXB", &there);
    EXPECT_FALSE(there);
}

TEST_F(Commit, LiveRoadRunsAtOnceAndTheReloadedModelIsThePlan) {
    Load("mixed");
    if (HasFatalFailure()) return;
    for (int i = 0; i < 6; ++i) Put(0, kTools, "F" + std::to_string(i) + ".BIN", 20000 * (i + 1), i);
    // Reload so the model sees the files.
    Reloaded();
    const auto sums = Sums(0, kTools);
    {
        CI_RESIZE move(CI_KIND_RESIZE, At(0, kTools));
        move.SetFreeBeforeMB(0);
        ASSERT_EQ(move.Apply(), KX_OK);
        ASSERT_EQ(bridge.lastCode, KX_OK);
    }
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
    ASSERT_EQ(engine->CanCommitLive(), 1);
    const std::vector<Shown> planned = UsedNodes(*engine);

    EXPECT_EQ(engine->CommitChanges(), KX_OK) << Trace();
    EXPECT_EQ(engine->disksChanged, 1u);
    EXPECT_FALSE(engine->HasPendingOperations());
    EXPECT_EQ(UsedNodes(*engine), planned) << Describe(UsedNodes(*engine)) << "---\n" << Describe(planned);
    EXPECT_FALSE(RestartRecorded());
    // A fresh start reads the same; the outside tools agree.
    EXPECT_EQ(Reloaded(), planned);
    entest::SfPart moved = entest::SfdiskEntry(Image(0), 2 * CYL);
    EXPECT_EQ(moved.size, CYL);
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
    const u32 start = op->dstStart, end = op->dstEnd;
    ASSERT_EQ(engine->CommitChanges(), KX_OK) << Trace();
    EXPECT_EQ(UsedNodes(*engine), planned) << Describe(UsedNodes(*engine)) << "---\n" << Describe(planned);
    EXPECT_EQ(entest::SfdiskEntry(Image(1), start).size, end - start);
    auto fsck = FsckCopy(1, start, end - start);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_EQ(Sums(1, start), sums);
    EXPECT_EQ(Sums(0, kTools), sums);
}

TEST_F(Commit, CancelAtTheRestartQuestionKeepsQueueAndModel) {
    Load("handover");
    if (HasFatalFailure()) return;
    CI_RESIZE shrink(CI_KIND_RESIZE, At(0, 63));
    shrink.SetSizeMB(shrink.GetSizeMB() - 7.9);
    ASSERT_EQ(shrink.Apply(), KX_OK);
    ASSERT_EQ(bridge.lastCode, KX_OK);
    EXPECT_EQ(engine->CanCommitLive(), 0);
    const auto planned = UsedNodes(*engine);
    const u16 ops = Builder()->GetOperationCount();
    bridge.okCancelAnswers.push_back(UI_ANSWER_CANCEL);
    EXPECT_EQ(engine->CommitChanges(), VM_ERR_CANCELLED);
    EXPECT_EQ(Builder()->GetOperationCount(), ops);
    EXPECT_EQ(UsedNodes(*engine), planned);
    EXPECT_FALSE(RestartRecorded());
    EXPECT_EQ(BootExecute().find("ardboot"), std::string::npos);
}

TEST_F(Commit, ADeclinedQuestionDoesNotForceARestart) {
    // The delete of the active C: is declined: its identity must not count.
    Load("handover");
    if (HasFatalFailure()) return;
    bridge.okCancelAnswers.push_back(UI_ANSWER_CANCEL);
    EXPECT_EQ(At(0, 63)->Drive()->DeletePartition(At(0, 63), 1), KX_OK);
    EXPECT_EQ(Builder()->GetOperationCount(), 0);
    EXPECT_EQ(Builder()->IsRebootNeeded(), 0u);
}

TEST_F(Commit, RestartRoadIsCarriedOutByArdbootAtTheNextBoot) {
    if (!kArdboot) GTEST_SKIP() << "ardboot is not built";
    Load("handover");
    if (HasFatalFailure()) return;
    SetIni("clock", "1999-06-01 12:00:00 x200");
    const auto sums = Sums(0, 63);
    const std::string bootIni = Mtype("/BOOT.INI");
    CI_RESIZE shrink(CI_KIND_RESIZE, At(0, 63));
    shrink.SetSizeMB(shrink.GetSizeMB() - 7.9);
    ASSERT_EQ(shrink.Apply(), KX_OK);
    ASSERT_EQ(bridge.lastCode, KX_OK);
    const u32 newSize = At(0, 63)->Size();
    ASSERT_EQ(newSize, 3 * CYL - 63);
    const auto planned = UsedNodes(*engine);

    // The restart is recorded and the program would end; here it comes back,
    // which the user is told as an error.
    EXPECT_EQ(engine->CommitChanges(), VM_ERR_MUST_RESTART) << Trace();
    EXPECT_TRUE(RestartRecorded() || entest::gExits > 0);
    std::string boot = BootExecute();
    EXPECT_EQ(boot.rfind("autocheck ardboot", 0), 0u) << boot;
    EXPECT_NE(Mtype("/BOOT.INI").find("timeout=0"), std::string::npos);
    EXPECT_EQ(Mtype("/BOOT.KXB"), bootIni);
    bool there = false;
    HivexGet("DISK", "VirtualInfo", &there);
    EXPECT_TRUE(there);
    engine.reset();
    CloseLibrary();

    auto first = Boot("@600000 enter", true);
    EXPECT_EQ(first.status, 0) << first.out;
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
        if (name == "BOOT.INI" || name == "BOOT.KXB" || name == "KX_AX20.KXB" || name.find("SYSTEM") != std::string::npos ||
            name.find("KX_") != std::string::npos)
            continue;
        EXPECT_EQ(now[path], sum) << path;
    }
    EXPECT_EQ(Mtype("/BOOT.INI"), bootIni);
    win32::ResetForTests();
    EXPECT_EQ(Reloaded(), planned);
}

}  // namespace
}  // namespace vmtest

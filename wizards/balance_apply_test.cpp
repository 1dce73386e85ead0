// Redistributions carried out on the model: what they leave is the layout
// the plan showed, and applied at once the outside tools agree with it.
// "crash": C: (FAT16, 0-4 cylinders), one free cylinder, a container from
// 5 holding DATA16 (FAT16, 5-10) and DATA32 (FAT32, 12-22), free behind
// each up to the disk's end at 30.
#include <gtest/gtest.h>

#include <sstream>

#include "layout_fixture.h"
#include "wizards/balance.h"

namespace wiztest {
namespace {

// Each partition starts one track behind its cylinder boundary, so DATA16 is looked up at sector
// 80388 and DATA32 at 192843.
constexpr u32 kSystem = 63, kData16 = 5 * CYL + TRACK, kData32 = 12 * CYL + TRACK;

// The partitions as start:size, containers and free regions left out.
std::string Partitions(VLayoutItem* list) {
    std::ostringstream o;
    for (VLayoutItem* p = list; p; p = p->next)
        if (!p->IsFree() && !p->IsExtended()) o << p->start << ":" << p->size << " ";
    return o.str();
}

std::string Partitions(VDrive* d) {
    std::ostringstream o;
    for (VPartition* p = d->First(); p; p = p->Next())
        if (!p->IsFree() && !p->IsContainer()) o << p->Start() << ":" << p->Size() << " ";
    return o.str();
}

// "4c+63:5c-63 ..." in sectors, as Partitions writes them.
std::string Figures(const std::string& text) {
    // Each token splits at its colon and both halves go through Amount, so "4c+63:5c-63" becomes
    // "64323:80262 ". The trailing space matters because the strings are compared whole.
    std::istringstream in(text);
    std::string token, out;
    while (in >> token) {
        const std::size_t colon = token.find(':');
        out += std::to_string(Amount(token.substr(0, colon))) + ":" + std::to_string(Amount(token.substr(colon + 1))) + " ";
    }
    return out;
}

class BalanceApply : public vmtest::ModelTest {
public:
    void SetUp() override {
        Load("crash");
        // A fatal failure inside Load only leaves Load, so it has to be asked for here before the
        // engine is used.
        if (HasFatalFailure()) return;
        drive = engine->GetDrive(0);
    }
    // A used figure of zero keeps the count the view already has. Flags and minimum are written on
    // every call, so leaving them out clears an earlier mark.
    void Mark(u32 start, u32 used, u32 flags = 0, u32 minimum = 0) {
        VPartition* p = At(0, start);
        ASSERT_TRUE(p);
        if (used) p->FS()->SetUsedSectors(used);
        p->FS()->SetPlanMark(flags, minimum);
    }
    // The plan's partitions, checked against what carrying it out leaves.
    std::string PlanAndApply() {
        // The plan is turned into text before its list is freed, and the model is compared with
        // that text after carrying out. The checks are EXPECTs because a fatal assertion cannot
        // stand in a function that returns a value.
        VLayoutItem* list = nullptr;
        int balanced = 0;
        EXPECT_EQ(drive->PlanRebalance(&list, &balanced), 1);
        EXPECT_EQ(balanced, 0);
        const std::string planned = Partitions(list);
        drive->FreeLayoutList(list);
        EXPECT_TRUE(Lines().empty()) << "the plan queued operations";
        EXPECT_EQ(drive->ApplyRebalance(), 1) << Trace();
        EXPECT_EQ(Partitions(drive), planned);
        return planned;
    }
    void Reload() {
        // The global is cleared before the engine it may name is destroyed. The drive pointer
        // belonged to the old engine as well, so it is fetched anew.
        gVEngine = nullptr;
        engine.reset();
        Start();
        drive = engine->GetDrive(0);
    }
    VDrive* drive = nullptr;
};

TEST_F(BalanceApply, CarryingOutLeavesThePlannedLayout) {
    struct Case {
        const char* what;
        u32 systemUsed, systemFlags, data16Used, data32Used, data32Flags, data32Minimum;
        const char* planned;
    };
    // In the first row DATA16 has 60984 sectors to spare and DATA32 16587; with eleven free
    // cylinders (176715) the average is 127143. DATA32 lacks 110556, rounded up to seven
    // cylinders, and DATA16 would round up to five but finds four. In the second row the average
    // is 132147: DATA32 lies 28320 above it, yet gives one cylinder, because its new end is
    // rounded up.
    const Case cases[] = {
        {"C: may not be resized: DATA32 takes seven cylinders, DATA16 what is left", 0, VPLAN_NO_RESIZE, 16065, 120000,
         0, 0, "63:4c-63 4c+63:9c-63 13c+63:17c-63"},
        {"DATA32 gives a cylinder; DATA16 takes nine, C: the last three", 1000, 0, 70000, 100, 0, 0,
         "63:7c-63 7c+63:14c-63 21c+63:9c-63"},
        {"DATA32 needs its minimum: it keeps its size and takes five; nothing is left for C:", 1000, 0, 70000, 100,
         VPLAN_MINIMUM, 10 * CYL - TRACK, "63:4c-63 4c+63:11c-63 15c+63:15c-63"},
    };
    for (const Case& c : cases) {
        Mark(kSystem, c.systemUsed, c.systemFlags);
        Mark(kData16, c.data16Used);
        Mark(kData32, c.data32Used, c.data32Flags, c.data32Minimum);
        EXPECT_EQ(PlanAndApply(), Figures(c.planned)) << c.what;
        KXBatchLists lists;
        ASSERT_NO_FATAL_FAILURE(ReadBack(&lists)) << c.what;
        EXPECT_FALSE(Lines().empty()) << c.what;
        // Carrying out has changed the model and queued edits, so the next row needs a fresh
        // engine to start from the same layout.
        Reload();
    }
}

TEST_F(BalanceApply, NothingIsCarriedOut) {
    Mark(kSystem, 1000);
    Mark(kData16, 70000);
    Mark(kData32, 100);
    gRebalanceRefused = 1;
    EXPECT_EQ(drive->ApplyRebalance(), 1);
    EXPECT_EQ(gRebalanceRefused, 0) << "a refusal holds for one execution";
    EXPECT_TRUE(Lines().empty()) << "a refused plan is not carried out";
    // Zero leaves the used figures set above, so the only change is that no partition may be
    // resized any more and nobody is left to share.
    Mark(kSystem, 0, VPLAN_NO_RESIZE);
    Mark(kData16, 0, VPLAN_NO_RESIZE);
    Mark(kData32, 0, VPLAN_NO_RESIZE);
    ASSERT_EQ(drive->AnalyzeBalance(), 0);
    EXPECT_EQ(drive->ApplyRebalance(), 1);
    EXPECT_TRUE(Lines().empty()) << "a balanced disk is left alone";
}

TEST_F(BalanceApply, MovingTheContainerLeft) {
    VPartition* container = drive->GetExtendedPartition();
    ASSERT_TRUE(container);
    const std::string before = Partitions(drive);
    EXPECT_EQ(drive->MoveExtendedLeft(container, 2 * CYL), 0) << "only one cylinder is free before it";
    EXPECT_EQ(drive->MoveExtendedLeft(At(0, kSystem), CYL), 0) << "not a container";
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(Partitions(drive), before);
    EXPECT_EQ(container->Start(), 5 * CYL);
    // One cylinder is exactly the gap in front of the container. DATA16 goes from 5 to 4, and
    // DATA32 from 12 to 9, right behind it, so the container now ends at 9 + 10 = 19.
    ASSERT_EQ(drive->MoveExtendedLeft(container, CYL), 1) << Trace();
    EXPECT_EQ(container->Start(), 4 * CYL);
    EXPECT_EQ(container->End(), 19 * CYL) << "the container ends at its last drive";
    EXPECT_EQ(Partitions(drive), Figures("63:4c-63 4c+63:5c-63 9c+63:10c-63")) << "each drive closes the gap before it";
}

TEST_F(BalanceApply, AppliedTheVolumesAgree) {
    const auto data16 = Sums(0, kData16), data32 = Sums(0, kData32);
    // Two empty results would compare equal at the end and prove nothing.
    ASSERT_FALSE(data16.empty());
    ASSERT_FALSE(data32.empty());
    Mark(kSystem, 0, VPLAN_NO_RESIZE);
    ASSERT_GT(drive->AnalyzeBalance(), 0);
    const std::string planned = PlanAndApply();
    // The expectations in PlanAndApply do not stop the test, so a mismatch has to be caught here,
    // before the disks are written.
    ASSERT_FALSE(HasFailure());
    std::vector<std::pair<u32, u32>> fat;
    // C: may not be resized and keeps its start, which is why that start is enough to leave it
    // out. The pairs follow disk order: DATA16 first, then DATA32.
    for (VPartition* p = drive->First(); p; p = p->Next())
        if (!p->IsFree() && !p->IsContainer() && p->Start() != kSystem) fat.push_back({p->Start(), p->Size()});
    ASSERT_EQ(fat.size(), 2u);
    ASSERT_EQ(engine->CanCommitLive(), 1);
    ASSERT_EQ(engine->CommitChanges(), KX_OK) << Trace();
    EXPECT_FALSE(RestartRecorded());
    drive = nullptr;  // the commit read the disks again
    for (auto [start, size] : fat) {
        EXPECT_EQ(entest::SfdiskEntry(Image(0), start).size, size) << start;
        auto fsck = FsckCopy(0, start, size);
        EXPECT_EQ(fsck.status, 0) << start << "\n" << fsck.out;
    }
    EXPECT_EQ(Sums(0, fat[0].first), data16);
    EXPECT_EQ(Sums(0, fat[1].first), data32);
    EXPECT_EQ(Partitions(engine->GetDrive(0)), planned) << "the disks read again are the plan";
}

}  // namespace
}  // namespace wiztest

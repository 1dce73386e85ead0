// Random valid commands on the demo machine, committed live after every few:
// the model read back from the disks must be the plan each time, every FAT
// volume must pass fsck.fat, and the files of DATA must keep their content.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include "vmodel_fixture.h"

namespace vmtest {
namespace {

class RandomSequence : public ModelTest {
public:
    // Returns the first node with exactly this label, or null. The test finds DATA this way
    // because a resize may move its start, so no step may rename or delete DATA.
    VPartition* ByLabel(const char* label) {
        for (VPartition* p = engine->GetFirstPartition(); p; p = engine->GetNextPartition(p))
            if (!p->IsFree() && std::strcmp(p->FS()->GetVolLabelRecord().text, label) == 0) return p;
        return nullptr;
    }
    // Partitions the live road may change: FAT volumes other than C:.
    std::vector<VPartition*> Changeable() {
        std::vector<VPartition*> out;
        for (VPartition* p = engine->GetFirstPartition(); p; p = engine->GetNextPartition(p)) {
            u8 c = p->FS()->GetFSType();
            // A volume that cannot be locked would need a reboot, and the test insists that each
            // round can be committed live.
            if ((c == FS_FAT || c == FS_FAT32) && p->FS()->GetDriveLetter() != 'C' && p->CanLockVolume()) out.push_back(p);
        }
        return out;
    }
    std::vector<VPartition*> FreeRegions() {
        std::vector<VPartition*> out;
        for (VPartition* p = engine->GetFirstPartition(); p; p = engine->GetNextPartition(p))
            if (p->IsFree() && (p->GetOperations() & VP_OP_CREATE) && p->Size() >= 2 * CYL) out.push_back(p);
        return out;
    }
};

TEST_F(RandomSequence, EveryLiveCommitLeavesThePlannedModel) {
    Load("demo");
    if (HasFatalFailure()) return;
    VPartition* data = ByLabel("DATA");
    ASSERT_TRUE(data);
    for (int i = 0; i < 5; ++i) {
        // The files grow from 30000 to 150000 bytes and differ in content: 13 * k modulo 26 is
        // only ever 0 or 13, so file 0 repeats "an", file 1 "bo" and so on. A mix-up between files
        // therefore changes the sums.
        std::string text(30000 * (i + 1), '\0');
        for (std::size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char>('a' + (k * 13 + i) % 26);
        auto local = tmp_.path() / "f.tmp";
        testsupport::write_file(local, {text.begin(), text.end()});
        auto r = testsupport::run({"mcopy", "-o", "-i", ImageAt(1, data->Start()), local.string(),
                                   "::D" + std::to_string(i) + ".BIN"});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // mcopy wrote to the image behind the engine's back, so the model is dropped and read again
    // before any command plans with it. DATA is looked up anew afterwards instead of using the old
    // pointer.
    engine->Clear();
    ASSERT_EQ(engine->Load(0), KX_OK);
    const auto sums = Sums(1, ByLabel("DATA")->Start());
    const char* seedText = std::getenv("VMODEL_SEED");
    // A seed from the environment repeats a failed run, whose seed appears in the trace. mt19937
    // gives the same sequence on each platform.
    const unsigned seed = seedText ? static_cast<unsigned>(std::atoi(seedText)) : 16u;
    std::mt19937 rng(seed);
    // n must not be zero, because of the modulo; the cases below leave early on an empty list.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    int committed = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        for (int step = 0; step < 3; ++step) {
            // Both lists are gathered again for each step, so they show what the commands before
            // it have planned.
            auto parts = Changeable();
            auto frees = FreeRegions();
            switch (rng() % 4) {
            case 0: {
                if (parts.empty()) break;
                VPartition* p = parts[pick(parts.size())];
                if (std::strcmp(p->FS()->GetVolLabelRecord().text, "DATA") == 0) break;
                CI_LABEL c(p);
                std::string name = "R" + std::to_string(rng() % 1000);
                if (c.SetNewLabel(name, 0) == KX_OK) {
                    EXPECT_EQ(c.ApplyLabel(0), KX_OK);
                }
                break;
            }
            case 1: {
                if (parts.empty()) break;
                CI_RESIZE c(CI_KIND_RESIZE, parts[pick(parts.size())]);
                if (c.NoSelection() || !(c.GetPartition()->FS()->GetLegalOperations() & VFS_OP_RESIZE)) break;
                double lo = c.GetMinSizeMB(), hi = c.GetMaxSizeMB();
                // The draw from 0 to 100 takes in both ends of the range: with 10 to 50 MB, a draw
                // of 25 gives 20 MB. The free space in front is scaled only after the size is set,
                // starting from the value that then applies.
                c.SetSizeMB(lo + (hi - lo) * (rng() % 101) / 100.0);
                if (rng() % 2) c.SetFreeBeforeMB(c.GetFreeBeforeMB() * (rng() % 101) / 100.0);
                KXRESULT r = c.Apply();
                // The random values may come out as the present size and place, which is not a
                // failure.
                EXPECT_TRUE(r == KX_OK || r == CI_ERR_SAME_VALUE) << r;
                EXPECT_EQ(bridge.lastCode, KX_OK);
                break;
            }
            case 2: {
                if (frees.empty()) break;
                CI_CREATE c(frees[pick(frees.size())]);
                if (c.NoSelection()) break;
                if (c.CanBePrimary() && rng() % 2) c.SetPartitionClass(VPART_PRIMARY);
                c.SetSizeMB(c.minMB + (c.maxMB - c.minMB) * (rng() % 101) / 100.0);
                // The NEW prefix marks partitions this test made; the delete case takes only
                // those, so the volumes of the layout survive.
                c.SetNewLabel("NEW" + std::to_string(rng() % 100), FS_FAT);
                EXPECT_EQ(c.Apply(), KX_OK);
                EXPECT_EQ(bridge.lastCode, KX_OK);
                break;
            }
            default: {
                std::vector<VPartition*> made;
                for (VPartition* p : parts)
                    if (std::strncmp(p->FS()->GetVolLabelRecord().text, "NEW", 3) == 0 &&
                        (p->GetOperations() & VP_OP_DELETE))
                        made.push_back(p);
                if (made.empty()) break;
                EXPECT_EQ(CI_DELETE(made[pick(made.size())]).Execute(), KX_OK);
                break;
            }
            }
        }
        // Each step may have found nothing to do. Such a round is skipped, and the count at the
        // end makes sure that not all of them were.
        if (!engine->HasPendingOperations()) continue;
        ASSERT_EQ(engine->CanCommitLive(), 1);
        // The plan is copied by value before the commit, so it can be compared with the model
        // afterwards.
        const auto planned = UsedNodes(*engine);
        ASSERT_EQ(engine->CommitChanges(), KX_OK) << Trace();
        ++committed;
        ASSERT_EQ(UsedNodes(*engine), planned) << Describe(UsedNodes(*engine)) << "---\n" << Describe(planned);
        for (VPartition* p = engine->GetFirstPartition(); p; p = engine->GetNextPartition(p)) {
            u8 c = p->FS()->GetFSType();
            if (c != FS_FAT && c != FS_FAT32) continue;
            auto fsck = FsckCopy(p->Drive()->diskNumber, p->Start(), p->Size());
            EXPECT_EQ(fsck.status, 0) << p->Drive()->diskNumber << ":" << p->Start() << "\n" << fsck.out;
        }
        EXPECT_EQ(Sums(1, ByLabel("DATA")->Start()), sums);
    }
    EXPECT_GT(committed, 0);
}

}  // namespace
}  // namespace vmtest

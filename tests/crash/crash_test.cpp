// The table of operations under power cuts at a sample of their writes that
// covers every phase of each; `make crash-sweep` cuts at every write.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>

#include "harness.h"

namespace {

std::string Describe(const crash::Cut& c, const crash::Outcome& o) {
    std::ostringstream s;
    s << "cut at write " << c.write << (c.torn ? " torn after " + std::to_string(c.torn) : "")
      << (c.reorder ? " (unflushed writes lost)" : "") << ": " << o.report << "\n";
    for (const std::string& p : o.problems) s << "  " << p << "\n";
    return s.str();
}

// The row's machine, applied, and its run without a cut; null when the
// machine cannot be made or the boot-time program is not built (skipped).
std::unique_ptr<crash::Harness> Counted(const crash::Row& row, const testsupport::TempDir& work,
                                        crash::Outcome* done, std::vector<crash::Write>* writes) {
    auto h = std::make_unique<crash::Harness>(row, work.path());
    if (h->error().find("not built") != std::string::npos) {
        [&] { GTEST_SKIP() << h->error(); }();
        return nullptr;
    }
    EXPECT_EQ(h->error(), "");
    if (!h->error().empty()) return nullptr;
    *writes = h->Count(done);
    return h;
}

// The row cut at a sample of at most `budget` of its writes.
void CutAtASample(const std::string& name, std::size_t budget) {
    const crash::Row* row = crash::FindRow(name);
    ASSERT_TRUE(row);
    testsupport::TempDir work;
    crash::Outcome done;
    std::vector<crash::Write> writes;
    auto h = Counted(*row, work, &done, &writes);
    if (!h) return;
    ASSERT_TRUE(done.recovered) << Describe({}, done);
    EXPECT_EQ(done.state, "new");
    ASSERT_FALSE(writes.empty());
    bool rescued = false;
    crash::Row sampled = *row;
    sampled.sample = std::min(sampled.sample, budget);
    for (const crash::Cut& c : crash::RowSample(sampled, writes)) {
        crash::Outcome o = h->Run(c, work.path() / "cut");
        EXPECT_TRUE(o.recovered) << Describe(c, o);
        EXPECT_EQ(o.filesLost, 0u) << Describe(c, o);
        rescued = rescued || o.rescued;
    }
    // The sample reaches the moments the Windows partition is hidden.
    EXPECT_EQ(rescued, row->windows);
}

class PowerCuts : public testing::TestWithParam<std::string> {};

TEST_P(PowerCuts, EveryPhaseOfTheOperationSurvivesACut) { CutAtASample(GetParam(), 24); }

INSTANTIATE_TEST_SUITE_P(Table, PowerCuts,
                         testing::Values("Fat16ShrinkOfC", "Fat32ClusterChange", "Fat16ToFat32", "Fat16RootGrowth", "Fat32ShrinkOfAData",
                                         "MoveOfALogicalDrive", "Copy", "CreateWithFormat",
                                         "Ext2ShrinkOfALogicalDrive", "Ext2GrowOfALogicalDrive",
                                         "Ext2MoveOfALogicalDrive", "NtfsMove", "NtfsCopy", "NtfsShrink",
                                         "NtfsGrow", "NtfsMoveWithBadClusters",
                                         "NtfsShrinkWithBadClusters", "Ext2MoveThenGrowOfALogicalDrive",
                                         "DeleteThenShrinkOfTheDriveBefore", "HideThenMoveOfTheDriveBefore",
                                         "CopyThenDeleteOfTheSource", "FormatThenMoveOfTheFormattedDrive",
                                         "Ext2CopyWithoutARecord", "Fat32GrowOfAData", "Fat16GrowOfAData",
                                         "Fat16GrowOfADataTestingNewSectors", "Ext2CopyWithoutARecordBeforeTheSource",
                                         "Fat16ShrinkOfPageClusters"),
                         [](const auto& p) { return p.param; });

// Operations whose boot-file and menu fix-ups come after the data: a
// smaller sample, which still takes in the fix-up writes and the ones
// after them.
class PowerCutsFixups : public testing::TestWithParam<std::string> {};

TEST_P(PowerCutsFixups, TheFixUpsSurviveACut) { CutAtASample(GetParam(), 12); }

INSTANTIATE_TEST_SUITE_P(Table, PowerCutsFixups,
                         testing::Values("CreateRenumbersBootIni", "CreateRenumbersLongBootIni", "CreateRenumbersLinuxFiles", "MoveOfCUnderABootManager",
                                         "MoveOfLinuxUnderLilo", "DeleteOfAPrimaryUnderABootManager"),
                         [](const auto& p) { return p.param; });

// The row's run without a cut: it holds under the outside checks, and its
// writes reach every phase named.
void WithoutACut(const std::string& name, const std::vector<std::string>& phases) {
    const crash::Row* row = crash::FindRow(name);
    ASSERT_TRUE(row);
    testsupport::TempDir work;
    crash::Outcome done;
    std::vector<crash::Write> writes;
    if (!Counted(*row, work, &done, &writes)) return;
    EXPECT_TRUE(done.recovered) << Describe({}, done);
    EXPECT_EQ(done.state, "new");
    std::set<std::string> seen;
    for (const crash::Write& w : writes) seen.insert(w.phase);
    for (const std::string& p : phases) EXPECT_TRUE(seen.count(p)) << p;
}

// The ext2 shrink's run without a cut holds under the outside checks, and
// its writes reach the moved blocks, the superblock and the table.
TEST(PowerCutsExt2, TheShrinkWithoutACutChecksOutWithE2fsprogs) {
    WithoutACut("Ext2ShrinkOfALogicalDrive", {"linux blocks", "linux superblock", "table"});
}

// The renumbering of fstab and lilo.conf after a drive is made in front of
// the ext2 drive: without a cut both files name the partitions as they are.
TEST(PowerCutsLinuxFiles, TheCreateWithoutACutRenumbersFstabAndLiloConf) {
    WithoutACut("CreateRenumbersLinuxFiles", {"linux blocks", "table"});
}

// The resizes of an NTFS C: without a cut check out, and the switch and
// the boot-time run's writes to files on C: go through the recovery record
// on the first track.
TEST(PowerCutsNtfsC, TheResizesOfCWithoutACutCheckOut) {
    for (const char* row : {"NtfsShrinkOfC", "NtfsGrowOfC"}) {
        SCOPED_TRACE(row);
        WithoutACut(row, {"SYSTEM clusters", "table", "track 0"});
    }
}

// The resizes of an NTFS C: cut at a small sample of their writes: the
// resize's switch, the boot-time run's writes to files on C: (the batch
// file's marks and tag, boot.ini) and the system's writes of its hives.
// Each point costs several starts of the machine and ntfs-3g's reading of
// every file; `make crash-sweep SWEEP="--rows NtfsShrinkOfC,NtfsGrowOfC"`
// cuts every write.
class PowerCutsNtfsOfC : public testing::TestWithParam<std::string> {};

TEST_P(PowerCutsNtfsOfC, EveryPhaseOfTheResizeSurvivesACut) { CutAtASample(GetParam(), 5); }

INSTANTIATE_TEST_SUITE_P(Table, PowerCutsNtfsOfC, testing::Values("NtfsShrinkOfC", "NtfsGrowOfC"),
                         [](const auto& p) { return p.param; });

crash::Write W(std::uint64_t n, const char* phase, std::uint32_t count = 1) {
    crash::Write w;
    w.number = n;
    w.phase = phase;
    w.count = count;
    return w;
}

TEST(CrashSample, KeepsEveryPhaseAndEveryRareWriteWithinItsBudget) {
    std::vector<crash::Write> writes;
    std::uint64_t n = 0;
    for (int i = 0; i < 40; ++i) writes.push_back(W(++n, "C data", 8));
    writes.push_back(W(++n, "table"));
    for (int i = 0; i < 40; ++i) writes.push_back(W(++n, "C system area", 4));
    writes.push_back(W(++n, "file write BOOT.INI"));
    for (int i = 0; i < 5; ++i) writes.push_back(W(++n, "C data", 8));
    std::vector<crash::Cut> cuts = crash::Sample(writes, 10);
    std::set<std::uint64_t> at;
    for (const auto& c : cuts) at.insert(c.write);
    EXPECT_LE(cuts.size(), 10u);
    // The table and the file write; the ends of every phase.
    for (std::uint64_t must : {41u, 82u, 1u, 40u, 42u, 81u, 83u, 87u}) EXPECT_TRUE(at.count(must)) << must;
    // Multi-sector writes are torn every other time.
    int torn = 0;
    for (const auto& c : cuts) torn += c.torn ? 1 : 0;
    EXPECT_GE(torn, 2);
}

// A row with a focus is cut from its first write of that phase on only.
TEST(CrashSample, OfARowStartsAtItsFocus) {
    std::vector<crash::Write> writes;
    std::uint64_t n = 0;
    for (int i = 0; i < 20; ++i) writes.push_back(W(++n, i % 2 ? "table" : "SYSTEM boot sector"));
    writes.push_back(W(++n, "linux blocks", 8));
    writes.push_back(W(++n, "linux superblock", 8));
    writes.push_back(W(++n, "table"));
    crash::Row row;
    row.sample = 10;
    row.focus = "linux";
    std::set<std::uint64_t> at;
    for (const auto& c : crash::RowSample(row, writes)) at.insert(c.write);
    EXPECT_EQ(at, (std::set<std::uint64_t>{21, 22, 23}));
    // Without it the boot-time run's writes take most of the budget.
    row.focus.clear();
    at.clear();
    for (const auto& c : crash::RowSample(row, writes)) at.insert(c.write);
    EXPECT_LT(*at.begin(), 21u);
    EXPECT_FALSE(at.count(22));
}

}  // namespace

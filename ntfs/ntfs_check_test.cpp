// The NTFS check on volumes from our formatter filled by libntfs-3g: clean
// volumes give no finding and ntfs-3g's figures; each damaged volume of the
// corruption table gives the finding and class ntfs-3g's tools also see, and
// after the repair neither they nor we see anything and every file that
// stays reads back as it was.
#include "ntfs_check_fixture.h"

namespace ntfstest {
namespace {

TEST_F(NtfsCheckDisk, FindsNothingOnASoundVolumeAndCountsAsNtfs3g) {
    ntfs_chkdsk_tag stats{};
    int r = -1;
    Findings f = Check(0, &stats, &r);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(f.offered.empty() && f.shown.empty()) << Said();
    EXPECT_EQ(pi->flags & PI_UNREADABLE, 0u);

    Extract();
    testsupport::RunResult cl = Tool({"ntfscluster", "-i", "-f", part.string()});
    ASSERT_EQ(cl.status, 0) << cl.out;
    auto figure = [&](const std::string& text, const std::string& key) {
        std::size_t at = text.find(key);
        EXPECT_NE(at, std::string::npos) << key << " in " << text;
        if (at == std::string::npos) return 0ull;
        at = text.find(':', at);
        return static_cast<unsigned long long>(std::stoull(text.substr(at + 1)));
    };
    EXPECT_EQ(stats.clustersTotal, figure(cl.out, "clusters per volume"));
    EXPECT_EQ(u64{stats.clustersFree} * ClusterBytes(), figure(cl.out, "bytes of free space"));
    EXPECT_EQ(stats.bytesTotal, figure(cl.out, "bytes per volume"));
    EXPECT_EQ(stats.clustersUsed + stats.clustersFree, stats.clustersTotal);
    EXPECT_EQ(stats.files, files.size());
    EXPECT_EQ(stats.directories, kDirectories + 1);
    EXPECT_EQ(stats.badClusters, 0u);
    // Every used cluster is owned by a file, a directory or the system.
    EXPECT_EQ(stats.clustersInFiles + stats.clustersInIndexes + stats.clustersReserved, stats.clustersUsed);
    std::uint64_t data = 0, slack = 0;
    const std::uint32_t cb = ClusterBytes();
    for (const auto& [path, bytes] : files)
        if (bytes.size() > 700) data += bytes.size(), slack += (cb - bytes.size() % cb) % cb;
    EXPECT_EQ(stats.unusedBytes, slack);
    EXPECT_EQ(stats.bytesInFiles, data);
}

TEST_F(NtfsCheckDisk, ReportOnlyOffersNoRepairAndWritesNothing) {
    FlipBitmap(Runs(Record("\\a.bin"))[0].lcn + 1);
    Bytes before = testsupport::read_file(img);
    bridge.defaultFixChoice = UI_FIX_YES;
    Findings f = Check(NTFS_CHECK_REPORT_ONLY);
    EXPECT_TRUE(f.offered.empty());
    EXPECT_EQ(f.shown, std::set<int>{NTFS_CODE_BITMAP});
    EXPECT_EQ(testsupport::read_file(img), before);
}

// One byte patch per row; `answers` are the user's fix choices in order.
struct Corruption {
    std::string name;
    std::function<void(NtfsCheckDisk&)> patch;
    std::set<int> offered;  // repairable findings expected
    std::set<int> shown;    // findings only reported
    std::string ntfs3g;     // what ntfs-3g's checks print of the damage ("" = they see nothing)
    std::vector<testsupport::RecordingBridge::FixAnswer> answers;
    bool repaired;                 // after the repair neither ntfs-3g nor we see anything
    std::set<std::string> gone;    // files the repair removes
};
std::ostream& operator<<(std::ostream& os, const Corruption& c) { return os << c.name; }

class Corrupted : public NtfsCheckDisk, public ::testing::WithParamInterface<Corruption> {};

TEST_P(Corrupted, IsFoundAsNtfs3gSeesItAndRepairedWithoutLoss) {
    const Corruption& c = GetParam();
    c.patch(*this);
    std::string seen = Ntfs3gComplaints();
    if (c.ntfs3g.empty()) {
        EXPECT_EQ(seen, "");
    } else {
        EXPECT_NE(seen.find(c.ntfs3g), std::string::npos) << seen;
    }

    Bytes before = testsupport::read_file(img);
    for (auto a : c.answers) {
        if (a.choice == UI_FIX_CROSSLINK_KEEP_ONE) a.chosenValue = keep;
        bridge.fixAnswers.push_back(a);
    }
    Findings f = Check(0);
    for (const auto& a : f.asked) {
        if (a.error.code == NTFS_CODE_CROSS_LINK && !linked.empty()) {
            EXPECT_EQ(a.values, linked);
        }
    }
    EXPECT_EQ(f.offered, c.offered) << Said();
    EXPECT_EQ(f.shown, c.shown) << Said();
    if (!c.repaired) {
        EXPECT_EQ(testsupport::read_file(img), before) << "a finding that is not repaired wrote";
        return;
    }
    for (const auto& s : bridge.fixedStatus) EXPECT_EQ(s.fixed, 1) << s.code;
    EXPECT_EQ(Ntfs3gComplaints(), "");
    Findings again = Check(0);
    EXPECT_TRUE(again.offered.empty() && again.shown.empty()) << Said();
    ExpectFiles(c.gone);
    if (lost) {
        testsupport::RunResult saved = Tool({"ntfscat", "-f", part.string(), "/FILE0000.KXE"});
        EXPECT_EQ(Bytes(saved.out.begin(), saved.out.end()), Pattern(ClusterBytes(), 99));
    }
}

using Fix = testsupport::RecordingBridge::FixAnswer;

INSTANTIATE_TEST_SUITE_P(
    Table, Corrupted,
    ::testing::Values(
        // One cluster of a file marked free, the rest as they were: a bitmap
        // error, not a cross-link (nothing else claims that cluster).
        Corruption{"BitmapBitCleared",
                   [](NtfsCheckDisk& d) { d.FlipBitmap(d.Runs(d.Record("\\a.bin"))[0].lcn + 1); },
                   {NTFS_CODE_BITMAP}, {}, "accounting", {Fix{UI_FIX_YES, 0}}, true, {}},
        Corruption{"BitmapBitSetFreed",
                   [](NtfsCheckDisk& d) { d.FlipBitmap(d.FreeCluster()); },
                   {NTFS_CODE_LOST}, {}, "", {Fix{UI_FIX_LOST_FREE, 0}}, true, {}},
        Corruption{"BitmapBitSetSaved",
                   [](NtfsCheckDisk& d) {
                       d.lost = d.FreeCluster();
                       d.Patch(std::uint64_t{d.lost} * d.ClusterBytes(), Pattern(d.ClusterBytes(), 99));
                       d.FlipBitmap(d.lost);
                   },
                   {NTFS_CODE_LOST}, {}, "", {Fix{UI_FIX_LOST_SAVE, 0}}, true, {}},
        // A torn record: its own sector-end word no longer matches.
        Corruption{"FixupWord",
                   [](NtfsCheckDisk& d) {
                       std::uint64_t at = d.RecordByte(d.Record("\\c.bin"), 1022);
                       Bytes w = testsupport::read_bytes(d.img, PART_START * 512ull + at, 2);
                       w[0] ^= 0x5A;
                       d.Patch(at, w);
                   },
                   {}, {NTFS_BAD_USN, NTFS_CODE_LOST}, "Incomplete multi-sector transfer", {}, false, {}},
        Corruption{"AllocatedOffTheClusterGrid",
                   [](NtfsCheckDisk& d) {
                       std::uint32_t rec = d.Record("\\DOCS\\big.bin");
                       std::uint32_t at = d.DataHeader(rec) + AH_ALLOCATED;
                       Bytes b = testsupport::read_bytes(d.img, PART_START * 512ull + d.RecordByte(rec, at), 1);
                       b[0] ^= 0x01;
                       d.Patch(d.RecordByte(rec, at), b);
                   },
                   {NTFS_CODE_BAD_LENGTH}, {}, "", {Fix{UI_FIX_YES, 0}}, true, {}},
        Corruption{"IndexEntryParent",
                   [](NtfsCheckDisk& d) {
                       d.Patch(d.EntryByte(FRS_ROOT, "small.txt") + IE_KEY + FN_PARENT, {FRS_BOOT, 0, 0, 0});
                   },
                   {NTFS_CODE_BAD_INDEX_INFO}, {}, "", {Fix{UI_FIX_YES, 0}}, true, {}},
        Corruption{"IndexEntryLengthZero",
                   [](NtfsCheckDisk& d) { d.Patch(d.EntryByte(FRS_ROOT, "b.bin") + IE_LENGTH, {0, 0}); },
                   {}, {NTFS_DIR_ENTRY_TOO_LONG}, "Corrupt index entry stream", {}, false, {}},
        Corruption{"MirrorEntry",
                   [](NtfsCheckDisk& d) {
                       std::uint64_t mirror = std::uint64_t{d.Runs(FRS_MFTMIRR)[0].lcn} * d.ClusterBytes();
                       Bytes b = testsupport::read_bytes(d.img, PART_START * 512ull + mirror + 2 * 1024 + 100, 1);
                       b[0] ^= 0xFF;
                       d.Patch(mirror + 2 * 1024 + 100, b);
                   },
                   {}, {1602}, "does not match", {}, false, {}},
        // B's run moved onto A's clusters: B's own become lost.
        Corruption{"SharedClusterKeepOne",
                   [](NtfsCheckDisk& d) {
                       std::uint32_t a = d.Record("\\a.bin"), b = d.Record("\\b.bin");
                       std::vector<RUN_TAG> ra = d.Runs(a), rb = d.Runs(b);
                       ASSERT_EQ(ra.size(), 1u);
                       ASSERT_EQ(rb.size(), 1u);
                       ASSERT_EQ(ra[0].length, rb[0].length);
                       d.PatchFirstRunLcn(b, ra[0].lcn);
                       d.keep = a;
                       d.linked = {a, b};
                   },
                   {NTFS_CODE_CROSS_LINK, NTFS_CODE_LOST}, {}, "multiple times",
                   {Fix{UI_FIX_CROSSLINK_KEEP_ONE, 0}, Fix{UI_FIX_LOST_FREE, 0}}, true, {"\\b.bin"}}),
    [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace ntfstest

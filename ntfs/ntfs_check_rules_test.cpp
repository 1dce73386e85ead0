// The NTFS check's preconditions, header and content checks, the repairs'
// refusals, and the bounds it keeps on what it reads off the disk.
#include <algorithm>
#include <cstring>

#include "ntfs_check_fixture.h"

namespace ntfstest {
namespace {

TEST(CheckText, NamesArePrintableAndBuffersRotate) {
    std::u16string longName(300, u'x');
    EXPECT_EQ(std::string(fmt_cstr(300, reinterpret_cast<const u16*>(longName.data()))), std::string(255, 'x'));
    const u16 name[] = {'c', 0x00E9, 'e', 31};
    EXPECT_STREQ(fmt_cstr(4, name), "c_e_");
    char* first = fmt_get_buf();
    for (int i = 0; i < 3; ++i) EXPECT_NE(fmt_get_buf(), first);
    EXPECT_EQ(fmt_get_buf(), first);
}

// One patch of the boot sector, the table entry or a reserved record per row.
struct Precondition {
    std::string name;
    std::function<void(NtfsCheckDisk&)> patch;
    std::set<int> shown;
    int result;  // of ntfsCheck
};
std::ostream& operator<<(std::ostream& os, const Precondition& p) { return os << p.name; }

class Preconditions : public NtfsCheckDisk, public ::testing::WithParamInterface<Precondition> {};

TEST_P(Preconditions, AreReportedAndTheCheckGoesOnOrEnds) {
    const Precondition& p = GetParam();
    p.patch(*this);
    ntfs_chkdsk_tag stats{};
    int r = -1;
    Findings f = Check(0, &stats, &r);
    EXPECT_EQ(f.shown, p.shown) << Said();
    EXPECT_TRUE(f.offered.empty()) << Said();
    EXPECT_EQ(r, p.result) << Said();
    // A check that ended on a finding marks the partition; one that ran through fills the figures.
    EXPECT_EQ((pi->flags & PI_UNREADABLE) != 0, r != 0);
    EXPECT_EQ(stats.clustersTotal != 0, r == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Preconditions,
    ::testing::Values(
        Precondition{"FatTypeByteIsChecked", [](NtfsCheckDisk& d) { d.pi->type = 0x06; }, {}, 0},
        Precondition{"OtherTypeByteIsRefused", [](NtfsCheckDisk& d) { d.pi->type = 0x0B; }, {1601},
                     KX_ERR_CANCELLED},
        Precondition{"NumberOfFatsIsAWarning", [](NtfsCheckDisk& d) { d.Patch(16, {1}); }, {1600}, 0},
        Precondition{"VolumeSequenceZeroIsAWarning",
                     [](NtfsCheckDisk& d) { d.Patch(d.RecordByte(FRS_VOLUME, FRS_SEQUENCE), {0, 0}); },
                     // The mirror and the root's entry still hold sequence 3.
                     {1644, 1602, 1642}, 0},
        Precondition{"MftSequenceOneIsSound",
                     [](NtfsCheckDisk& d) { d.Patch(d.RecordByte(FRS_MFT, FRS_SEQUENCE), {1, 0}); }, {}, 0},
        // The root's $FILE_NAME no longer says it is a directory.
        Precondition{"RootWithoutDirectoryAttribute",
                     [](NtfsCheckDisk& d) {
                         d.Patch(d.RecordByte(FRS_ROOT, d.ResidentValue(FRS_ROOT, AT_FILE_NAME) + FN_ATTRIBUTES + 3),
                                 {0});
                     },
                     // Its own entry "." in its index says directory.
                     {1623, 1529}, 0},
        Precondition{"AttrDefTooShort",
                     [](NtfsCheckDisk& d) {
                         const std::uint32_t h = d.DataHeader(FRS_ATTRDEF);
                         for (std::uint32_t field : {AH_DATA_SIZE, AH_INITIALIZED})
                             d.Patch(d.RecordByte(FRS_ATTRDEF, h + field), {0xBF, 0x08, 0, 0});  // 2239
                     },
                     {1629}, 0}),
    [](const auto& i) { return i.param.name; });

// A restart page names its client by a length read off the disk: a length
// far past the page is refused without reading there.
TEST_F(NtfsCheckDisk, ARestartClientNamePastThePageIsAWarning) {
    std::vector<RUN_TAG> log = Runs(FRS_LOGFILE);
    ASSERT_FALSE(log.empty());
    for (std::uint32_t page = 0; page < 2; ++page) {
        Bytes p(4096, 0);
        std::memcpy(p.data(), "RSTR", 4);
        kxPutLe16(p.data() + 4, 30);
        kxPutLe16(p.data() + 6, 9);
        kxPutLe32(p.data() + 16, 4096);
        kxPutLe32(p.data() + 20, 4096);
        kxPutLe16(p.data() + 24, 64);       // restart area
        kxPutLe16(p.data() + 28, 1);        // major version
        kxPutLe16(p.data() + 64 + 22, 64);  // client array in the area
        kxPutLe32(p.data() + 128 + 28, 0xFFFFFFF0u);
        // Update sequence 1: every sector ends in it, the array holds the real words (0).
        kxPutLe16(p.data() + 30, 1);
        for (std::uint32_t s = 0; s < 8; ++s) kxPutLe16(p.data() + 512 * s + 510, 1);
        Patch(std::uint64_t{log[0].lcn} * ClusterBytes() + page * 4096, p);
    }
    ASSERT_GE(log[0].length * ClusterBytes(), 8192u);
    Findings f = Check(0);
    EXPECT_EQ(f.shown, std::set<int>{1511}) << Said();
}

TEST_F(NtfsCheckDisk, ACancelEndsTheCheckWithItsFigures) {
    bridge.cancelAfterProgressCalls = 20;
    ntfs_chkdsk_tag stats{};
    int r = -1;
    Findings f = Check(0, &stats, &r);
    EXPECT_EQ(r, static_cast<int>(KX_ERR_CANCELLED));
    EXPECT_TRUE(f.shown.empty() && f.offered.empty());
    EXPECT_NE(stats.clustersTotal, 0u);
}

// Repairs asked for what they cannot do refuse, leave the finding unfixed
// and write nothing.
TEST_F(NtfsCheckDisk, RepairsRefuseWhatTheyCannotDo) {
    NTFS_VOLUME* v = Volume(pi);
    Bytes before = testsupport::read_file(img);
    NTFS_LOSTCLUSTER_ERROR lost(v, 100, 100, NTFS_CODE_LOST, KX_SEV_ERROR, 1);
    KXERRFIX yes;
    yes.option = UI_FIX_YES;
    EXPECT_EQ(lost.Fix(yes), 1);
    EXPECT_EQ(lost.fixed, 0);
    EXPECT_EQ(v->FixLostClusters(101, 100, UI_FIX_LOST_FREE), static_cast<int>(KX_ERR_BAD_ARGUMENT));
    NTFS_CROSSLINK_ERROR link(v, 30, AT_DATA, NTFS_CODE_CROSS_LINK, KX_SEV_ERROR, 1);
    KXERRFIX copyAll;
    copyAll.option = UI_FIX_CROSSLINK_COPY_ALL;
    EXPECT_EQ(link.Fix(copyAll), 1);
    KXERRFIX keepNone;
    keepNone.option = UI_FIX_CROSSLINK_KEEP_ONE;
    EXPECT_EQ(v->FixCrossLinkedInfo(&link, &keepNone), static_cast<int>(KX_ERR_BAD_ARGUMENT));
    Drop(v);
    EXPECT_EQ(testsupport::read_file(img), before);
}

// Whatever version the volume claims, the system's records are never
// deleted by a cross-link repair; the user's are.
class VersionClaimed : public NtfsCheckDisk, public ::testing::WithParamInterface<int> {};

TEST_P(VersionClaimed, CrossLinkRepairsNeverDeleteSystemRecords) {
    const std::uint32_t user = Record("\\c.bin");
    NTFS_VOLUME* v = Volume(pi);
    v->volInfo.major = static_cast<u8>(GetParam());
    NTFS_CROSSLINK_ERROR link(v, user, AT_DATA, NTFS_CODE_CROSS_LINK, KX_SEV_ERROR, 1);
    for (u32 record : {FRS_BITMAP, 20u, user}) ASSERT_EQ(link.NTFS_ERROR::Init(record), 0);
    KXERRFIX all;
    all.option = UI_FIX_CROSSLINK_DELETE_ALL;
    EXPECT_EQ(v->FixCrossLinkedInfo(&link, &all), 0);
    Drop(v);
    v = Volume(pi);
    NTFS_FRS* frs = nullptr;
    EXPECT_EQ(v->OpenFrs(FRS_BITMAP, FRS_MODE_IN_USE, &frs), KX_OK);
    v->CloseFrs(&frs);
    EXPECT_EQ(v->OpenFrs(user, FRS_MODE_IN_USE, &frs), NTFS_FRS_UNUSED);
    Drop(v);
}

INSTANTIATE_TEST_SUITE_P(Majors, VersionClaimed, ::testing::Values(0, 1, 2, 3));

// A length repair sets the allocation from the whole run list and clamps
// the sizes it cannot trust, so that after it nothing is reported again.
struct LengthDamage {
    std::string name;
    bool spread;         // the file's runs spread over extension records
    std::uint32_t field;  // of the first extent's header
    std::uint64_t delta;  // added to the field (~0: one less)
    bool repairable = true;
};
std::ostream& operator<<(std::ostream& os, const LengthDamage& l) { return os << l.name; }

class LengthRepair : public NtfsCheckDisk, public ::testing::WithParamInterface<LengthDamage> {};

TEST_P(LengthRepair, LeavesTheDataReadableAndNothingToReport) {
    const LengthDamage& l = GetParam();
    std::string path = "\\c.bin";
    Bytes data = files[path];
    if (l.spread) {
        // Every other free cluster taken while the file grows: one-cluster runs
        // over several extension records.
        path = "\\spread.bin";
        data = Pattern(1200 * 512, 77);
        NTFS_VOLUME* v = Volume(pi);
        u32 rec = 0, parent = 0;
        ASSERT_EQ(v->NtfsCreateFile("spread.bin", 0x20, &rec, &parent), KX_OK);
        std::vector<u32> taken;
        for (u32 c = 0; c < v->totalClusters; ++c)
            if (c % 2 && v->volumeBitmap->IsClear(c)) v->volumeBitmap->Set(c), taken.push_back(c);
        NTFS_FILE_TAG* f = nullptr;
        ASSERT_EQ(v->OpenFile("spread.bin", &f), KX_OK);
        for (std::size_t at = 0; at < data.size(); at += 65536)
            ASSERT_EQ(v->Write(f, data.data() + at, static_cast<u32>(std::min<std::size_t>(65536, data.size() - at))),
                      KX_OK);
        ASSERT_EQ(v->CloseFile(f), KX_OK);
        for (u32 c : taken) v->volumeBitmap->Clear(c);
        v->state |= NV_BITMAP_CHANGED;
        ASSERT_EQ(v->WriteVolumeBitmap(), KX_OK);
        Drop(v);
        files["\\spread.bin"] = data;
    }
    // The first extent's header: in the base record, or in the extension
    // record the attribute list names for VCN 0.
    std::uint32_t rec = Record(path), at = 0;
    {
        NTFS_VOLUME* v = Volume(pi);
        NTFS_FRS* frs = nullptr;
        ASSERT_EQ(v->OpenFrs(rec, FRS_MODE_IN_USE, &frs), KX_OK);
        u8* e = nullptr;
        if (frs->flags & NF_LIST_LOADED)
            for (int r = frs->GetFirstAttrListEntry(&e); r == KX_OK; r = frs->GetNextAttrListEntry(&e))
                if (kxGetLe32(e + AL_TYPE) == AT_DATA && ntfsGetLe64(e + AL_LOWEST_VCN) == 0)
                    rec = static_cast<u32>(ntfsGetLe64(e + AL_SEGMENT));
        v->CloseFrs(&frs);
        ASSERT_EQ(v->OpenFrs(rec, FRS_MODE_RAW | FRS_MODE_READ, &frs), KX_OK);
        u8* h = nullptr;
        for (int w = frs->GetFirstAttr(&h); w == KX_OK && kxGetLe32(h) != ATTR_END; w = frs->GetNextAttr(&h))
            if (kxGetLe32(h) == AT_DATA && h[AH_NONRESIDENT] && ntfsGetLe64(h + AH_LOWEST_VCN) == 0)
                at = static_cast<std::uint32_t>(h - frs->Image());
        v->CloseFrs(&frs);
        Drop(v);
    }
    ASSERT_NE(at, 0u);
    EXPECT_EQ(l.spread, rec != Record(path)) << "the first extent's record";
    const std::uint64_t byte = RecordByte(rec, at + l.field);
    Bytes field = testsupport::read_bytes(img, PART_START * 512ull + byte, 8);
    ntfsPutLe64(field.data(), ntfsGetLe64(field.data()) + l.delta);
    Patch(byte, field);

    bridge.defaultFixChoice = UI_FIX_YES;
    if (!l.repairable) {
        // Runs the engine cannot read stay unclaimed: the clusters they hold
        // are reported, never offered for freeing, and nothing is written.
        Bytes before = testsupport::read_file(img);
        Findings f = Check(0);
        EXPECT_TRUE(f.offered.empty()) << Said();
        EXPECT_EQ(f.shown, (std::set<int>{NTFS_TOO_FEW_CLUSTERS, NTFS_CODE_LOST})) << Said();
        EXPECT_EQ(testsupport::read_file(img), before);
        return;
    }
    Findings f = Check(0);
    EXPECT_EQ(f.offered, std::set<int>{NTFS_CODE_BAD_LENGTH}) << Said();
    EXPECT_TRUE(f.shown.empty()) << Said();
    for (const auto& st : bridge.fixedStatus) EXPECT_EQ(st.fixed, 1);
    bridge.defaultFixChoice = UI_FIX_NONE;
    Findings again = Check(0);
    EXPECT_TRUE(again.offered.empty() && again.shown.empty()) << Said();
    EXPECT_EQ(Ntfs3gComplaints(), "");
    // A data size past the allocation ends at the allocation: the bytes
    // written are still there, the rest is the last cluster's slack.
    testsupport::RunResult cat = Tool({"ntfscat", "-f", part.string(), Slashed(path)});
    Bytes now(cat.out.begin(), cat.out.end());
    ASSERT_GE(now.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), now.begin()));
    if (l.field != AH_DATA_SIZE) {
        EXPECT_EQ(now.size(), data.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LengthRepair,
                         ::testing::Values(LengthDamage{"AllocationOfASpreadFile", true, AH_ALLOCATED, ~0ull},
                                           LengthDamage{"DataSizePastTheAllocation", false, AH_DATA_SIZE, 4096},
                                           LengthDamage{"AllocationPastTheRunsOfASpreadFile", true, AH_ALLOCATED,
                                                        512, false}),
                         [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace ntfstest

// The NTFS check on volumes from our formatter filled by libntfs-3g: clean
// volumes give no finding and ntfs-3g's figures; each damaged volume of the
// corruption table gives the finding and class ntfs-3g's tools also see, and
// after the repair neither they nor we see anything and every file that
// stays reads back as it was.
#include <functional>
#include <map>
#include <set>

#include "core/kxerrormgr.h"
#include "core/kxle.h"
#include "core/uibridge.h"
#include "machine/machine.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_check.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_errors.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_index.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs_fixture.h"
#include "win32/machine_access.h"

namespace ntfstest {
namespace {

constexpr std::uint32_t kSectors = 16065 * 3 - 63;

// The files libntfs-3g writes on the shared fixture, by path.
std::map<std::string, Bytes> FixtureFiles() {
    std::map<std::string, Bytes> f;
    f["\\small.txt"] = Pattern(100, 1);
    f["\\a.bin"] = Pattern(5000, 2);
    f["\\b.bin"] = Pattern(5000, 3);
    f["\\c.bin"] = Pattern(7000, 4);
    f["\\DOCS\\big.bin"] = Pattern(300000, 5);
    f["\\DOCS\\SUB\\mid.bin"] = Pattern(20000, 6);
    // Enough names for DOCS to need index buffers.
    for (int i = 0; i < 40; ++i) f["\\DOCS\\note" + std::to_string(i) + ".txt"] = Pattern(600 + i, 10 + i);
    return f;
}
constexpr std::uint32_t kDirectories = 2;

std::string Slashed(const std::string& dos) {
    std::string s = dos;
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

struct Findings {
    std::set<int> offered;  // repairable findings the bridge was asked about
    std::set<int> shown;    // findings only reported
    std::vector<testsupport::RecordingBridge::FixAsked> asked;
};

class NtfsCheckDisk : public NtfsDisk {
public:
    partition_info_tag* pi = nullptr;
    std::map<std::string, Bytes> files = FixtureFiles();

    void SetUp() override {
        NtfsDisk::SetUp();
        static Bytes image;
        if (image.empty()) {
            pi = Formatted(kSectors, "CHECK");
            ASSERT_NE(pi, nullptr);
            std::string d;
            for (const machine::LetteredVolume& v : win32::LoadedMachine()->volumes())
                if (v.disk == 1) d = std::string(1, v.letter) + ":";
            ASSERT_FALSE(d.empty());
            machine::VolumeFiles& mf = win32::LoadedMachine()->files();
            ASSERT_TRUE(mf.make_directory(d + "\\DOCS").ok());
            ASSERT_TRUE(mf.make_directory(d + "\\DOCS\\SUB").ok());
            for (const auto& [path, data] : files) ASSERT_TRUE(mf.write_file(d + path, data).ok()) << path;
            Extract();
            image = testsupport::read_file(part);
            return;
        }
        MakeDisk(kSectors);
        testsupport::write_bytes(img, std::uint64_t{PART_START} * 512, image);
        pi = Open();
        ASSERT_NE(pi, nullptr);
    }

    Findings Check(int mode, ntfs_chkdsk_tag* stats = nullptr, int* result = nullptr) {
        bridge.clear();
        G_pErrorList->SetupErrorList(100, 30, KX_SEV_ERROR);
        int r = static_cast<int>(ntfsCheck(pi, stats, mode));
        if (result) *result = r;
        Findings f;
        for (const auto& a : bridge.fixesAsked) f.offered.insert(a.error.code);
        for (const auto& s : bridge.displayed)
            if (s.code != UI_CODE_FIX_FAILED) f.shown.insert(s.code);
        f.asked = bridge.fixesAsked;
        return f;
    }

    // The bridge's calls other than progress.
    std::string Said() const {
        std::string out;
        for (const std::string& l : bridge.log)
            if (l.rfind("Progress", 0) != 0) out += l + " ";
        return out;
    }

    std::uint32_t Record(const std::string& path) {
        NTFS_VOLUME* v = Volume(pi);
        u32 rec = 0, parent = 0;
        EXPECT_EQ(v->FindFile(path.c_str(), &rec, &parent), KX_OK) << path;
        Drop(v);
        return rec;
    }

    // The partition byte of `offset` into record n, through $MFT's runs.
    std::uint64_t RecordByte(std::uint32_t n, std::uint32_t offset) {
        NTFS_VOLUME* v = Volume(pi);
        const std::uint64_t at = std::uint64_t{n} * v->frsSize + offset;
        NTFS_RUN_INFO info{};
        EXPECT_EQ(v->mftData->FindRun(at / v->bytesPerCluster, &info), KX_OK);
        std::uint64_t byte = info.lcnAtVcn * v->bytesPerCluster + at % v->bytesPerCluster;
        Drop(v);
        return byte;
    }

    // Runs of the unnamed $DATA of a file (or of reserved record n).
    std::vector<RUN_TAG> Runs(std::uint32_t rec) {
        NTFS_VOLUME* v = Volume(pi);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTRIBUTE* a = nullptr;
        std::vector<RUN_TAG> out;
        EXPECT_EQ(v->OpenFrsAndAttribute(rec, AT_DATA, 0, nullptr, &frs, &a), KX_OK);
        if (a)
            for (RUN_TAG* r = a->runs; r; r = r->next) out.push_back(RUN_TAG{nullptr, nullptr, r->lcn, r->length});
        v->CloseFrsAndAttribute(&frs, &a);
        Drop(v);
        return out;
    }

    std::uint32_t ClusterBytes() {
        NTFS_VOLUME* v = Volume(pi);
        std::uint32_t c = v->bytesPerCluster;
        Drop(v);
        return c;
    }

    // A free cluster in the second half of the volume.
    std::uint32_t FreeCluster() {
        NTFS_VOLUME* v = Volume(pi);
        std::uint32_t c = v->volumeBitmap->GetNextClear(static_cast<u32>(v->totalClusters / 2));
        Drop(v);
        return c;
    }

    // Flips cluster c's bit in $Bitmap.
    void FlipBitmap(std::uint32_t c) {
        std::vector<RUN_TAG> runs = Runs(FRS_BITMAP);
        ASSERT_EQ(runs.size(), 1u);
        std::uint64_t byte = std::uint64_t{runs[0].lcn} * ClusterBytes() + c / 8;
        Bytes b = testsupport::read_bytes(img, PART_START * 512ull + byte, 1);
        b[0] ^= static_cast<std::uint8_t>(1u << (c % 8));
        Patch(byte, b);
    }

    // The first run of the record's unnamed $DATA moved to `lcn` (the pair's
    // offset field rewritten in place; it lies in the record's first sector).
    void PatchFirstRunLcn(std::uint32_t rec, std::uint32_t lcn) {
        NTFS_VOLUME* v = Volume(pi);
        NTFS_FRS* frs = nullptr;
        ASSERT_EQ(v->OpenFrs(rec, FRS_MODE_IN_USE, &frs), KX_OK);
        u8* h = nullptr;
        std::uint32_t pair = 0;
        for (int w = frs->GetFirstAttr(&h); w == KX_OK && kxGetLe32(h) != ATTR_END; w = frs->GetNextAttr(&h))
            if (kxGetLe32(h) == AT_DATA && h[AH_NAME_LENGTH] == 0 && h[AH_NONRESIDENT])
                pair = static_cast<std::uint32_t>(h - frs->Image()) + kxGetLe16(h + AH_PAIRS_OFFSET);
        const std::uint8_t head = pair ? frs->Image()[pair] : 0;
        v->CloseFrs(&frs);
        Drop(v);
        ASSERT_NE(pair, 0u);
        const std::uint32_t lengthSize = head & 0x0F, offsetSize = head >> 4;
        ASSERT_GE(offsetSize, 1u);
        ASSERT_LT(std::uint64_t{lcn}, std::uint64_t{1} << (8 * offsetSize - 1));
        ASSERT_LT(pair + 1 + lengthSize + offsetSize, 510u);
        Bytes field(offsetSize);
        for (std::uint32_t i = 0; i < offsetSize; ++i) field[i] = static_cast<std::uint8_t>(lcn >> (8 * i));
        Patch(RecordByte(rec, pair + 1 + lengthSize), field);
    }

    // The partition byte where the entry naming `name` starts in directory
    // `dir`'s index, in its root or in one of its buffers.
    std::uint64_t EntryByte(std::uint32_t dir, const std::string& name) {
        NTFS_VOLUME* v = Volume(pi);
        NTFS_FRS* frs = nullptr;
        NTFS_INDEX* index = nullptr;
        u8* entry = nullptr;
        std::u16string n = U16(name);
        std::uint64_t byte = 0;
        EXPECT_EQ(v->OpenFrs(dir, FRS_MODE_IN_USE, &frs), KX_OK);
        if (frs && frs->OpenIndex(INDEX_MODE_OPEN, &index) == KX_OK &&
            index->FindEntry(static_cast<u32>(n.size()), n.data(), &entry) == KX_OK && entry) {
            if (index->InBuffer(entry)) {
                std::uint64_t at = index->allocation->IabPos(index->bufferVcn) + (entry - index->buffer);
                NTFS_RUN_INFO info{};
                EXPECT_EQ(index->allocation->FindRun(at / v->bytesPerCluster, &info), KX_OK);
                byte = info.lcnAtVcn * v->bytesPerCluster + at % v->bytesPerCluster;
            } else {
                byte = static_cast<std::uint64_t>(entry - frs->Image());
                byte = ~byte;  // record offset, mapped below
            }
        }
        if (index) frs->CloseIndex(&index);
        v->CloseFrs(&frs);
        Drop(v);
        EXPECT_NE(byte, 0u) << name;
        if (byte > (std::uint64_t{1} << 62)) byte = RecordByte(dir, static_cast<std::uint32_t>(~byte));
        return byte;
    }

    // Set by a row's patch: the kept file of a cross-link, and the records a
    // cross-link must name.
    std::uint32_t keep = 0;
    std::vector<std::uint32_t> linked;
    std::uint32_t lost = 0;  // a cluster saved to a file

    // Offset of the record's unnamed non-resident $DATA header.
    std::uint32_t DataHeader(std::uint32_t rec) {
        NTFS_VOLUME* v = Volume(pi);
        NTFS_FRS* frs = nullptr;
        std::uint32_t at = 0;
        EXPECT_EQ(v->OpenFrs(rec, FRS_MODE_IN_USE, &frs), KX_OK);
        u8* h = nullptr;
        for (int w = frs ? frs->GetFirstAttr(&h) : 1; w == KX_OK && kxGetLe32(h) != ATTR_END; w = frs->GetNextAttr(&h))
            if (kxGetLe32(h) == AT_DATA && h[AH_NAME_LENGTH] == 0 && h[AH_NONRESIDENT])
                at = static_cast<std::uint32_t>(h - frs->Image());
        v->CloseFrs(&frs);
        Drop(v);
        EXPECT_NE(at, 0u);
        return at;
    }

    testsupport::RunResult Ntfs3g(const std::vector<std::string>& cmd) {
        Extract();
        return Tool(cmd);
    }
    // What ntfs-3g's consistency checks say of the volume: empty when clean.
    std::string Ntfs3gComplaints() {
        Extract();
        std::string out;
        for (std::vector<std::string> cmd : {std::vector<std::string>{"ntfsresize", "--info", "-f", part.string()},
                                             std::vector<std::string>{"ntfsfix", "-n", part.string()},
                                             std::vector<std::string>{"ntfsls", "-f", "-R", part.string()}}) {
            testsupport::RunResult r = Tool(cmd);
            // The listing goes on past a damaged index and says so.
            bool listingComplains = cmd[0] == "ntfsls" && (r.out.find("Corrupt") != std::string::npos ||
                                                             r.out.find("rror") != std::string::npos);
            if (r.status != 0 || listingComplains) out += cmd[0] + ": " + r.out;
        }
        return out;
    }

    // Every file of the fixture but `gone` reads back as written; `gone` are not there.
    void ExpectFiles(const std::set<std::string>& gone) {
        Extract();
        std::string ls = ToolOk({"ntfsls", "-f", "-R", part.string()});
        for (const auto& [path, data] : files) {
            testsupport::RunResult cat = Tool({"ntfscat", "-f", part.string(), Slashed(path)});
            std::string leaf = path.substr(path.rfind('\\') + 1);
            if (gone.count(path)) {
                EXPECT_NE(cat.status, 0) << path << " still there";
                continue;
            }
            EXPECT_EQ(cat.status, 0) << path;
            EXPECT_EQ(Bytes(cat.out.begin(), cat.out.end()), data) << path;
            EXPECT_NE(ls.find(leaf), std::string::npos) << leaf;
        }
    }
};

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

// Test fixture of the NTFS check: one volume from our formatter filled by
// libntfs-3g, made once per test program and copied for every case, with
// the patches the damage tables apply to it and ntfs-3g's view of it.
#pragma once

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

inline constexpr std::uint32_t kSectors = 16065 * 3 - 63;

// The files libntfs-3g writes on the shared fixture, by path.
inline std::map<std::string, Bytes> FixtureFiles() {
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
inline constexpr std::uint32_t kDirectories = 2;

inline std::string Slashed(const std::string& dos) {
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

    // Offset of the value of the record's first resident attribute of the type.
    std::uint32_t ResidentValue(std::uint32_t rec, std::uint32_t type) {
        NTFS_VOLUME* v = Volume(pi);
        NTFS_FRS* frs = nullptr;
        std::uint32_t at = 0;
        EXPECT_EQ(v->OpenFrs(rec, FRS_MODE_IN_USE, &frs), KX_OK);
        u8* h = nullptr;
        for (int w = frs ? frs->GetFirstAttr(&h) : 1; w == KX_OK && kxGetLe32(h) != ATTR_END && !at;
             w = frs->GetNextAttr(&h))
            if (kxGetLe32(h) == type && !h[AH_NONRESIDENT])
                at = static_cast<std::uint32_t>(h - frs->Image()) + kxGetLe16(h + AH_VALUE_OFFSET);
        v->CloseFrs(&frs);
        Drop(v);
        EXPECT_NE(at, 0u);
        return at;
    }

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

}  // namespace ntfstest

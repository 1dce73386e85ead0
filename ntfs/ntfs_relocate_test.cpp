// Cluster relocation: the forbidden regions, where free clusters are
// found, and runs and clusters moved on the disk with their data intact,
// checked by ntfs-3g afterwards.
#include "core/kxmem.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs_fixture.h"

namespace ntfstest {
namespace {

using Runs = std::vector<std::pair<u32, u32>>;  // (lcn, length)

Runs ToPairs(const RUN_TAG* r) {
    Runs out;
    for (; r; r = r->next) out.emplace_back(r->lcn, r->length);
    return out;
}

class Relocation : public NtfsDisk {
public:
    partition_info_tag* pi = nullptr;
    NTFS_VOLUME* v = nullptr;
    u32 L = 0;

    void SetUp() override {
        NtfsDisk::SetUp();
        pi = Formatted(16002, "RELOC");
        ASSERT_NE(pi, nullptr);
        v = Volume(pi);
        L = v->clusterLimit;
        ASSERT_GT(L, 1000u);
    }
    void TearDown() override {
        kxSetMemoryFigures(nullptr);
        NtfsDisk::TearDown();
    }

    // The bitmap in memory only: every cluster used but the free ranges.
    void OnlyFree(const Runs& free) {
        v->volumeBitmap->SetRange(0, v->volumeBitmap->GetSize());
        for (auto [s, n] : free) v->volumeBitmap->ClearRange(s, n);
    }
    Bytes Bitmap() const {
        Bytes b(v->volumeBitmap->GetSize());
        for (u32 c = 0; c < b.size(); ++c) b[c] = v->volumeBitmap->IsSet(c) ? 1 : 0;
        return b;
    }

    u32 Create(const std::string& name, const Bytes& data) {
        u32 record = 0, parent = 0;
        EXPECT_EQ(v->NtfsCreateFile(name.c_str(), 0x20, &record, &parent), KX_OK);
        NTFS_FILE_TAG* f = nullptr;
        EXPECT_EQ(v->OpenFile(name.c_str(), &f), KX_OK);
        EXPECT_EQ(v->Write(f, data.data(), static_cast<u32>(data.size())), KX_OK);
        EXPECT_EQ(v->CloseFile(f), KX_OK);
        return record;
    }

    // The file in one run with free clusters behind it: the short gaps
    // the search would take first are held while it is written.
    u32 CreateInOneRun(const std::string& name, const Bytes& data) {
        const u32 n = static_cast<u32>((data.size() + 511) / 512) + 20;
        std::vector<u32> held;
        for (u32 c = L / 2 + 1; c < L;) {
            u32 f = v->volumeBitmap->GetNextClear(c);
            if (f == STATE_MAP_NONE || f >= L) break;
            u32 u = v->volumeBitmap->GetNextSet(f);
            u32 end = u == STATE_MAP_NONE || u > L ? L : u;
            if (end - f >= n) break;
            for (u32 k = f; k < end; ++k) v->volumeBitmap->Set(k), held.push_back(k);
            c = end;
        }
        u32 record = Create(name, data);
        for (u32 k : held) v->volumeBitmap->Clear(k);
        return record;
    }

    // The first cluster of a file in one run (none when it has more).
    u32 OneRunAt(u32 record) {
        NTFS_FRS* frs = nullptr;
        NTFS_ATTRIBUTE* a = nullptr;
        EXPECT_EQ(v->OpenFrsAndAttribute(record, AT_DATA, 0, nullptr, &frs, &a), KX_OK);
        if (!a) return NTFS_SLCN_NONE;
        u32 lcn = a->runs && !a->runs->next ? a->runs->lcn : NTFS_SLCN_NONE;
        EXPECT_EQ(v->CloseFrsAndAttribute(&frs, &a), KX_OK);
        return lcn;
    }

    // The library opened again with a fault map, the volume with it.
    void Reopen(const std::string& faults) {
        Drop(v);
        pi = ReopenWith(faults);
        ASSERT_NE(pi, nullptr);
        v = Volume(pi);
    }

    void CheckedByNtfs3g(const std::string& name, const Bytes& data) {
        Drop(v);
        v = nullptr;
        Extract();
        std::string cat = ToolOk({"ntfscat", "-f", part.string(), name});
        EXPECT_EQ(Bytes(cat.begin(), cat.end()), data);
        ToolOk({"ntfsfix", "-n", part.string()});
        ToolOk({"ntfsresize", "--check", "-f", part.string()});
    }
};

TEST_F(Relocation, ForbiddenRegionsJoinWhenTheyTouchAndAreFoundByAnyOverlap) {
    ASSERT_NE(v->AddForbiddenRegion(100, 10), nullptr);
    ASSERT_NE(v->AddForbiddenRegion(110, 5), nullptr);
    ASSERT_NE(v->AddForbiddenRegion(90, 10), nullptr);
    ASSERT_NE(v->AddForbiddenRegion(300, 10), nullptr);
    ASSERT_NE(v->AddForbiddenRegion(200, 10), nullptr);
    EXPECT_EQ(v->AddForbiddenRegion(50, 0), nullptr);
    ASSERT_EQ(v->ForbiddenCount(), 3u);
    Runs held;
    for (u32 i = 0; i < v->ForbiddenCount(); ++i) held.emplace_back(v->ForbiddenRegions()[i].start, v->ForbiddenRegions()[i].length);
    EXPECT_EQ(held, (Runs{{90, 25}, {200, 10}, {300, 10}}));

    struct Overlap {
        u32 start, end;
        u32 found;  // start of the region found, 0: none
    };
    for (const Overlap& c : {Overlap{80, 90, 0}, Overlap{80, 91, 90}, Overlap{114, 120, 90}, Overlap{115, 200, 0},
                             Overlap{85, 400, 90}, Overlap{205, 206, 200}, Overlap{150, 305, 200},
                             Overlap{NTFS_SLCN_SPARSE, NTFS_SLCN_SPARSE, 0}}) {
        RUN_LIST_TAG* r = v->IsForbiddenRegion(c.start, c.end);
        EXPECT_EQ(r ? r->start : 0u, c.found) << c.start << ".." << c.end;
    }

    struct Skip {
        u32 start, end, direction;
        u32 outStart, outEnd;
    };
    for (const Skip& c : {
             Skip{95, 150, SKIP_FORWARD, 115, 115},   // holds the start: go on behind it
             Skip{95, 150, SKIP_BACKWARD, 115, 150},  // the part behind it is left
             Skip{95, 112, SKIP_BACKWARD, 90, 90},    // nothing behind it
             Skip{60, 100, SKIP_FORWARD, 60, 90},     // holds the end
             Skip{60, 100, SKIP_BACKWARD, 60, 90},
             Skip{150, 250, SKIP_FORWARD, 150, 200},  // inside the gap
             Skip{150, 250, SKIP_BACKWARD, 210, 250},
             Skip{120, 190, SKIP_FORWARD, 120, 190},  // touches none
         }) {
        u32 s = c.start, e = c.end;
        v->SkipForbiddenRegion(&s, &e, c.direction);
        EXPECT_EQ(std::make_pair(s, e), std::make_pair(c.outStart, c.outEnd))
            << c.start << ".." << c.end << " dir " << c.direction;
    }

    // Only a region that holds a used cluster is not empty.
    v->volumeBitmap->ClearRange(90, 25);
    v->volumeBitmap->ClearRange(200, 10);
    v->volumeBitmap->ClearRange(300, 10);
    EXPECT_EQ(v->ForbiddenNotEmpty(), 0);
    v->volumeBitmap->Set(309);
    EXPECT_EQ(v->ForbiddenNotEmpty(), 1);

    // 63 regions are appended at most; one more fits in front, then none.
    v->ClearForbiddenRegions();
    u32 added = 0;
    for (u32 i = 0; i < NTFS_FORBIDDEN_SLOTS; ++i) added += v->AddForbiddenRegion(10 + 3 * i, 1) != nullptr;
    EXPECT_EQ(added, NTFS_FORBIDDEN_SLOTS - 1);
    EXPECT_NE(v->AddForbiddenRegion(5, 1), nullptr);
    EXPECT_EQ(v->AddForbiddenRegion(1, 1), nullptr);
    EXPECT_EQ(v->ForbiddenCount(), NTFS_FORBIDDEN_SLOTS);
    EXPECT_EQ(v->ForbiddenRegions()[0].start, 5u);
    v->ClearForbiddenRegions();
    EXPECT_EQ(v->IsForbiddenRegion(0, L), nullptr);
}

TEST_F(Relocation, FreeClustersAreFoundNextToTheFileThenOutwardFromTheMiddle) {
    const u32 M = L / 2;
    struct Case {
        const char* name;
        Runs free;
        Runs forbidden;
        Runs file;  // the near run is the second when there are three, else the first
        u32 count;
        int mode;
        int result;
        Runs expect;
    };
    const Case cases[] = {
        {"BehindTheRun", {{120, 10}, {M - 50, 100}}, {}, {{100, 20}}, 10, 1, KX_OK, {{120, 10}}},
        {"NoRoomNearTheFile", {{M - 50, 100}}, {}, {{100, 20}}, 10, 0, KX_OK, {{M + 1, 10}}},
        {"MiddleClusterSkipped", {{M - 5, 10}}, {}, {}, 8, 0, KX_OK, {{M + 1, 4}, {M - 4, 4}}},
        {"OnePieceSkipsShortGaps", {{M + 10, 3}, {M + 100, 8}}, {}, {}, 5, 1, KX_OK, {{M + 100, 5}}},
        {"OnePieceOrNone", {{M + 10, 3}, {M + 100, 3}}, {}, {}, 5, 1, NTFS_FULL, {}},
        {"PiecesOfShortGaps", {{M + 10, 3}, {M + 100, 3}}, {}, {}, 5, 0, KX_OK, {{M + 10, 3}, {M + 100, 2}}},
        {"UpperHalfForbidden", {{0, L}}, {{M, L - M}}, {}, 5, 0, KX_OK, {{M - 5, 5}}},
        {"BehindTheRunForbidden", {{120, 10}, {M + 10, 10}}, {{120, 10}}, {{100, 20}}, 10, 1, KX_OK, {{M + 10, 10}}},
        {"ForbiddenSplitsAGap", {{M + 10, 10}}, {{M + 13, 2}}, {}, 6, 0, KX_OK, {{M + 10, 3}, {M + 15, 3}}},
        {"BehindPredecessorAndBeforeSuccessor",
         {{210, 3}, {296, 4}},
         {},
         {{200, 10}, {400, 10}, {300, 10}},
         6,
         0,
         KX_OK,
         {{210, 3}, {296, 3}}},
        {"PredecessorAloneIsEnough", {{210, 8}}, {}, {{200, 10}, {400, 10}, {300, 10}}, 6, 1, KX_OK, {{210, 6}}},
        {"NearPiecesThenTheMiddle",
         {{120, 2}, {M + 20, 10}},
         {},
         {{100, 20}},
         5,
         0,
         KX_OK,
         {{120, 2}, {M + 20, 3}}},
        {"Full", {{M + 10, 3}}, {}, {}, 5, 0, NTFS_FULL, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        v->ClearForbiddenRegions();
        for (auto [s, n] : c.forbidden) ASSERT_NE(v->AddForbiddenRegion(s, n), nullptr);
        OnlyFree(c.free);
        RUN_TAG* list = nullptr;
        for (auto [s, n] : c.file) ASSERT_EQ(InsertRun(&list, nullptr, s, n, RUN_POS_END), KX_OK);
        RUN_TAG* near = list && list->next ? list->next : list;
        Bytes before = Bitmap();
        RUN_TAG* found = nullptr;
        EXPECT_EQ(v->FindFreeClusts(c.count, near, c.mode, &found), c.result);
        EXPECT_EQ(ToPairs(found), c.expect);
        EXPECT_EQ(Bitmap(), before);
        ntfsDestroyList(&found);
        ntfsDestroyList(&list);
    }
}

// Overlapping copies of 20 clusters in chunks of 4, either way, and apart.
TEST_F(Relocation, ClustersCopiedInChunksKeepTheirDataWhereverTheRangesOverlap) {
    ASSERT_EQ(v->bytesPerCluster, 512u);
    const KX_MEMORY_FIGURES small{64u << 20, 2400, 2400};  // optimal memory: 4 clusters
    u32 record = Create("any.bin", Pattern(5000, 3));
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* a = nullptr;
    ASSERT_EQ(v->OpenFrsAndAttribute(record, AT_DATA, 0, nullptr, &frs, &a), KX_OK);
    u32 base = L / 2 + 200;
    while (base + 100 < L && v->volumeBitmap->GetNextSet(base) < base + 100) base = v->volumeBitmap->GetNextSet(base) + 1;
    ASSERT_LT(base + 100, L);
    const u32 h = v->GetHandle();
    for (int delta : {1, 3, 4, 5, -1, -3, -4, -5, 40}) {
        SCOPED_TRACE(delta);
        const u32 from = base + 30, to = static_cast<u32>(static_cast<int>(from) + delta), count = 20;
        Bytes data = Pattern(count * 512, static_cast<u32>(delta + 100));
        ASSERT_EQ(kxLogWrite(h, from, data.data(), count), KX_OK);
        v->volumeBitmap->ClearRange(base, 100);
        v->volumeBitmap->SetRange(from, count);
        kxSetMemoryFigures(&small);
        EXPECT_EQ(a->MoveClusts(from, to, count), KX_OK);
        kxSetMemoryFigures(nullptr);
        EXPECT_EQ(testsupport::read_bytes(img, (PART_START + u64{to}) * 512, count * 512), data);
        for (u32 c = base; c < base + 100; ++c)
            EXPECT_EQ(v->volumeBitmap->IsSet(c), c >= to && c < to + count) << c;
    }
    v->volumeBitmap->ClearRange(base, 100);
    ASSERT_EQ(v->CloseFrsAndAttribute(&frs, &a), KX_OK);
}

// A file whose parts lie in forbidden regions (one, or more than ten)
// while free space lies in short gaps only: just those parts move, in
// pieces, the rest stays where it was, and the file reads the same
// through the engine and ntfs-3g.
TEST_F(Relocation, OnlyThePartsOfARunInForbiddenRegionsMoveWhenNoPlaceHoldsItWhole) {
    struct Case {
        const char* name;
        u32 clusters;
        Runs regions;  // (offset into the file, length)
    };
    Runs twelve;
    for (u32 i = 0; i < 12; ++i) twelve.emplace_back(2 + 5 * i, 2);
    std::map<std::string, Bytes> files;
    for (const Case& c : {Case{"OneRegion", 40, {{10, 10}}}, Case{"TwelveRegions", 64, twelve}}) {
        SCOPED_TRACE(c.name);
        Bytes data = Pattern(c.clusters * 512, c.clusters);
        const std::string name = std::string(c.name) + ".bin";
        u32 record = CreateInOneRun(name, data);
        const u32 s = OneRunAt(record);
        ASSERT_NE(s, NTFS_SLCN_NONE);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTRIBUTE* a = nullptr;
        ASSERT_EQ(v->OpenFrsAndAttribute(record, AT_DATA, 0, nullptr, &frs, &a), KX_OK);
        // Gaps of 3 clusters, taken back afterwards.
        std::vector<u32> taken;
        for (u32 k = 0; k < L; ++k)
            if (k % 4 == 0 && v->volumeBitmap->IsClear(k)) v->volumeBitmap->Set(k), taken.push_back(k);
        std::vector<bool> forbidden(c.clusters);
        for (auto [off, n] : c.regions) {
            ASSERT_NE(v->AddForbiddenRegion(s + off, n), nullptr);
            for (u32 k = off; k < off + n; ++k) forbidden[k] = true;
        }
        ASSERT_EQ(a->MoveRun(a->runs, 0), KX_OK);
        EXPECT_EQ(v->ForbiddenNotEmpty(), 0);
        // Each cluster of the file: where it lies now.
        std::vector<u32> at;
        for (auto [lcn, n] : ToPairs(a->runs)) {
            EXPECT_EQ(v->IsForbiddenRegion(lcn, lcn + n), nullptr) << lcn;
            for (u32 k = 0; k < n; ++k) at.push_back(lcn + k);
        }
        ASSERT_EQ(at.size(), c.clusters);
        for (u32 k = 0; k < c.clusters; ++k)
            if (!forbidden[k]) {
                EXPECT_EQ(at[k], s + k) << "cluster " << k << " stays";
            }
        for (u32 k : taken) v->volumeBitmap->Clear(k);
        ASSERT_EQ(frs->Write(), KX_OK);
        ASSERT_EQ(v->CloseFrsAndAttribute(&frs, &a), KX_OK);
        v->state |= NV_BITMAP_CHANGED;
        ASSERT_EQ(v->WriteVolumeBitmap(), KX_OK);
        v->ClearForbiddenRegions();
        EXPECT_EQ(ReadAll(v, name), data);
        files[name] = data;
    }
    Drop(v);
    v = nullptr;
    Extract();
    for (const auto& [name, data] : files) {
        std::string cat = ToolOk({"ntfscat", "-f", part.string(), name});
        EXPECT_EQ(Bytes(cat.begin(), cat.end()), data) << name;
    }
    ToolOk({"ntfsfix", "-n", part.string()});
    ToolOk({"ntfsresize", "--check", "-f", part.string()});
}

// A whole run moved to a free place, and a move whose destination cannot
// be written: the run list and the bitmap stay as they were.
TEST_F(Relocation, AMovedRunIsWhereItsDataWentAndAFailedCopyMovesNothing) {
    Bytes data = Pattern(30 * 512, 11);
    u32 record = CreateInOneRun("run.bin", data);
    const u32 s = OneRunAt(record);
    ASSERT_NE(s, NTFS_SLCN_NONE);
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* a = nullptr;
    // The place behind the file's last 10 clusters is where they would go.
    ASSERT_GT(v->volumeBitmap->GetNextSet(s + 30), s + 40) << "room behind the file";
    Reopen("disk1.write." + std::to_string(PART_START + s + 30 + 2) + " = 29\n");
    ASSERT_EQ(v->OpenFrsAndAttribute(record, AT_DATA, 0, nullptr, &frs, &a), KX_OK);
    Bytes bitmap = Bitmap();
    EXPECT_NE(a->MoveRun(a->runs, 20), KX_OK);
    EXPECT_EQ(ToPairs(a->runs), (Runs{{s, 30}}));
    EXPECT_EQ(Bitmap(), bitmap);
    ASSERT_EQ(frs->Write(), KX_OK);
    ASSERT_EQ(v->CloseFrsAndAttribute(&frs, &a), KX_OK);
    EXPECT_EQ(ReadAll(v, "run.bin"), data);

    // Without the fault the last 10 clusters go behind the file, away from
    // a region that forbids their place.
    Reopen("");
    ASSERT_NE(v->AddForbiddenRegion(s + 20, 10), nullptr);
    ASSERT_EQ(v->OpenFrsAndAttribute(record, AT_DATA, 0, nullptr, &frs, &a), KX_OK);
    ASSERT_EQ(a->MoveRun(a->runs, 20), KX_OK);
    EXPECT_EQ(ToPairs(a->runs), (Runs{{s, 20}, {s + 30, 10}}));
    EXPECT_EQ(v->ForbiddenNotEmpty(), 0);
    ASSERT_EQ(frs->Write(), KX_OK);
    ASSERT_EQ(v->CloseFrsAndAttribute(&frs, &a), KX_OK);
    ASSERT_EQ(v->WriteVolumeBitmap(), KX_OK);
    v->ClearForbiddenRegions();
    EXPECT_EQ(ReadAll(v, "run.bin"), data);
    CheckedByNtfs3g("run.bin", data);
}

}  // namespace
}  // namespace ntfstest

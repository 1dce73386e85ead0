// Bad clusters in $Bad, the maps and lists a move is given, and the boot
// sector with its copies, checked by ntfs-3g where it reads them.
#include <regex>

#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs_fixture.h"

namespace ntfstest {
namespace {

using Runs = std::vector<std::pair<u32, u32>>;  // (lcn, length)

class BadClusters : public NtfsDisk {
public:
    partition_info_tag* pi = nullptr;
    NTFS_VOLUME* v = nullptr;

    void SetUp() override {
        NtfsDisk::SetUp();
        pi = Formatted(16002, "BAD");
        ASSERT_NE(pi, nullptr);
        v = Volume(pi);
        ASSERT_EQ(v->sectorsPerCluster, 1u);
    }

    // $Bad's clusters with their VCNs: (vcn, lcn) of each,
    // and the stream's length in clusters.
    std::pair<Runs, u64> BadRuns() {
        NTFS_FRS* frs = nullptr;
        NTFS_ATTRIBUTE* a = nullptr;
        static const char16_t name[4] = {u'$', u'B', u'a', u'd'};
        EXPECT_EQ(v->OpenFrsAndAttribute(FRS_BADCLUS, AT_DATA, 4, name, &frs, &a), KX_OK);
        Runs out;
        u64 vcn = 0;
        for (RUN_TAG* r = a ? a->runs : nullptr; r; r = r->next) {
            for (u32 i = 0; ntfsRunHasClusters(r) && i < r->length; ++i) out.emplace_back(static_cast<u32>(vcn) + i, r->lcn + i);
            vcn += r->length;
        }
        EXPECT_EQ(v->CloseFrsAndAttribute(&frs, &a), KX_OK);
        return {out, vcn};
    }

    static BAD_SECT_LIST* List(BAD_SECT_LIST& l, const std::vector<u32>& sectors) {
        for (u32 s : sectors) EXPECT_EQ(l.AddSectToList(s), KX_OK);
        l.SortBadSects();
        return &l;
    }

    void Ntfs3gSeesBad(const std::vector<u32>& clusters) {
        Drop(v);
        v = nullptr;
        Extract();
        ToolOk({"ntfsfix", "-n", part.string()});
        std::string info = ToolOk({"ntfsresize", "--info", "--bad-sectors", "-f", part.string()});
        for (u32 c : clusters) {
            std::string owner = ToolOk({"ntfscluster", "-f", "-c", std::to_string(c), part.string()});
            EXPECT_NE(owner.find("$BadClus"), std::string::npos) << c << "\n" << owner;
        }
        std::smatch m;
        std::regex bad("([0-9]+) bad sectors");
        if (!clusters.empty()) {
            ASSERT_TRUE(std::regex_search(info, m, bad)) << info;
            EXPECT_EQ(std::stoul(m[1]), clusters.size()) << info;
        }
    }
};

// Bad cluster 0 is recorded too, each at the VCN equal to its LCN, a
// sector listed twice once, and ntfs-3g finds them where they are.
TEST_F(BadClusters, AreRecordedAtTheirOwnVcnOnceEach) {
    const u32 L = static_cast<u32>(v->totalClusters);
    BAD_SECT_LIST l;
    ASSERT_EQ(v->AddBadSectors(List(l, {L - 20, L - 20, L - 19, L - 5})), KX_OK);
    BAD_SECT_LIST more;
    ASSERT_EQ(v->AddBadSectors(List(more, {L - 19, L - 10})), KX_OK);
    auto [runs, length] = BadRuns();
    EXPECT_EQ(runs, (Runs{{L - 20, L - 20}, {L - 19, L - 19}, {L - 10, L - 10}, {L - 5, L - 5}}));
    EXPECT_EQ(length, L);
    u64 count = 0;
    ASSERT_EQ(v->CountBadClusters(&count), KX_OK);
    EXPECT_EQ(count, 4u);
    for (u32 c : {L - 20, L - 19, L - 10, L - 5}) EXPECT_TRUE(v->volumeBitmap->IsSet(c)) << c;
    ASSERT_EQ(v->WriteVolumeBitmap(), KX_OK);
    Ntfs3gSeesBad({L - 20, L - 19, L - 10, L - 5});

    // Cluster 0 (the boot sector's) is one as well.
    v = Volume(pi);
    BAD_SECT_LIST zero;
    ASSERT_EQ(v->AddBadSectors(List(zero, {0})), KX_OK);
    EXPECT_EQ(BadRuns().first.front(), std::make_pair(0u, 0u));
}

// What a move is given: bad clusters free in its map, the target's bad
// sectors refused under data and listed under free clusters, and $Bad
// rebuilt from the list afterwards.
TEST_F(BadClusters, AMoveCarriesNoBadClusterAndRefusesDataOnABadSector) {
    const u32 L = static_cast<u32>(v->totalClusters);
    BAD_SECT_LIST l;
    ASSERT_EQ(v->AddBadSectors(List(l, {L - 30, L - 29})), KX_OK);
    STATE_MAP* map = nullptr;
    u32 blockSize = 0, blocks = 0, count = 0;
    ASSERT_EQ(v->GenerateBitmap(&map, &blockSize, &blocks, 0, &count), KX_OK);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(blockSize, 1u);
    EXPECT_EQ(blocks, L);
    EXPECT_EQ(count, pi->sectorCount);
    EXPECT_TRUE(map->IsClear(L - 30) && map->IsClear(L - 29));
    EXPECT_TRUE(map->IsSet(0));

    // The target 1000 sectors further on the same disk.
    partition_info_tag target = *pi;
    target.startSector = pi->startSector + 1000;
    target.savedCount = pi->sectorCount;
    const u32 used = v->volumeBitmap->GetNextSet(0), unused = v->volumeBitmap->GetNextClear(0);
    struct Case {
        const char* name;
        u32 cluster;  // the target's cluster under the bad sector
        int result;
    };
    for (const Case& c : {Case{"UnderData", used, KX_ERR_BAD_SECTOR_IN_AREA}, Case{"UnderFreeCluster", unused, KX_OK}}) {
        SCOPED_TRACE(c.name);
        BAD_SECT_LIST b;
        ASSERT_EQ(b.AddSectToList(target.startSector + c.cluster), KX_OK);
        EXPECT_EQ(v->BeginMove(&map, &b, &target, &blockSize, &blocks), c.result);
        // The old bad clusters that lie under the target are listed too.
        EXPECT_TRUE(b.IsSectInBadList(target.startSector + c.cluster));
        EXPECT_TRUE(b.IsSectInBadList(pi->startSector + L - 30));
        EXPECT_TRUE(b.IsSectInBadList(pi->startSector + L - 29));
    }

    // Back where it was, the list names one sector: $Bad holds just it.
    BAD_SECT_LIST after;
    ASSERT_EQ(after.AddSectToList(pi->startSector + L - 29), KX_OK);
    ASSERT_EQ(v->EndMove(&after), KX_OK);
    EXPECT_EQ(BadRuns().first, (Runs{{L - 29, L - 29}}));
    ASSERT_EQ(v->EndMove(nullptr), KX_OK);
    auto [runs, length] = BadRuns();
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(length, L);
}

// A move the engine's start carried on: $Bad still names the clusters of
// the old place, which lay just before the volume's. Those the new place
// covers come out where they lie now, the one it left behind is dropped,
// and all of them leave the bitmap until EndMove records the listed ones.
TEST_F(BadClusters, AfterAMoveCarriedOnTheOldBadClustersTheNewPlaceCoversAreListed) {
    const u32 L = static_cast<u32>(v->totalClusters);
    const u32 behind = v->volumeBitmap->GetNextClear(0), shift = behind + 1;
    BAD_SECT_LIST l;
    ASSERT_EQ(v->AddBadSectors(List(l, {behind, L - 30, L - 29})), KX_OK);
    BAD_SECT_LIST after;
    ASSERT_EQ(v->BadSectorsAfterMove(pi->startSector - shift, &after), KX_OK);
    ASSERT_EQ(after.GetCount(), 2u);
    EXPECT_EQ(after[0], pi->startSector + L - 30 - shift);
    EXPECT_EQ(after[1], pi->startSector + L - 29 - shift);
    for (u32 c : {behind, L - 30, L - 29}) EXPECT_FALSE(v->volumeBitmap->IsSet(c)) << c;
    ASSERT_EQ(v->EndMove(&after), KX_OK);
    EXPECT_EQ(BadRuns().first, (Runs{{L - 30 - shift, L - 30 - shift}, {L - 29 - shift, L - 29 - shift}}));
    Ntfs3gSeesBad({L - 30 - shift, L - 29 - shift});
}

TEST_F(BadClusters, TheBootSectorAndItsEndCopyChangeTogether) {
    const u32 last = pi->sectorCount - 1;
    ASSERT_EQ(v->AssignSerialNumber(0x12345678), KX_OK);
    ASSERT_EQ(v->SetDriveGeometry(16, 32), KX_OK);
    ASSERT_EQ(v->UpdateHiddenSects(), KX_OK);
    Bytes boot = Sector(0);
    EXPECT_EQ(kxGetLe32(boot.data() + BS_SERIAL), 0x12345678u);
    EXPECT_EQ(kxGetLe32(boot.data() + BS_SERIAL + 4), 0u);
    EXPECT_EQ(kxGetLe16(boot.data() + BS_HEADS), 16u);
    EXPECT_EQ(kxGetLe16(boot.data() + BS_SPT), 32u);
    EXPECT_EQ(kxGetLe32(boot.data() + BS_HIDDEN), PART_START);
    EXPECT_EQ(Sector(last), boot);
    // Serial 0 asks for a new one.
    ASSERT_EQ(v->AssignSerialNumber(0), KX_OK);
    boot = Sector(0);
    EXPECT_NE(kxGetLe32(boot.data() + BS_SERIAL), 0x12345678u);
    EXPECT_NE(kxGetLe32(boot.data() + BS_SERIAL), 0u);
    EXPECT_EQ(Sector(last), boot);
    Drop(v);
    Extract();
    std::string out = ToolOk({"ntfsfix", "-n", part.string()});
    EXPECT_EQ(out.find("Boot sector: FAILED"), std::string::npos) << out;
}

// The hidden-sector count as the partition's place gives it: its start for
// a primary, its distance from its table (or a track) for a logical one,
// nothing written for an extended one.
TEST_F(BadClusters, HiddenSectorsFollowWhereThePartitionLies) {
    const partition_info_tag saved = *pi;
    struct Case {
        const char* name;
        u32 flags;
        u32 tableSector;
        u8 fsKind;
        u32 hidden;
    };
    const u32 spt = pi->disk->sectorsPerTrack;
    for (const Case& c : {Case{"Primary", 0, 0, FS_NTFS, PART_START}, Case{"LogicalBehindItsTable", PI_LOGICAL, 23, FS_NTFS, PART_START - 23},
                          Case{"LogicalWithoutTableBelow", PI_LOGICAL, PI_NO_TABLE_SECTOR, FS_NTFS, spt},
                          Case{"Extended", 0, 0, FS_EXTENDED, 7777}}) {
        SCOPED_TRACE(c.name);
        v->boot[BS_HIDDEN] = 0;
        ASSERT_EQ(v->SetDriveGeometry(255, 63), KX_OK);
        Bytes stamped = Sector(0);
        testsupport::write_bytes(img, PART_START * 512ull + BS_HIDDEN, Bytes{0x61, 0x1E, 0, 0});  // 7777
        pi->flags = saved.flags | c.flags;
        pi->tableSector = c.tableSector;
        pi->fsKind = c.fsKind;
        EXPECT_EQ(v->UpdateHiddenSects(), KX_OK);
        *pi = saved;
        EXPECT_EQ(kxGetLe32(Sector(0).data() + BS_HIDDEN), c.hidden);
        if (c.fsKind == FS_EXTENDED) continue;
        EXPECT_EQ(Sector(pi->sectorCount - 1), Sector(0));
    }
}

// A $Bad whose runs reach past the volume is damaged: nothing is rebuilt
// from it.
TEST_F(BadClusters, ABadStreamPastTheVolumeIsRefused) {
    const u32 L = static_cast<u32>(v->totalClusters);
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* a = nullptr;
    static const char16_t name[4] = {u'$', u'B', u'a', u'd'};
    ASSERT_EQ(v->OpenFrsAndAttribute(FRS_BADCLUS, AT_DATA, 4, name, &frs, &a), KX_OK);
    ntfsDestroyList(&a->runs);
    ASSERT_EQ(InsertRun(&a->runs, nullptr, NTFS_SLCN_SPARSE, L - 5, RUN_POS_END), KX_OK);
    ASSERT_EQ(InsertRun(&a->runs, nullptr, L - 5, 10, RUN_POS_END), KX_OK);
    a->SetAttrRunsDirty();
    ASSERT_EQ(frs->Write(), KX_OK);
    ASSERT_EQ(v->CloseFrsAndAttribute(&frs, &a), KX_OK);
    Drop(v);
    v = Volume(pi);
    Bytes before = testsupport::read_file(img);
    BAD_SECT_LIST l;
    EXPECT_NE(v->AddBadSectors(List(l, {100})), KX_OK);
    EXPECT_EQ(testsupport::read_file(img), before);
}

}  // namespace
}  // namespace ntfstest

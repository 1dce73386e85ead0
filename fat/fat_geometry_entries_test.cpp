// Layout changes over directory entries written straight into fresh
// mkfs.fat volumes: entries that start on clusters the FAT holds free (the
// moves know only the FAT's chains, so such a cluster is never placed and
// its translation can land on another chain), and empty files whose high
// word holds an OS/2 extended-attribute handle, which FAT32 reads as the
// high half of the start cluster.
#include <gtest/gtest.h>

#include <cstring>

#include "core/kxerrormgr.h"
#include "core/kxle.h"
#include "core/limits.h"
#include "fat/fat_dir.h"
#include "fat/fat_engine_calls.h"
#include "fat_move_fixture.h"

namespace {

using namespace fatmove;

KXRESULT NoNotice(u32, partition_info_tag*, u32* quarantine, u32, u32) {
    *quarantine = 0;
    return KX_OK;
}

class EntriesVolume : public MoveVolume {
protected:
    std::uint32_t reserved = 0, perFat = 0, rootSector = 0;

    void SetUp() override {
        MoveVolume::SetUp();
        FAT_ENGINE_CALLS calls{NoNotice, nullptr};
        FatSetEngineCalls(&calls);
    }
    void TearDown() override {
        FatSetEngineCalls(nullptr);
        MoveVolume::TearDown();
    }

    // A FAT16 volume of 1 KiB clusters unless said otherwise.
    void Fresh(std::uint32_t sectors = 2 * 16065 - 63, int spc = 2) {
        Make(16, sectors, spc);
        const Bytes boot = testsupport::read_bytes(img, START * 512ull, 512);
        reserved = kxGetLe16(boot.data() + 14);
        perFat = kxGetLe16(boot.data() + 22);
        rootSector = reserved + 2 * perFat;
    }

    void SetEntry(std::uint32_t cluster, std::uint16_t next) {
        for (std::uint32_t copy = 0; copy < 2; ++copy)
            testsupport::write_bytes(img, (START + reserved + std::uint64_t{copy} * perFat) * 512 + cluster * 2,
                                     Bytes{static_cast<std::uint8_t>(next), static_cast<std::uint8_t>(next >> 8)});
    }
    template <class E>
    void RootEntry(int slot, const E& entry) {
        Bytes e(32, 0);
        std::memcpy(e.data(), entry.name, 11);
        e[11] = entry.attr;
        kxPutLe16(e.data() + 20, entry.high);
        kxPutLe16(e.data() + 26, entry.start);
        kxPutLe32(e.data() + 28, entry.size);
        testsupport::write_bytes(img, (START + rootSector) * 512ull + slot * 32, e);
    }
};

struct Entry {
    const char* name;
    std::uint8_t attr;
    std::uint16_t start;
    std::uint32_t size;
    std::uint16_t high = 0;  // the EA handle on FAT12/16
};

TEST_F(EntriesVolume, EntriesOnFreeClustersAreRefusedBeforeAnyWrite) {
    struct Case {
        const char* name;
        std::vector<Entry> root;
        std::uint32_t sectors, clusterBytes;
        std::uint32_t chainEnd = 0;  // a one-cluster chain there
    };
    const std::uint32_t size = 2 * 16065 - 63;
    const Case cases[] = {
        // Clusters 2 and 3, which one new cluster covers.
        {"two directories, larger clusters", {{"DIR1       ", FAT_ATTR_DIR, 2, 0}, {"DIR2       ", FAT_ATTR_DIR, 3, 0}}, size, 2048},
        // A free cluster past the new end is not moved out of the way.
        {"a file, smaller partition", {{"FILE    BIN", 0x20, 15000, 700}}, 16065 - 63, 1024},
        // Cluster 2 is where the vacate moves the file at 15000: checked
        // after the moves, cluster 2 would be in use.
        {"a file where a moved cluster goes",
         {{"FILE    BIN", 0x20, 15000, 700}, {"NAMED   BIN", 0x20, 2, 700}},
         16065 - 63,
         1024,
         15000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        for (std::size_t i = 0; i < c.root.size(); ++i) RootEntry(static_cast<int>(i), c.root[i]);
        if (c.chainEnd) SetEntry(c.chainEnd, 0xFFFF);
        const Bytes image = ReadImage(img);
        Mount();
        FAT_LIMITS limits;
        limits.InitLimitsForBatch(pi->startSector, c.sectors);
        limits.InitFATLimitsForBatch(c.clusterBytes, 2, 512);
        EXPECT_EQ(vol->ChangeGeometry(&limits, 0), FAT_ERR_BAD_CLUSTER);
        Close();
        EXPECT_TRUE(ReadImage(img) == image);
    }
}

// On the way to FAT32 every start cluster gets both halves; an empty file
// starts nowhere, so its EA handle must not become a cluster number.
TEST_F(EntriesVolume, EmptyFilesKeepNoHandleAsAClusterOnFat32) {
    const std::uint32_t sectors = 5 * 16065 - 63;
    Fresh(sectors, 16);
    RootEntry(1, Entry{"EMPTY   TXT", 0x20, 0, 0, 0x006D});  // behind the label
    Mount();
    FAT_LIMITS limits;
    limits.InitLimitsForBatch(pi->startSector, sectors);
    limits.InitFATLimitsForBatch(512, 3, 0);
    ASSERT_EQ(vol->ChangeGeometry(&limits, 0), KX_OK);
    G_pErrorList->SetupErrorList(100, 30, KX_SEV_ERROR);
    const u32 unfixed = G_pErrorList->GetUnfixedCount();
    EXPECT_EQ(vol->CheckIntegrity(), KX_OK);
    EXPECT_EQ(G_pErrorList->GetUnfixedCount(), unfixed);
    Close();
    EXPECT_EQ(FsckFindings(false), "");
    EXPECT_EQ(Mtools({"mdir", "::/EMPTY.TXT"}).status, 0);
}

}  // namespace

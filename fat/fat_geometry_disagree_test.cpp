// Layout changes on volumes whose directories name clusters that the FAT
// holds free: the alignment knows only the FAT's chains, so such a cluster
// is never placed on the new grid and its translation can land on another
// chain. The check passes these volumes; the change must refuse them
// before it writes anything.
#include <gtest/gtest.h>

#include <cstring>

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

// Entries written straight into a fresh FAT16 volume of 1 KiB clusters.
class DisagreeingVolume : public MoveVolume {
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

    void Fresh() {
        Make(16, 2 * 16065 - 63, 2);
        const Bytes boot = testsupport::read_bytes(img, START * 512ull, 512);
        reserved = kxGetLe16(boot.data() + 14);
        perFat = kxGetLe16(boot.data() + 22);
        rootSector = reserved + 2 * perFat;
    }

    template <class E>
    void RootEntry(int slot, const E& entry) {
        Bytes e(32, 0);
        std::memcpy(e.data(), entry.name, 11);
        e[11] = entry.attr;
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
};

TEST_F(DisagreeingVolume, EntriesOnFreeClustersAreRefusedBeforeAnyWrite) {
    struct Case {
        const char* name;
        std::vector<Entry> root;
        std::uint32_t sectors, clusterBytes;
    };
    const std::uint32_t size = 2 * 16065 - 63;
    const Case cases[] = {
        // Clusters 2 and 3, which one new cluster covers.
        {"two directories, larger clusters", {{"DIR1       ", FAT_ATTR_DIR, 2, 0}, {"DIR2       ", FAT_ATTR_DIR, 3, 0}}, size, 2048},
        // A free cluster past the new end is not moved out of the way.
        {"a file, smaller partition", {{"FILE    BIN", 0x20, 15000, 700}}, 16065 - 63, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        for (std::size_t i = 0; i < c.root.size(); ++i) RootEntry(static_cast<int>(i), c.root[i]);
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

}  // namespace

// Used and free sectors of the volumes, from what the file-system engines
// report through the legal-operations entries.
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/tablecheck.h"
#include "kxtest_engine.h"

namespace kxtest {
namespace {

struct Reports {
    FAT_USAGE fat{};
    HPFS_USAGE hpfs{};
    u32 free = 0;
    KXRESULT result = KX_OK;
    bool handleOpen = false;
};
Reports gReports;

KXRESULT Fat(partition_info_tag*, FAT_USAGE* out) {
    *out = gReports.fat;
    return gReports.result;
}
KXRESULT Hpfs(partition_info_tag* pi, u32 handle, HPFS_USAGE* out) {
    partition_info_tag* of = nullptr;
    // Asks the library who owns the handle, proving that it is open during the measurement and
    // belongs to the same partition.
    gReports.handleOpen = kxQueryLogPi(handle, &of) == KX_OK && of == pi;
    *out = gReports.hpfs;
    return gReports.result;
}
KXRESULT Free(partition_info_tag*, u32, u32* out) {
    *out = gReports.free;
    return gReports.result;
}

class Measures : public EngineTest {
protected:
    void TearDown() override {
        // The entries are installed globally and would outlive the test; a later test relies on
        // finding none.
        kxSetLegalOpsEngineCalls(nullptr);
        EngineTest::TearDown();
    }
    // One record of 4 cylinders of the given type (and a boot sector that
    // makes it a formatted volume) on disk 1.
    partition_info_tag* Volume(u8 type, const std::string& oem = "MSDOS5.0", bool boot = true) {
        Image sys = systemDisk();
        Image img = image(1, 16);
        img.table(0, {{type, S, 4 * C - S}});
        if (boot) img.bootSector(S, oem);
        EXPECT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
        return GetDi(1)->firstPi;
    }
    void Install() {
        // The order matches what each entry reports: FAT usage, HPFS usage, then plain free
        // sectors.
        LEGALOPS_ENGINE_CALLS calls{Fat, Hpfs, Free, nullptr, nullptr};
        kxSetLegalOpsEngineCalls(&calls);
    }
};

// Size of the one partition that Volume creates, from sector S up to 4 * C.
constexpr u32 kCount = 4 * C - S;

TEST_F(Measures, FatFreeIsWhatNeitherClustersInUseNorTheSystemAreaTake) {
    Install();
    partition_info_tag* p = Volume(0x06);
    ASSERT_EQ(p->fsKind, FS_FAT);
    gReports = {};
    // 100 clusters of 4 sectors plus 37 make 437 in use. The volume is one sector smaller than the
    // partition, and that sector counts as used, hence 438.
    gReports.fat = {kCount - 1, 100, 4, 37};
    ASSERT_EQ(kxQueryPartFreeSects(p), KX_OK);
    EXPECT_EQ(p->freeSectors, kCount - 1 - 437);
    EXPECT_EQ(p->usedSectors, 438u);
    EXPECT_EQ(p->fileEstimate, 1u);
    // Figures of a damaged volume stay within the partition.
    gReports.fat = {0xFFFFFFFFu, 0, 1, 0};
    ASSERT_EQ(kxQueryPartFreeSects(p), KX_OK);
    EXPECT_EQ(p->freeSectors, kCount);
    EXPECT_EQ(p->usedSectors, 0u);
    // 500 * 4 + 10 is 2010, more than the 1000 sectors of the volume, so free must be 0 and not a
    // wrapped difference.
    gReports.fat = {1000, 500, 4, 10};
    ASSERT_EQ(kxQueryPartFreeSects(p), KX_OK);
    EXPECT_EQ(p->freeSectors, 0u);
}

TEST_F(Measures, HpfsKeepsAReserveAndEstimatesDirectoryEntries) {
    Install();
    partition_info_tag* p = Volume(0x07, "IBM 20.0");
    ASSERT_EQ(p->fsKind, FS_HPFS);
    struct Case {
        u32 volume, free, reserve;
    };
    // The first case holds back a fiftieth and the second meets the 4096 limit. In the third the
    // free sectors do not exceed the reserve, so nothing is left.
    for (Case c : {Case{kCount, 3000, kCount / 50}, Case{400000, 300000, 4096}, Case{kCount, 10, 10}}) {
        gReports = {};
        gReports.hpfs = {c.volume, c.free, 99, 40};
        // An estimate of 2 or more is never replaced, so it is put back to 1 for each case to see
        // a new one.
        p->fileEstimate = 1;
        ASSERT_EQ(kxQueryPartFreeSects(p), KX_OK);
        EXPECT_TRUE(gReports.handleOpen);
        u32 free = c.free > c.reserve ? c.free - c.reserve : 0;
        // The second case reports a volume of its own size, so its free count may pass the real
        // partition and is limited as in the library.
        if (free > kCount) free = kCount;
        EXPECT_EQ(p->freeSectors, free) << c.volume;
        EXPECT_EQ(p->fileEstimate, (99u + 1 - 40) * 22);
    }
    EXPECT_EQ(GuesstimateHpfsDirEntries(), 60u * 22);
}

TEST_F(Measures, FailuresFromFiveHundredOnMarkTheVolumeUnreadable) {
    Install();
    struct Case {
        KXRESULT engine;
        bool unreadable;
    };
    // 499 and 500 sit on either side of the limit.
    for (Case c : {Case{499, false}, Case{500, true}, Case{1003, true}}) {
        partition_info_tag* p = Volume(0x06);
        // Cleared so that the flag checked below can come only from the measurement.
        p->flags &= ~PI_UNREADABLE;
        gReports = {};
        gReports.result = c.engine;
        EXPECT_EQ(kxQueryPartFreeSects(p), c.engine);
        EXPECT_EQ((p->flags & PI_UNREADABLE) != 0, c.unreadable) << c.engine;
        if (c.unreadable) {
            EXPECT_EQ(p->freeSectors, 0u);
            EXPECT_EQ(p->usedSectors, kCount);
        }
        // Volume opens the library again in the next round, so it is closed here and the fixture's
        // flag is kept in step. The partition pointer is fetched anew after that.
        kxLibClose();
        opened = false;
    }
}

TEST_F(Measures, KindsWithoutAnEngineOrAFileSystem) {
    // No engine entries yet: FAT cannot be measured, and that is not a damaged volume.
    partition_info_tag* p = Volume(0x06);
    EXPECT_EQ(kxQueryPartFreeSects(p), KX_ERR_NOT_SUPPORTED);
    EXPECT_FALSE(p->flags & PI_UNREADABLE);
    kxLibClose();
    opened = false;
    // The table still says FAT, but without a boot sector the volume counts as unformatted and is
    // wholly free, with no engine entry needed.
    p = Volume(0x06, "", false);
    ASSERT_EQ(p->fsKind, FS_UNFORMATTED);
    ASSERT_EQ(kxQueryPartFreeSects(p), KX_OK);
    EXPECT_EQ(p->freeSectors, kCount);
    EXPECT_EQ(p->usedSectors, 0u);
    kxLibClose();
    opened = false;
    // A type outside the known kinds ends in the default case.
    p = Volume(0x63);
    EXPECT_EQ(kxQueryPartFreeSects(p), KX_ERR_UNKNOWN_FS);
}

}  // namespace
}  // namespace kxtest

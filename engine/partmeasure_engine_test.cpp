// Used and free sectors of FAT volumes after the engine starts, against
// fsck.fat's count of the clusters in use.
#include <regex>

#include "engine/enapi.h"
#include "entest.h"

namespace {

// Starts the engine on the machine "mixed" and checks the free and used sectors it recorded for
// four FAT volumes. Each volume is copied out of its disk image, fsck.fat counts the clusters in
// use on the copy, and the expected free space is worked out from that count and the boot sector.
constexpr u32 CYL = 255 * 63;

class Measured : public entest::MachineTest {
protected:
    void TearDown() override {
        // A failed assertion can end the test with the engine running or not started, so it is
        // stopped only if needed, and before the machine goes.
        if (uiEngineStartState != ENGINE_NOT_STARTED) enStopEngine();
        MachineTest::TearDown();
    }
};

TEST_F(Measured, FatVolumesAgreeWithFsck) {
    Make("mixed");
    SetArgs({});
    u32 out = 0;
    ASSERT_EQ(enStartEngine(EN_START_ARGLIST, nullptr, Argc(), Argv(), &out), KX_OK);
    struct Vol {
        int disk;
        u32 start;
    };
    // Not C:, which gets the inspection log after the measures.
    for (Vol v : {Vol{0, 3 * CYL}, Vol{1, 63}, Vol{1, 4 * CYL + 63}, Vol{1, 8 * CYL + 63}}) {
        partition_info_tag* p = GetDi(v.disk)->firstPi;
        while (p && p->startSector != v.start) p = p->next;
        ASSERT_NE(p, nullptr);
        auto copy = tmp_.path() / "vol.img";
        std::vector<std::uint8_t> bytes = testsupport::read_bytes(Image(v.disk), u64{p->startSector} * 512,
                                                                  u64{p->sectorCount} * 512);
        testsupport::write_file(copy, bytes);
        testsupport::RunResult r = testsupport::run({testsupport::sbin("fsck.fat"), "-n", "-v", copy.string()});
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("files, ([0-9]+)/([0-9]+) clusters"))) << r.out;
        const u32 used = std::stoul(m[1]);
        const u32 spc = bytes[13];
        const u32 reserved = bytes[14] | bytes[15] << 8;
        const u32 rootSects = (bytes[17] | bytes[18] << 8) * 32 / 512;
        const u32 fatSects = bytes[22] | bytes[23] << 8;
        u32 total = bytes[19] | bytes[20] << 8;
        // A zero 16-bit total means the count is in the 32-bit field at offset 32.
        if (total == 0) total = entest::Le32(bytes, 32);
        const u32 system = reserved + bytes[16] * fatSects + rootSects;
        EXPECT_EQ(p->freeSectors, total - used * spc - system) << "disk " << v.disk << " start " << v.start;
        // Sectors of the partition beyond the file system's own total therefore count as used.
        EXPECT_EQ(p->usedSectors, p->sectorCount - p->freeSectors);
        EXPECT_FALSE(p->flags & PI_UNREADABLE);
    }
}

}  // namespace

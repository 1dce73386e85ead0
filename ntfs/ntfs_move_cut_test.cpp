// A move of the NTFS volume at once, its new place tested first: a sector
// there that cannot be read, over a cluster the volume leaves free, is in
// $Bad afterwards, also when a cut stops the move and the engine's start
// carries it on. Each cut in a child process the power line kills.
#include <regex>

#include "engine/enapi.h"
#include "engine/enmove.h"
#include "ntfs_cut_fixture.h"

namespace ntfstest {
namespace {

class MoveCut : public PowerCutDisk {
public:
    // The free cylinders behind the volume, a track in as a primary starts.
    static constexpr std::uint32_t kTo = 2 * 16065 + 63;

    // The volume where it lies into `part` for the tools.
    void ExtractAt(std::uint32_t start) {
        testsupport::write_file(part, testsupport::read_bytes(img, std::uint64_t{start} * 512, std::size_t{partSectors} * 512));
    }

    // The bad sectors ntfsresize counts.
    long BadSectors() {
        const std::string out = ToolOk({"ntfsresize", "--info", "--bad-sectors", "-f", part.string()});
        std::smatch found;
        if (!std::regex_search(out, found, std::regex("([0-9]+) bad sectors?"))) return 0;
        return std::stol(found[1]);
    }
};

TEST_F(MoveCut, ABadSectorTheTestFoundIsInBadAfterEveryCut) {
    const u32 track = pi->disk->sectorsPerTrack;
    NTFS_VOLUME* v = Volume(pi);
    const u32 spc = v->sectorsPerCluster;
    u32 c = static_cast<u32>(v->totalClusters) - 64;
    while (c > 0 && v->volumeBitmap->IsSet(c)) --c;
    Drop(v);
    ASSERT_GT(c, 0u);
    const std::uint32_t bad = kTo + c * spc;
    ini = testsupport::read_file(machineDir / "machine.ini");
    const std::string fault = "disk1.read." + std::to_string(bad) + " = 23\n";
    ini.insert(ini.end(), fault.begin(), fault.end());
    const Bytes base = PartitionBytes();
    const auto move = [&] { return kxMove(pi, kTo, 1) == KX_OK ? 0 : 1; };

    ASSERT_EQ(InChild("log = 1\n", move), 0);
    ExtractAt(kTo);
    ToolOk({"ntfsfix", "-n", part.string()});
    ASSERT_EQ(BadSectors(), static_cast<long>(spc)) << "the uncut move records the sector";
    const std::vector<std::string> writes = Writes();
    ASSERT_GE(writes.size(), 4u);
    // The record's second write names what the test found; a cut before
    // it comes before the test or before anything knows the sector.
    const std::string record = " disk1 " + std::to_string(track - 1) + " 1";
    std::size_t noted = 0;
    for (std::size_t n = 0, seen = 0; n < writes.size() && !noted; ++n)
        if (writes[n].size() > record.size() && writes[n].compare(writes[n].size() - record.size(), record.size(), record) == 0 &&
            ++seen == 2)
            noted = n + 1;
    ASSERT_GT(noted, 0u);

    std::size_t moved = 0;
    for (std::size_t cut : Cuts(writes.size())) {
        SCOPED_TRACE("cut at " + writes[cut - 1] + " of " + std::to_string(writes.size()));
        testsupport::write_bytes(img, std::uint64_t{kTo} * 512, Bytes(std::size_t{partSectors} * 512, 0));
        PutPartition(base);
        testsupport::write_first_entry(img, 0x07, PART_START, partSectors);
        EXPECT_TRUE(WIFSIGNALED(InChild("cut = " + std::to_string(cut) + "\ntorn = 1\n", move)));
        EXPECT_EQ(enRecoverInterrupted(), KX_OK);
        kxCloseAllHandles();
        const bool there = FindPi(kTo) != nullptr;
        ASSERT_TRUE(there || FindPi(PART_START)) << "the volume is at neither place";
        ExtractAt(there ? kTo : PART_START);
        ToolOk({"ntfsfix", "-n", part.string()});
        for (const auto& [name, data] : files) {
            const std::string cat = ToolOk({"ntfscat", "-f", part.string(), name});
            EXPECT_TRUE(Bytes(cat.begin(), cat.end()) == data) << name;
        }
        // Moved after the test was noted, the volume names the sector it found.
        EXPECT_EQ(BadSectors(), there && cut > noted ? static_cast<long>(spc) : 0L);
        moved += there;
    }
    std::printf("Move with a bad sector found: %zu writes, %zu cuts carried on\n", writes.size(), moved);
}

}  // namespace
}  // namespace ntfstest

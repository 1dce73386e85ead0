// The FAT grows: a data drive grown into the free cylinders behind it, so
// its FATs grow over the first clusters of the data area and what is there
// moves out from under them before the layout is switched.
#include "core/kxle.h"
#include "core/limits.h"
#include "core/prefs.h"
#include "diskfixture.h"
#include "engine/enapi.h"
#include "rows.h"

namespace crash {
namespace {

// DATA32 up to the container's end, DATA16 up to DATA32's link.
constexpr std::uint32_t D32_GROWN = 18 * CYL - 63;
constexpr std::uint32_t D16_GROWN = 7 * CYL - 63;

// Files in the first clusters, which the grown FATs take, and behind them:
// folders made early and late, a file across the boundary, an empty one,
// and a gap left by a removed file that a late folder and file fill.
void FillUnderTheFats(const Machine& m, std::uint32_t start) {
    m.Put(start, "GAP.BIN", Pattern(90000, 7));
    Fill(m, start);
    m.Put(start, "SPAN.BIN", Pattern(1600u << 10, 8));
    m.Put(start, "EMPTY.TXT", "");
    m.Remove(start, "GAP.BIN");
    m.Put(start, "LATE/INSIDE/AFTER.TXT", Pattern(30000, 9));
    m.Put(start, "A file with a long name.dat", Pattern(5000, 10));
}

// The volume's own size in its boot sector: what the switch changes.
std::string SizeState(const Machine& m, std::uint32_t start, std::uint32_t oldCount, std::uint32_t newCount) {
    const auto b = testsupport::read_bytes(m.image(), std::uint64_t{start} * 512, 512);
    const u32 total = kxGetLe16(b.data() + 19) ? kxGetLe16(b.data() + 19) : kxGetLe32(b.data() + 32);
    return total == oldCount ? "old" : total == newCount ? "new" : "";
}

Row Grow(const char* name, std::uint32_t start, std::uint32_t count, std::uint32_t grown, u32 clusterBytes, u8 type,
         u32 root, bool testNewSectors = false) {
    Row row;
    row.name = name;
    row.prepare = [start](Machine& m) { FillUnderTheFats(m, start); };
    row.queue = [=](Queue& q, std::string* why) {
        // The disk's preference, which the batch carries: the grow reads the
        // sectors it adds before it takes them.
        if (testNewSectors) {
            if (!gPrefs) {
                *why = "no preferences to test the disk's new sectors by";
                return false;
            }
            gPrefs->SetCheckForBadSects(0, 1);
        }
        return FatAdjust(q, start, grown, clusterBytes, type, root, why);
    };
    row.volumes = {{"SYSTEM", {C_START, C_COUNT}, {}, false, ""},
                   {"DATA16", {D16_START, D16_COUNT}, {}, false, ""},
                   {"DATA32", {D32_START, D32_COUNT}, {}, false, ""}};
    for (VolumeCheck& v : row.volumes)
        if (v.before.start == start) {
            v.after = {start, grown};
            row.focus = v.name;
        }
    row.state = [=](const Machine& m) { return SizeState(m, start, count, grown); };
    row.newIsDone = true;
    // CI cuts a few of each phase of the grow itself; `make crash-sweep`
    // every write.
    row.sample = 10;
    return row;
}

}  // namespace

void AddFatGrowRows(std::vector<Row>& rows) {
    rows.push_back(Grow("Fat32GrowOfAData", D32_START, D32_COUNT, D32_GROWN, 512, FAT_LIMITS_FAT32, 0));
    rows.push_back(Grow("Fat16GrowOfAData", D16_START, D16_COUNT, D16_GROWN, 1024, FAT_LIMITS_FAT16, 512));
    rows.push_back(Grow("Fat16GrowOfADataTestingNewSectors", D16_START, D16_COUNT, D16_GROWN, 1024, FAT_LIMITS_FAT16,
                        512, true));
}

}  // namespace crash

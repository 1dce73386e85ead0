// Power-cut rows of NTFS volumes that hold bad clusters, on the "ntfsmove"
// machine (NTFSDATA at cylinder 4 over four, cylinders 8 to 16 free): a move
// two cylinders on, after which $Bad holds the clusters under the old bad
// sectors that the new place covers and loses the others; and a shrink to
// half that moves a file around its bad clusters and drops the bad cluster
// of the half it gives up.
#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <set>

#include "core/badsect.h"
#include "core/kxdisk.h"
#include "engine/batch_builder.h"
#include "engine/vmodel.h"
#include "harness.h"
#include "ntfs/ntfs_volume.h"
#include "rows.h"

namespace crash {
namespace {

constexpr std::uint32_t NTFS_START = 4 * CYL, NTFS_COUNT = 4 * CYL;
constexpr std::uint32_t NTFS_MOVED = 6 * CYL;
constexpr std::uint32_t SHRUNK = 2 * CYL;

// The bad sectors ntfsresize counts on the volume where it lies; -1 when
// it cannot tell.
long BadSectors(const Machine& m, std::uint32_t start) {
    testsupport::RunResult r = m.NtfsResizeInfo(start, NTFS_COUNT);
    std::smatch found;
    if (!std::regex_search(r.out, found, std::regex("([0-9]+) bad sectors"))) return r.status == 0 ? 0 : -1;
    return std::stol(found[1]);
}

// What $Bad holds before the operation and what it must hold after it.
struct BadCounts {
    long before = 0, after = 0;
};

// Clusters of the NTFS volume at `start` put into $Bad through the engine:
// `pick` lists their sectors (and fills the counts) or says why it cannot.
using Pick = std::function<std::string(const NTFS_VOLUME&, BAD_SECT_LIST*, BadCounts*)>;

bool MarkBad(std::uint32_t start, const Pick& pick, BadCounts* counts, std::string* why) {
    partition_info_tag* pi = nullptr;
    for (partition_info_tag* p = GetDi(0)->firstPi; p; p = p->next)
        if (p->startSector == start) pi = p;
    if (!pi) {
        *why = "no NTFS partition on the disk";
        return false;
    }
    NTFS_VOLUME v(pi);
    if (int r = v.Init(0, 0, 0)) {
        *why = "the NTFS volume does not open: " + std::to_string(r);
        return false;
    }
    BAD_SECT_LIST list;
    *why = pick(v, &list, counts);
    if (!why->empty()) return false;
    list.SortBadSects();
    if (v.AddBadSectors(&list) == KX_OK && v.WriteVolumeBitmap() == KX_OK) return true;
    *why = "the bad clusters cannot be put into $Bad";
    return false;
}

bool IsFree(const NTFS_VOLUME& v, u32 c) { return c < v.totalClusters && !v.volumeBitmap->IsSet(c); }

// For the move: two free clusters under the new place over clusters it
// leaves free, one in the part the move leaves behind.
std::string PickForMove(const NTFS_VOLUME& v, BAD_SECT_LIST* list, BadCounts* counts) {
    const u32 spc = v.sectorsPerCluster, shift = NTFS_MOVED - NTFS_START;
    std::set<u32> moved;  // clusters of the moved volume under the chosen sectors
    u32 under = 0;
    for (u32 c = static_cast<u32>(v.totalClusters) - 2; c > shift / spc + 1 && under < 2; --c) {
        if (!IsFree(v, c)) continue;
        const u32 rel = c * spc - shift;
        if (!IsFree(v, rel / spc) || !IsFree(v, (rel + spc - 1) / spc)) continue;
        list->AddRange(c * spc, spc);
        moved.insert(rel / spc);
        moved.insert((rel + spc - 1) / spc);
        ++under;
        c -= std::min<u32>(c, 64);
    }
    u32 behind = 0;
    for (u32 c = shift / spc - 1; c > 0 && !behind; --c)
        if (IsFree(v, c)) list->AddRange(c * spc, spc), behind = c;
    if (under < 2 || !behind) return "no free clusters to make bad";
    counts->before = 3L * spc;
    counts->after = static_cast<long>(moved.size() * spc);
    return "";
}

// For the shrink: the first free cluster, where the moved file may want to
// go, one in the middle of the kept half, one in the half it gives up.
std::string PickForShrink(const NTFS_VOLUME& v, BAD_SECT_LIST* list, BadCounts* counts) {
    const u32 spc = v.sectorsPerCluster, kept = SHRUNK / spc, total = static_cast<u32>(v.totalClusters);
    u32 found = 0;
    for (u32 from : {0u, kept / 2, kept + (total - kept) / 2}) {
        u32 c = from;
        while (c < total && !IsFree(v, c)) ++c;
        if (c >= total || (from < kept && c >= kept)) return "no free cluster from " + std::to_string(from);
        list->AddRange(c * spc, spc);
        ++found;
    }
    counts->before = static_cast<long>(found * spc);
    counts->after = 2L * spc;
    return "";
}

// The bad sectors in $Bad checked against the counts: the old ones where
// the volume is old, the new ones where it is new.
std::function<void(const Machine&, const std::string&, std::vector<std::string>*)> CheckBad(
    std::shared_ptr<BadCounts> counts, std::uint32_t newStart) {
    return [counts, newStart](const Machine& m, const std::string& state, std::vector<std::string>* problems) {
        const bool now = state == "new";
        const long want = now ? counts->after : counts->before;
        const long have = BadSectors(m, now ? newStart : NTFS_START);
        if (have != want)
            problems->push_back("NTFSDATA (" + state + ") has " + std::to_string(have) + " bad sectors in $Bad, not " +
                                std::to_string(want));
    };
}

}  // namespace

void AddNtfsBadRows(std::vector<Row>& rows) {
    const VolumeCheck system{"SYSTEM", {C_START, C_COUNT}, {}, false, ""};
    // The volume's operation queued once its bad clusters are in $Bad.
    auto add = [&](const char* name, Place after, const Pick& pick) {
        Row row;
        row.name = name;
        row.layout = "ntfsmove";
        auto counts = std::make_shared<BadCounts>();
        row.queue = [counts, pick, after](Queue& q, std::string* why) {
            if (!MarkBad(NTFS_START, pick, counts.get(), why)) return false;
            VPartitionView* p = q.at(NTFS_START);
            if (!p) {
                *why = "no NTFS partition in the model";
                return false;
            }
            UNIQUE_PARTITION_ID id{};
            q.builder->GetUniqueID(p, &id);
            p->entry.startSector = after.start;
            p->entry.sectorCount = after.count;
            if (q.builder->AddAdjustOp(p, id) == 1) return true;
            *why = "AddAdjustOp";
            return false;
        };
        VolumeCheck ntfs{"NTFSDATA", {NTFS_START, NTFS_COUNT}, after, false, ""};
        ntfs.ntfs = true;
        row.volumes = {system, ntfs};
        row.check = CheckBad(counts, after.start);
        // Each cut costs several boots and ntfs-3g's reading of every file.
        row.sample = 8;
        return row;
    };
    rows.push_back(add("NtfsMoveWithBadClusters", {NTFS_MOVED, NTFS_COUNT}, PickForMove));
    // A file across the middle, which the shrink must move into the room in
    // front of it that a large file left.
    Row shrink = add("NtfsShrinkWithBadClusters", {NTFS_START, SHRUNK}, PickForShrink);
    shrink.prepare = [](Machine& m) {
        m.NtfsPut(NTFS_START, NTFS_COUNT, "room.bin", Pattern(12u << 20, 3));
        m.NtfsPut(NTFS_START, NTFS_COUNT, "across.bin", Pattern(6u << 20, 4));
        m.NtfsTruncate(NTFS_START, NTFS_COUNT, "room.bin", 4096);
    };
    shrink.focus = "NTFSDATA";
    rows.push_back(shrink);
}

}  // namespace crash

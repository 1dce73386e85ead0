/*
 * Keeps a second copy of partition sectors in free space, so that writes to their real places can
 * be repeated from it. kxJournalAndRecord starts a recovery record, has kxJournalWrite store the
 * journal and complete the record with its extents, length and sum, and then writes the record.
 * kxJournalWriteInPlace puts the same sectors where they belong, and kxJournalApply does so from
 * the journal, guided by the record. On disk the journal is a header and run list padded to whole
 * sectors, followed by the data in ascending target order.
 */
#include "core/recjournal.h"

#include <algorithm>
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/kxpartedit.h"

namespace {

constexpr char kMagic[8] = {'K', 'X', 'J', 'O', 'U', 'R', 'N', 'L'};
constexpr u32 kHeader = 16;  // magic, runs, data sectors
constexpr u32 kChunk = 64;   // sectors per transfer
// What the recovery reads back into memory at most.
constexpr u32 kMaxSectors = (256u << 20) / SECTOR_SIZE;

// Consecutive target sectors, counted from the partition start. The journal holds these structs
// byte for byte, so a change of layout makes existing journals unreadable.
struct Run {
    u32 target;
    u32 count;
};

// Journal sector j as a partition-relative sector, through the extents.
class Places {
public:
    explicit Places(const RECOVERY_RECORD& rec) : rec_(rec) {}
    // Walks the extents, taking each length off j until j falls inside one. With extents {100, 5}
    // and {300, 10}, j = 7 becomes 2 in the second: rel 302, contiguous 8. Returns false when j
    // lies past the last extent.
    bool At(u32 j, u32* rel, u32* contiguous) const {
        for (u32 e = 0; e < rec_.extentCount; ++e) {
            const RECREC_EXTENT& x = rec_.extents[e];
            if (j < x.count) {
                *rel = x.first + j;
                *contiguous = x.count - j;
                return true;
            }
            j -= x.count;
        }
        return false;
    }

private:
    // A reference, so the record must outlive this object.
    const RECOVERY_RECORD& rec_;
};

std::vector<Run> RunsOf(const std::map<u32, std::vector<u8>>& sectors) {
    std::vector<Run> runs;
    for (const auto& [s, data] : sectors) {
        // The map yields sectors in ascending order, so comparing with the last run is enough: 5,
        // 6, 7, 10 give {5, 3} and {10, 1}.
        if (!runs.empty() && runs.back().target + runs.back().count == s) ++runs.back().count;
        else runs.push_back({s, 1});
    }
    return runs;
}

// Rounds header and run list up to whole sectors. With 512-byte sectors, 62 runs fill one exactly
// (16 + 62 * 8) and 63 need two. The sum is done in 64 bits, so a run count read off the disk
// cannot wrap it.
u32 IndexSectors(u64 runs) { return static_cast<u32>((kHeader + runs * sizeof(Run) + SECTOR_SIZE - 1) / SECTOR_SIZE); }

}  // namespace

// The free extents are relative to partStart, and each sector's vector must hold at least
// SECTOR_SIZE bytes. A result of 1 means the journal is too large or finds no room; nothing has
// been written then, though rec's extents may have changed.
KXRESULT kxJournalWrite(disk_info_tag* di, u32 partStart, const std::map<u32, std::vector<u8>>& sectors,
                        const std::vector<RECREC_EXTENT>& free, RECOVERY_RECORD* rec, bool flush) {
    const std::vector<Run> runs = RunsOf(sectors);
    const u32 index = IndexSectors(runs.size());
    const u64 total = u64{index} + sectors.size();
    // A journal the recovery could not take is no protection.
    if (total > kMaxSectors) return 1;
    // The largest free runs first, as few extents as the record holds.
    std::vector<RECREC_EXTENT> pick(free);
    std::sort(pick.begin(), pick.end(), [](const RECREC_EXTENT& a, const RECREC_EXTENT& b) { return a.count > b.count; });
    rec->extentCount = 0;
    u64 have = 0;
    for (const RECREC_EXTENT& x : pick) {
        if (have >= total) break;
        if (rec->extentCount == RECREC_MAX_EXTENTS) return 1;
        // The last extent is cut to what is still missing: a total of 25 over free runs of 20 and
        // 8 takes 20 and 5.
        u32 take = static_cast<u32>(std::min<u64>(x.count, total - have));
        rec->extents[rec->extentCount++] = {x.first, take};
        have += take;
    }
    if (have < total) return 1;
    rec->journalSectors = static_cast<u32>(total);

    std::vector<u8> image(static_cast<std::size_t>(total) * SECTOR_SIZE, 0);
    std::memcpy(image.data(), kMagic, sizeof kMagic);
    const u32 header[2] = {static_cast<u32>(runs.size()), static_cast<u32>(sectors.size())};
    std::memcpy(image.data() + 8, header, sizeof header);
    std::memcpy(image.data() + kHeader, runs.data(), runs.size() * sizeof(Run));
    u8* data = image.data() + std::size_t{index} * SECTOR_SIZE;
    for (const auto& [s, bytes] : sectors) {
        std::memcpy(data, bytes.data(), SECTOR_SIZE);
        data += SECTOR_SIZE;
    }
    // The sum covers the zero padding after the run list too, since kxJournalApply sums whole
    // sectors.
    rec->journalSum = kxRecordSum(RECREC_SUM_START, image.data(), static_cast<u32>(image.size()));

    const Places places(*rec);
    for (u32 j = 0; j < total;) {
        u32 rel = 0, run = 0;
        if (!places.At(j, &rel, &run)) return KX_ERR_JOURNAL;
        // A transfer stops at the end of the extent, because the next journal sector may lie
        // elsewhere on the disk.
        u32 n = std::min<u32>({run, kChunk, static_cast<u32>(total - j)});
        if (KXRESULT r = phyWrite(di, partStart + rel, image.data() + std::size_t{j} * SECTOR_SIZE, n)) return r;
        j += n;
    }
    // Without flush, KX_OK does not mean the journal has reached the disk; a later flush must see
    // to that.
    return flush ? phyFlush(di) : KX_OK;
}

KXRESULT kxJournalAndRecord(partition_info_tag* pi, u32 kind, const std::map<u32, std::vector<u8>>& sectors,
                            const std::vector<RECREC_EXTENT>& free, u32 finalCount, u8 finalType, u8 finalKind,
                            u32* at) {
    RECOVERY_RECORD rec{};
    rec.kind = kind;
    rec.tableSector = pi->tableSector;
    rec.tableIndex = pi->tableIndex;
    // Start and final start are equal: only the count, type and kind can differ afterwards.
    rec.start = rec.finalStart = pi->startSector;
    rec.count = pi->sectorCount;
    rec.finalCount = finalCount;
    rec.finalType = finalType;
    rec.finalKind = finalKind;
    if (kxRecordSector(pi->disk, pi, at) != KX_OK) return 1;
    // The record names nothing until the entry takes the marker type, after
    // the record's flush: a record that reaches the disk before its journal
    // meets an entry of another type, and the start clears it. One flush
    // serves both unless the entry has the marker type already.
    const bool marked = pi->type == PT_TYPE_RECOVERABLE;
    if (KXRESULT r = kxJournalWrite(pi->disk, pi->startSector, sectors, free, &rec, marked)) return r;
    // Must follow kxJournalWrite, which fills in the extents, length and sum that the record
    // carries.
    return kxWriteRecord(pi->disk, *at, &rec);
}

// A failed write does not stop the loop: the remaining runs are still written, and the first error
// is returned.
KXRESULT kxJournalWriteInPlace(u32 handle, const std::map<u32, std::vector<u8>>& sectors) {
    KXRESULT failed = KX_OK;
    for (auto it = sectors.begin(); it != sectors.end();) {
        std::vector<u8> run;
        const u32 start = it->first;
        // The run's byte size tells which sector must come next, so each vector has to be exactly
        // one sector long. Sectors 10 to 80 go out as 10 to 73 and 74 to 80, as kChunk caps a
        // transfer at 64.
        while (it != sectors.end() && it->first == start + run.size() / SECTOR_SIZE && run.size() < kChunk * SECTOR_SIZE) {
            run.insert(run.end(), it->second.begin(), it->second.end());
            ++it;
        }
        KXRESULT r = kxLogWrite(handle, start, run.data(), static_cast<u32>(run.size() / SECTOR_SIZE));
        if (r != KX_OK) {
            dprintf("Write error in critical area\n");
            if (failed == KX_OK) failed = r;
        }
    }
    return failed;
}

// Magic, sum and header are checked before the first write. The same data goes to the same targets
// each time, so an interrupted pass can be repeated while the journal's extents are intact.
KXRESULT kxJournalApply(disk_info_tag* di, u32 partStart, const RECOVERY_RECORD& rec) {
    const u32 total = rec.journalSectors;
    u64 extents = 0;
    for (u32 e = 0; e < rec.extentCount; ++e) extents += rec.extents[e].count;
    // Lengths read off the disk: the journal lies within its extents and
    // within what memory can hold for it.
    if (total == 0 || total > extents || total > kMaxSectors) return KX_ERR_JOURNAL;
    std::vector<u8> image(std::size_t{total} * SECTOR_SIZE);
    const Places places(rec);
    for (u32 j = 0; j < total;) {
        u32 rel = 0, run = 0;
        if (!places.At(j, &rel, &run)) return KX_ERR_JOURNAL;
        u32 n = std::min<u32>({run, kChunk, total - j});
        if (KXRESULT r = phyRead(di, partStart + rel, image.data() + std::size_t{j} * SECTOR_SIZE, n)) return r;
        j += n;
    }
    if (std::memcmp(image.data(), kMagic, sizeof kMagic) != 0 ||
        kxRecordSum(RECREC_SUM_START, image.data(), static_cast<u32>(image.size())) != rec.journalSum)
        return KX_ERR_JOURNAL;
    u32 header[2];
    std::memcpy(header, image.data() + 8, sizeof header);
    const u32 index = IndexSectors(header[0]);
    // This also bounds header[0]: the run list fits in index sectors, which are part of the image,
    // so the copy below stays inside it.
    if (u64{index} + header[1] != total) return KX_ERR_JOURNAL;
    std::vector<Run> runs(header[0]);
    std::memcpy(runs.data(), image.data() + kHeader, runs.size() * sizeof(Run));
    u64 at = index;
    for (const Run& run : runs) {
        // at never exceeds total, so the subtraction cannot wrap. With total 5 and index 1, a run
        // of 3 moves at to 4, and a following run of 2 is refused.
        if (run.count > total - at) return KX_ERR_JOURNAL;
        for (u32 k = 0; k < run.count;) {
            u32 n = std::min(kChunk, run.count - k);
            if (KXRESULT r = phyWrite(di, partStart + run.target + k, image.data() + (at + k) * SECTOR_SIZE, n)) return r;
            k += n;
        }
        at += run.count;
    }
    dprintf("\nkxJournalApply: %lu runs written again at %lu", static_cast<unsigned long>(runs.size()),
            static_cast<unsigned long>(partStart));
    return phyFlush(di);
}

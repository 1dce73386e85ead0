// The flat FAT12/FAT16 check disk: boot sector, FAT copies, FAT entries,
// the directory tree, lost clusters and the EA file, on an sFATVARS record.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/progress.h"
#include "fat/fat_boot.h"
#include "fat/fat_check.h"
#include "fat/fat_checkdisk.h"
#include "fat/fat_ea.h"

namespace {

// Runs a FAT12 or FAT16 check as a fixed series of steps and turns the outcome into one result
// code. FatCheckDisk owns the handle, the search state and the cleanup, while Run goes through
// parameters, FAT, entry validation, directory walk, lost clusters and EA file. The steps share
// sFATVARS, where fat16 holds 16-bit entries for both FAT types and clustMap has one bit per
// cluster. ValidateFat and CheckChain set bits in that map and CheckLostClusters reads them
// afterwards, so the order matters.
constexpr u32 CLUST_MAP_BYTES = 8192;
constexpr u32 COMPARE_LIMIT = 65536;
constexpr u16 FAT16_BAD = 0xFFF7;

bool Marked(const sFATVARS* v, u32 c) { return v->clustMap[c >> 3] & (1u << (c & 7)); }
void Mark(sFATVARS* v, u32 c) { v->clustMap[c >> 3] |= static_cast<u8>(1u << (c & 7)); }

const BootSect_tag* Boot(const sFATVARS* v) { return reinterpret_cast<const BootSect_tag*>(v->boot); }

// Every further FAT copy beside the first, in runs of under 64 KB.
int CompareCopies(u32 h, const sFATVARS* v, const u8* first) {
    const BootSect_tag* b = Boot(v);
    const u32 spf = b->SectsPerFat16();
    // Halving brings a read below the limit: with 512-byte sectors, 256 sectors are 131072 bytes
    // and 128 are still 65536, so run ends at 64. The next loop halves further while memory is
    // short, and reaching 0 leaves buf null.
    u32 run = spf;
    while (u64{run} * SECTOR_SIZE >= COMPARE_LIMIT) run /= 2;
    u8* buf = nullptr;
    while (run && kxGetMemory(run * SECTOR_SIZE, &buf) != KX_OK) run /= 2;
    if (!buf) return KX_ERR_NO_MEMORY;
    int r = 0;
    for (u32 copy = 1; copy < b->NumFats() && r == 0; ++copy) {
        bool same = true;
        for (u32 at = 0; at < spf && r == 0; at += run) {
            // The last run may be shorter: 201 sectors give a run of 100 and reads of 100, 100 and
            // 1.
            const u32 n = spf - at < run ? spf - at : run;
            r = kxFatRead(h, b->ReservedSects() + copy * spf + at, buf, n);
            if (r == 0 && std::memcmp(buf, first + u64{at} * SECTOR_SIZE, u64{n} * SECTOR_SIZE) != 0) same = false;
        }
        // A difference is only reported; r stays 0 and the check goes on with the first copy.
        if (r == 0 && !same) dprintf("Warning %d: FATs are not identical", FCD_ERR_FAT_COPIES);
    }
    kxFreeMemory(&buf);
    if (r == 0) dprintf("OK!");
    return r;
}

// Steps 4 to 6: the first FAT into fat16, widened when it has 12-bit entries.
int LoadFat(u32 h, sFATVARS* v, u32 flags) {
    const BootSect_tag* b = Boot(v);
    const u32 spf = b->SectsPerFat16();
    u8* raw = nullptr;
    u16* wide = nullptr;
    // Entries 0 to lastClust take (lastClust + 1) * 2 bytes, which this size covers with 6 to
    // spare.
    if (v->fatBits == 12 && kxGetMemory(u32{v->lastClust} * 2 + 8, &wide) != KX_OK) return KX_ERR_NO_MEMORY;
    int r = kxGetMemory(spf * SECTOR_SIZE + 15, &raw) == KX_OK ? 0 : KX_ERR_NO_MEMORY;
    if (r == 0) r = kxFatRead(h, b->ReservedSects(), raw, spf);
    if (r == 0 && !(flags & FCD_WALK_ONLY)) {
        dprintf("\nComparing FATs for drive...");
        r = CompareCopies(h, v, raw);
    }
    if (r == 0 && v->fatBits == 12) {
        kxConvert12to16Bit(wide, raw, v->lastClust);
        kxFreeMemory(&raw);
        // From here v owns the widened table, and kxReleaseFatVars frees it.
        v->fat16 = wide;
        return 0;
    }
    // On a FAT16 volume wide is still null, so this frees something only when a FAT12 load failed.
    if (wide) kxFreeMemory(&wide);
    if (r) {
        if (raw) kxFreeMemory(&raw);
        return r;
    }
    // FAT16 entries already have 16 bits, so the sector buffer itself becomes the table.
    v->fat16 = reinterpret_cast<u16*>(raw);
    return 0;
}

}  // namespace

// Needs clustMap, because bad clusters are marked there. With lastClust 5000, entry 1 and entries
// 5001 to 0xFFF6 are invalid, while 0, links and end marks pass. The result of TrackErr decides
// whether the scan goes on after a finding.
int ValidateFat(sFATVARS* v, u32 flags) {
    bool bad = false;
    int r = 0;
    for (u32 c = 2; c <= v->lastClust && r == 0; ++c) {
        const u16 e = v->fat16[c];
        if (e == 1 || (e > v->lastClust && e < FAT16_BAD)) {
            dprintf("\nFAT entry #%ud is invalid\n", static_cast<unsigned>(c));
            // Changed in memory only, so that a later chain walk ends here and does not follow a
            // link outside the table.
            v->fat16[c] = 0xFFF8;
            bad = true;
            r = TrackErr(FCD_ERR_FAT_ENTRY, flags);
        } else if (e == FAT16_BAD) {
            Mark(v, c);
        }
    }
    dprintf(bad ? "Not OK -- errors found!" : "OK!");
    return r;
}

// Follows one chain and leaves in *clusters the number reached, even when an error ends the walk.
// Start 0 is an empty chain, and a start from 0xFFF8 up also gives 0. Marks stay in clustMap
// between calls, so the second chain to reach a cluster gets the cross-link error, as does a chain
// that loops.
int CheckChain(sFATVARS* v, u16 start, u16* clusters) {
    *clusters = 0;
    if (start == 0) return 0;
    if (start == 1 || (start > v->lastClust && start <= FAT16_BAD)) {
        dprintf("\nStarting cluster is invalid (0x%04x)", static_cast<unsigned>(start));
        return FCD_ERR_CLUSTER;
    }
    u32 count = 0;
    for (u32 c = start; c <= FAT16_BAD;) {
        // A bad cluster is never part of a chain; its mark is no link.
        if (c == FAT16_BAD) {
            dprintf("\nFAT chain runs into a bad cluster");
            return FCD_ERR_CLUSTER;
        }
        // A link of 0 ends up here: a chain that runs into a free entry has no proper end.
        if (c < 2 || c > v->lastClust) {
            dprintf("\nStarting cluster is invalid (0x%04x)", static_cast<unsigned>(c));
            return FCD_ERR_CLUSTER;
        }
        // Has to come before the map test, because ValidateFat has already marked bad clusters and
        // they would be reported as cross links.
        if (v->fat16[c] == FAT16_BAD) {
            dprintf("\nFAT chain runs into a bad cluster at #%u", static_cast<unsigned>(c));
            return FCD_ERR_CLUSTER;
        }
        // Without a cluster map only the length can tell a loop.
        if (v->clustMap ? Marked(v, c) : count >= v->lastClust - 1u) {
            // With lastClust 100 there are 99 clusters, 2 to 100, so a chain still going after 99
            // steps must repeat one.
            dprintf("\nFAT chain cross linked at cluster #%ud", static_cast<unsigned>(c));
            return FCD_ERR_CROSS_LINK;
        }
        if (v->clustMap) Mark(v, c);
        *clusters = static_cast<u16>(++count);
        c = v->fat16[c];
    }
    return 0;
}

// Needs clustMap as the directory walk left it, since a used cluster without a mark counts as
// lost. If TrackErr stops the scan, the counts cover only the part scanned.
int CheckLostClusters(FAT_STATS* s, sFATVARS* v, u32 flags) {
    s->badClusters = s->usedClusters = 0;
    s->totalClusters = v->lastClust - 1u;
    bool lost = false;
    int r = 0;
    for (u32 c = 2; c <= v->lastClust && r == 0; ++c) {
        const u16 e = v->fat16[c];
        if (e == 0) continue;
        if (e == FAT16_BAD) {
            ++s->badClusters;
            continue;
        }
        ++s->usedClusters;
        if (Marked(v, c)) continue;
        dprintf("\nFound a lost cluster at entry #%u", static_cast<unsigned>(c));
        lost = true;
        r = TrackErr(FCD_ERR_LOST, flags);
    }
    if (lost) dprintf("\n");
    return r;
}

void kxReleaseFatVars(sFATVARS* v) {
    if (v->clustMap) kxFreeMemory(&v->clustMap);
    if (v->fat16) kxFreeMemory(&v->fat16);
}

namespace {

// The EA file's own header, table and sets, through the volume engine; a
// volume whose walk found no EA file has nothing for it to look at.
int CheckEaFile(partition_info_tag* pi, bool hadEaFile) {
    if (!hadEaFile) return 0;
    return kxCheckFatEas(pi);
}

// The handle, search state and EA result go out through pointers, so FatCheckDisk can clean up
// after any of the early returns.
int Run(partition_info_tag* pi, sFATVARS* v, FAT_STATS* stats, u32 flags, FAT_CHECK_CALLBACK cb, PROGRESS& scope,
        u32* h, FAT_DIR_SEARCH_STATE** st, bool* hadEaFile) {
    if (int r = scope.Update(0, 0)) return r;
    if (!(flags & FCD_WALK_ONLY)) dprintf("\nVerifying boot sector...");
    if (!(flags & FCD_PRELOADED)) {
        if (int r = kxInitFatParms(pi, v)) return static_cast<int>(r);
    } else if (!v->fat16 || v->lastClust < 2) {
        // Preloaded tables skip kxInitFatParms and LoadFat, so the caller must bring a FAT and at
        // least cluster 2.
        return KX_ERR_BAD_ARGUMENT;
    }
    std::memset(stats, 0, sizeof *stats);
    const BootSect_tag* b = Boot(v);
    stats->bytesPerSect = b->BytesPerSect();
    stats->sectsPerClust = b->SectsPerClust();
    stats->bytesPerClust = stats->bytesPerSect * stats->sectsPerClust;
    if (int r = kxLogOpen(pi, h)) return static_cast<int>(r);
    if (!(flags & FCD_PRELOADED))
        if (int r = LoadFat(*h, v, flags)) return r;
    if (!(flags & FCD_WALK_ONLY)) {
        // 8192 bytes are 65536 bits, one for each possible 16-bit cluster number.
        if (!v->clustMap && kxGetMemory(CLUST_MAP_BYTES, &v->clustMap) != KX_OK) return KX_ERR_NO_MEMORY;
        std::memset(v->clustMap, 0, CLUST_MAP_BYTES);
        // Entries 0 and 1 are not data clusters, so their bits start out taken.
        v->clustMap[0] = 0x03;
        dprintf("\nValidating all FAT entries...");
        if (int r = ValidateFat(v, flags)) return r;
    }
    if (kxGetMemory(sizeof(FAT_DIR_SEARCH_STATE), st) != KX_OK) return KX_ERR_NO_MEMORY;
    if (!(flags & FCD_WALK_ONLY)) dprintf("\nChecking integrity of directory structure...");
    if (int r = FatCheckDirStructure(*h, v, *st, stats, flags, cb, pi->fileEstimate)) return r;
    *hadEaFile = FatCheckFoundEaFile();
    if (!(flags & FCD_WALK_ONLY))
        if (int r = CheckLostClusters(stats, v, flags)) return r;
    if (flags & FCD_CHECK_EAS) {
        scope.SetRange(81, 100);
        if (int r = CheckEaFile(pi, *hadEaFile)) return r;
    }
    return scope.Done();
}

}  // namespace

int FatCheckDisk(partition_info_tag* pi, sFATVARS* v, FAT_STATS* stats, u32 flags, FAT_CHECK_CALLBACK cb) {
    FatCheckLogClear();
    if (flags & FCD_PRELOADED) flags |= FCD_KEEP_FAT;
    // This value means that no handle is open, and the cleanup tests for it.
    u32 h = KX_MAX_HANDLES;
    FAT_DIR_SEARCH_STATE* st = nullptr;
    bool hadEaFile = false;
    int r;
    {
        PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
        scope.SetText(FAT_TEXT_CHECK);
        if (flags & FCD_CHECK_EAS) scope.SetRange(0, 80);
        r = Run(pi, v, stats, flags, cb, scope, &h, &st, &hadEaFile);
    }
    // Findings that did not stop the check still fail it, and outweigh a
    // step that could not run.
    if ((r == 0 || r == FCD_ERR_NOT_SUPPORTED) && FatCheckLogCount()) r = FatCheckLogAt(0);
    if (h != KX_MAX_HANDLES) kxLogClose(h);
    if (st) kxFreeMemory(&st);
    // Success clears the unreadable flag and other errors set it; a cancelled or unsupported check
    // leaves it as it was.
    if (r == 0) {
        pi->flags &= ~PI_UNREADABLE;
        if (stats->files + stats->dirs > 0) pi->fileEstimate = stats->files + stats->dirs;
    } else if (r != KX_ERR_CANCELLED && r != FCD_ERR_NOT_SUPPORTED) {
        pi->flags |= PI_UNREADABLE;
    }
    // Preloaded tables stay with the caller even after an error, while tables loaded here survive
    // only a successful run with FCD_KEEP_FAT.
    const bool keep = (r == 0 && (flags & FCD_KEEP_FAT)) || (flags & FCD_PRELOADED);
    if (!keep) kxReleaseFatVars(v);
    return r;
}

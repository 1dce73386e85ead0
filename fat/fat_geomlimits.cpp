// The partition sizes a FAT volume could be given at each cluster size, as
// FAT12/16 and as FAT32, with the cluster counts and slack the user interface
// shows for a cluster size.
#include <algorithm>
#include <memory>

#include "core/fatclusters.h"
#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "core/limits.h"
#include "core/progress.h"
#include "fat/fat_blocks.h"
#include "fat/fat_dir.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

// Estimates, without writing to the volume's FAT, which partition sizes each cluster size allows.
// GetGeometryLimits drives the steps in a fixed order: CountChains fills the clusters needed,
// MeasureEaFile adds growth for one special file, and in mode 1 MeasureSlack replaces the needed
// counts with ones from file sizes. Analyze then turns them into ranges, so it has to run last.
// The steps share one Tables object, and the first error or cancel ends the run before the
// caller's limits are filled.
constexpr u32 NONE = 0xFFFFFFFFu;
constexpr u32 SIZES = FAT_LIMITS_CLUSTER_SIZES;
constexpr KXRESULT ERR_DAMAGED_FAT = 2002;
// With 512-byte sectors this many hold 514 * 128 = 65792 entries, more than a FAT16 volume can
// have clusters.
constexpr u32 FAT32_MIN_FAT_SECTS = 514;
constexpr u32 FAT32_MAX_FAT_SECTS = 16384;
constexpr u32 FAT16_MAX_FAT_SECTS = 255;
// At 512 bytes a sector, 15 sectors hold only 3840 16-bit entries, too few for FAT16, while 16
// hold 4096, past the 4086 that must be avoided.
constexpr u32 FAT12_FAT_SECTS_BELOW = 16;
constexpr u32 FAT32_RESERVED = 32;

// Saturates instead of wrapping: a sum of exactly 2^32 would otherwise become 0, which Analyze
// reads as no range.
u32 Clamp32(u64 v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(v); }

// Index i stands for clusters of 1 << i sectors. Minimums and maximums are in sectors, slack and
// bytes in bytes; a minimum and maximum of 0 mean that no range is offered, so the zero
// initialisation matters.
struct Tables {
    u32 needed[SIZES] = {};
    u32 eaGrowth[SIZES] = {};
    u32 min16[SIZES] = {}, max16[SIZES] = {}, min32[SIZES] = {}, max32[SIZES] = {};
    u64 slack[SIZES] = {}, bytes[SIZES] = {};
};

// The clusters of every chain, counted in whole clusters of each size. A
// chain that runs into a free or reserved entry, past the last cluster or
// round a cycle (more steps than clusters) means a damaged FAT.
int CountChains(FAT_VARS* v, PROGRESS* progress, Tables* t) {
    FAT_BLOCKS* fat = v->fat;
    const u32 spc = v->sectsPerClust, last = v->GetLastClust();
    const u32 total = fat->CountClustChains();
    u64 needed[SIZES] = {};
    u32 done = 0;
    for (u32 s = fat->GetNextStartingCluster(2); s != NONE && s <= last; s = fat->GetNextStartingCluster(s + 1)) {
        u64 n = 0;
        for (u32 c = s;;) {
            if (++n > v->clusters) return ERR_DAMAGED_FAT;
            u32 next = fat->GetNextCluster(c);
            // Marks are tested before the range check, which would otherwise take the end of a
            // healthy chain for damage.
            if (FatIsMark(next)) break;
            if (next < 2 || next > last) return ERR_DAMAGED_FAT;
            c = next;
        }
        for (u32 i = 0; i < SIZES; ++i) {
            const u32 size = 1u << i;
            // Each chain is rounded up on its own, since two files can't share a cluster. Five
            // 1-sector clusters become 3 of 2 sectors or 2 of 4; going to smaller clusters divides
            // exactly, as sizes are powers of two.
            needed[i] += size > spc ? (n * spc + size - 1) / size : n * spc / size;
        }
        if (int r = progress->Update(++done, total)) return r;
    }
    for (u32 i = 0; i < SIZES; ++i) t->needed[i] = Clamp32(needed[i]);
    return progress->Update(100, 0);
}

int MeasureEaFile(FAT_VOLUME* vol, Tables* t) {
    FAT_FILE* raw = nullptr;
    int r = vol->OpenFile(FAT_EA_FILE_NAME, &raw, 0xFF);
    // Takes ownership before the result is looked at, so every return below releases the file.
    std::unique_ptr<FAT_FILE> f(raw);
    // A volume without the file is normal: its growth stays 0 for all sizes.
    if (r == FAT_ERR_NOT_FOUND) return KX_OK;
    if (r != KX_OK) return r;
    const FAT_VARS* v = vol->vars;
    const u64 clustBytes = u64{v->bytesPerSect} * v->sectsPerClust;
    const u64 w = (u64{f->entry.GetSize()} + clustBytes - 1) / clustBytes;
    for (u32 i = 0; i < SIZES; ++i) {
        const u32 size = 1u << i;
        if (size == v->sectsPerClust) continue;
        // The ratio is the same whether clusters grow or shrink. A file of 3 clusters at 4 sectors
        // adds 12 at 16 sectors and also 12 at 1 sector; Analyze counts this only in the FAT12/16
        // minimum.
        const u32 ratio = std::max<u32>(size, v->sectsPerClust) / std::min<u32>(size, v->sectsPerClust);
        t->eaGrowth[i] = Clamp32(w * ratio);
    }
    return KX_OK;
}

int MeasureSlack(FAT_VOLUME* vol, Tables* t) {
    dprintf("GetGeometryLimits: Starting waste calculation\r\n");
    if (!vol->dirTable) {
        dprintf("GetGeometryLimits: Building directory table\r\n");
        if (int r = vol->BuildDirTable()) return r;
        dprintf("GetGeometryLimits: Done building directory table\r\n");
    }
    const u64 bps = vol->vars->bytesPerSect;
    const FAT_DIR_TABLE* table = vol->dirTable;
    for (u32 e = 0; e < table->count; ++e) {
        const FAT_DIR_TABLE_ENTRY& entry = table->entries[e];
        // Only the first entry may have no cluster of its own, as a root directory in the fixed
        // area has none.
        if (e > 0 && entry.dirClust == 0) {
            dprintf("Unexpected empty dir table entry\r\n");
            continue;
        }
        for (u32 i = 0; i < SIZES; ++i) {
            const u64 unit = (u64{1} << i) * bps;
            if (entry.dirClust != 0) t->bytes[i] += unit;
            for (u32 k = 0; k < entry.count; ++k) {
                const u64 s = entry.sizes[k];
                if (s == 0) continue;
                t->bytes[i] += s;
                // The unused tail of the last cluster: a 100-byte file wastes 412 bytes in a
                // 512-byte cluster and 924 in a 1024-byte one.
                t->slack[i] += (s + unit - 1) / unit * unit - s;
            }
        }
    }
    dprintf("GetGeometryLimits: Waste calculations done\r\n");
    // Overwrites the counts from CountChains, so this must run after it and before Analyze.
    for (u32 i = 0; i < SIZES; ++i) t->needed[i] = Clamp32((t->slack[i] + t->bytes[i]) / ((u64{1} << i) * 512));
    return KX_OK;
}

void Analyze(FAT_VOLUME* vol, Tables* t) {
    const FAT_VARS* v = vol->vars;
    FAT_VARS* mv = vol->vars;
    // A FAT count of 0 is taken as 1 because the count is a divisor below.
    const u32 spc = v->sectsPerClust, bps = v->bytesPerSect, n = v->numFats ? v->numFats : 1;
    const u64 rootSects = v->GetRootSects(), reserved = v->reservedSects, first = v->FirstDataSect();
    const u64 freeClusts = mv->CountFreeClusts(), badClusts = mv->CountBadClusts();
    const partition_info_tag* pi = vol->GetPi();
    dprintf("GetGeometryLimits: Analyzing cluster chains\r\n");
    for (u32 i = 0; i < SIZES; ++i) {
        const u64 size = u64{1} << i, needed = t->needed[i];
        u64 room;
        if (size <= spc) {
            // Room is the number of sectors the system area could take up: what it has now plus
            // all free clusters.
            room = freeClusts * spc + first;
        } else {
            // Old clusters merge into larger ones, leaving out bad ones. With 4000 one-sector
            // clusters and 64-sector ones, g is 62; if 49 are needed, 13 * 64 = 832 sectors are
            // left beside the system area. At 128 sectors g is 31, and a need of 37 ends the loop
            // with the remaining ranges at 0.
            const u64 g = (v->clusters > badClusts ? v->clusters - badClusts : 0) / (size / spc);
            // Larger clusters only hold less, so nothing from here on fits.
            if (g < needed) break;
            room = (g - needed) * size + first;
        }
        u64 min16 = 0, max16 = 0, min32 = 0, max32 = 0;
        if (needed < MAX_OS2_CLUSTS + 1) {
            const u64 m = u64{t->eaGrowth[i]} + needed;
            // Two bytes an entry plus the two reserved entries, rounded up: 254 clusters fit one
            // 512-byte sector, 255 need two.
            const u64 f16 = ((m + 2) * 2 + bps - 1) / bps;
            const u64 dataStart = std::max(rootSects + reserved + 2 * f16, first);
            min16 = m * size + dataStart;
            // Room smaller than the fixed areas leaves no FAT at all.
            const u64 fixed = rootSects + reserved;
            const u64 fatSects = room > fixed ? std::min<u64>((room - fixed) / n, FAT16_MAX_FAT_SECTS) : 0;
            u64 most;
            // Layouts never make 4085 or 4086 clusters, so neither may the limit.
            if (fatSects < FAT12_FAT_SECTS_BELOW)
                most = std::min<u64>(u64{bps} * fatSects * 2 / 3, FAT12_MAX_CLUSTS);
            else
                most = std::min<u64>(u64{bps / 2} * fatSects, MAX_OS2_CLUSTS);
            // For example, 16 FAT sectors of 512 bytes describe 4096 clusters; at 4 sectors each
            // that gives 16384 sectors plus the fixed areas and the FATs.
            max16 = fatSects ? most * size + fixed + n * fatSects : 0;
        }
        const u64 fixed32 = FAT32_RESERVED + rootSects;
        const u64 largest = room > fixed32 ? (room - fixed32) / n : 0;
        if (largest >= FAT32_MIN_FAT_SECTS) {
            u64 c = u64{FAT32_MIN_FAT_SECTS} * bps / 4, fatSects = FAT32_MIN_FAT_SECTS;
            // The smallest FAT32 FAT serves until the data outgrow it. For 100000 clusters and
            // 512-byte sectors the FAT becomes 400511 / 511 = 783 sectors.
            if (c < needed) {
                c = needed;
                // Kept as the layout rule has it: it overestimates, so the
                // minimum stays on the safe side.
                fatSects = (bps + 4 * c - 1) / (bps - 1);
            }
            min32 = c * size + n * fatSects + rootSects + FAT32_RESERVED;
            const u64 f = std::min<u64>(largest, FAT32_MAX_FAT_SECTS);
            max32 = (f * bps / 4) * size + n * f + rootSects + FAT32_RESERVED;
        }
        // These two partition types get no FAT32 range at any cluster size.
        if (pi && (pi->type == 0x12 || pi->type == 0xDE)) min32 = max32 = 0;
        u32 lo16 = Clamp32(min16), hi16 = Clamp32(max16), lo32 = Clamp32(min32), hi32 = Clamp32(max32);
        if (pi && pi->cylinderSize) {
            const u32 base = pi->toNextCylinder, unit = pi->cylinderSize;
            // Minimums go up and maximums down, so rounding never widens a range. Zeros are
            // skipped, since rounding one up would turn no range into a real size.
            if (lo16) lo16 = kxRoundSize(base, unit, lo16, ROUND_UP);
            if (hi16) hi16 = kxRoundSize(base, unit, hi16, ROUND_DOWN);
            if (lo32) lo32 = kxRoundSize(base, unit, lo32, ROUND_UP);
            if (hi32) hi32 = kxRoundSize(base, unit, hi32, ROUND_DOWN);
        }
        // The volume as it stands is a layout of its own cluster size and
        // type: its own size stays in that range whatever the estimates say
        // (they overestimate the FAT of a volume with no cluster free).
        if (size == spc && pi && pi->sectorCount) {
            // Done after the rounding, so the present size stays in the range even when it is off
            // a cylinder boundary.
            u32& lo = v->fatType == FAT_TYPE_32 ? lo32 : lo16;
            u32& hi = v->fatType == FAT_TYPE_32 ? hi32 : hi16;
            if (!lo || lo > pi->sectorCount) lo = pi->sectorCount;
            if (hi < pi->sectorCount) hi = pi->sectorCount;
        }
        // Rounding can push the minimum past the maximum when no boundary lies between them; both
        // ends are then cleared, so callers never see half a range.
        if (!lo16 || !hi16 || hi16 < lo16) lo16 = hi16 = 0;
        if (!lo32 || !hi32 || hi32 < lo32) lo32 = hi32 = 0;
        t->min16[i] = lo16, t->max16[i] = hi16, t->min32[i] = lo32, t->max32[i] = hi32;
    }
}

}  // namespace

int FAT_VOLUME::GetGeometryLimits(FAT_LIMITS* limits, int mode) {
    // The sector and cluster sizes are divisors later on, and the chain walk needs a loaded FAT.
    if (!limits || !vars || !vars->fat || vars->sectsPerClust == 0 || vars->bytesPerSect < 32)
        return KX_ERR_BAD_ARGUMENT;
    dprintf("GetGeometryLimits: Starting\r\n");
    std::unique_ptr<PROGRESS> progress(new PROGRESS(PROGRESS_CANCEL_ALLOWED));
    if (!progress) return KX_ERR_NO_MEMORY;
    auto tables = std::make_unique<Tables>();
    progress->SetRange(0, 1);
    int r = progress->Update(100, 0);
    if (r == KX_OK) {
        progress->SetRange(1, 20);
        r = CountChains(vars, progress.get(), tables.get());
    }
    if (r == KX_OK) r = MeasureEaFile(this, tables.get());
    // Mode 1 still walks the chains first, so a damaged FAT is refused in either mode.
    if (r == KX_OK && mode == 1) r = MeasureSlack(this, tables.get());
    if (r == KX_OK) {
        Analyze(this, tables.get());
        u32 usedRoot = 0;
        r = CountRootEntries(&usedRoot);
        if (r == KX_OK) {
            const Tables& t = *tables;
            r = limits->Init(t.min16, t.max16, t.min32, t.max32, t.needed, t.slack, t.bytes, vars->totalSects,
                             vars->sectsPerClust, vars->bytesPerSect, usedRoot, vars->rootEntries,
                             vars->FirstDataSect(), vars->reservedSects, GetPi());
        }
    }
    dprintf("GetGeometryLimits: Done\r\n");
    return r;
}

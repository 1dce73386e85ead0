// The conversion's room: the bitmap from the FAT's usage, the space the new
// structures need, the packing that makes it, and the system structures of
// the new volume laid out in it.
#include <cstring>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "fat/fat_vacate.h"
#include "hpfs/hpfs_assign.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_smallcache.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_build.h"
#include "hpfs_convert_internal.h"

namespace {

// Works on two maps side by side: the FAT entries in v->fat16, where 0 is a free cluster and
// 0xFFF7 a bad one, and the HPFS bitmap, where a set bit means free. The estimates give the
// sectors the new structures need, packing moves clusters until one free run holds them, and the
// bitmap is then built from the packed FAT. The system structures are assigned while the FAT's own
// sectors still count as in use; these are released only after the files have been taken over.
constexpr u16 FAT16_BAD = 0xFFF7;
constexpr u32 PACK_ROUNDS = 3;

u32 SystemArea(const sFATVARS* v) { return v->firstDataSect; }
u32 ClusterSectors(const sFATVARS* v) { return 1u << v->clustShift; }

bool Used(const sFATVARS* v, u32 c) { return v->fat16[c] != 0; }

// The clusters from `first` on that lie (in part) at or after sector s.
u32 ClusterOfSector(const sFATVARS* v, u32 s) {
    // Sectors before the data area map to cluster 2, the first there is. With data from sector 100
    // and 4 sectors a cluster, sector 107 gives (7 >> 2) + 2 = 3.
    if (s < v->firstDataSect) return 2;
    return ((s - v->firstDataSect) >> v->clustShift) + 2;
}

}  // namespace

u32 ClusterFirstSector(const sFATVARS* v, u32 c) { return ((c - 2) << v->clustShift) + v->firstDataSect; }

// Counts things, not sectors: e.a DIRBLKs, e.b FNODEs (one per entry and the root's), e.c ALSECs
// with the attribute sectors. 1600 files and 100 directories give e.a = 100 + 1 + 1700 / 16 = 207
// and e.b = 1701.
CONVERT_ESTIMATES Estimates(const FAT_STATS& s) {
    CONVERT_ESTIMATES e;
    const u32 entries = s.files + s.hiddenFiles + s.dirs;
    // A DIRBLK holds some twenty long names; every directory has one.
    e.a = s.dirs + 1 + entries / 16;
    e.b = entries + 1;
    // An ALSEC per 40 runs at worst one run a cluster, and the sectors of
    // attribute lists and values that leave their FNODEs.
    e.c = s.fileClusters / 40 + 1 + (s.eaFileSize + 511) / 512;
    return e;
}

// Bad clusters count as in use too, so the structures are laid out around them. The FAT's system
// area stays taken until EliminateFatFromBitmaps.
void ConvertFatToHpfsInit(sFATVARS* v) {
    const u32 n = HpfsSectsOnVol();
    // Everything starts as in use and only 0 to n - 1 is freed, so bits past the volume's end in
    // the last band can't be handed out.
    std::memset(HpfsVars.bitmap, 0, u64{HpfsVars.bands} * HPFS_BAND_BITMAP_BYTES);
    FreeBits(0, n);
    AllocBits(0, HPFS_SYSTEM_SECTORS);
    AllocBits(0, SystemArea(v) < n ? SystemArea(v) : n);
    const u32 spc = ClusterSectors(v);
    for (u32 c = 2; c <= v->lastClust; ++c) {
        if (v->fat16[c] == 0 || v->fat16[c] == 1) continue;
        const u32 s = ClusterFirstSector(v, c);
        // The new volume can end inside a cluster: with n = 1000, a 4-sector cluster at 998 marks
        // only 2 sectors.
        if (s < n) AllocBits(s, s + spc <= n ? spc : n - s);
    }
    HpfsAssignInit(n);
}

// Measured in clusters and turned into sectors at the end. A bad cluster is not 0 and so breaks a
// run like a used one.
u32 LargestFatContigSects(const sFATVARS* v) {
    u32 best = 0, run = 0;
    for (u32 c = 2; c <= v->lastClust; ++c) {
        run = Used(v, c) ? 0 : run + 1;
        if (run > best) best = run;
    }
    return best << v->clustShift;
}

// Both results are set even when the answer is HPFS_ERR_NO_ROOM. Free space exactly equal to the
// need is also refused.
KXRESULT GuesstimateMinSpaceNeeded(sFATVARS* v, const FAT_STATS& s, u32* needed, u32* available) {
    const u32 n = HpfsSectsOnVol(), c = ClusterSectors(v), bands = HpfsBands(n);
    const CONVERT_ESTIMATES est = Estimates(s);
    u32 bad = 0, free = 0;
    for (u32 k = 2; k <= v->lastClust; ++k) {
        if (v->fat16[k] == FAT16_BAD) ++bad;
        else if (v->fat16[k] == 0) ++free;
    }
    // Bad sectors rounded up to blocks of 511, each block costing 4 sectors: 300 bad clusters of 8
    // sectors are 2400 sectors, so k = 5 and e starts at 50. With k of 0 or 1 it starts at 34.
    const u64 k = (u64{bad} * c + 510) / 511;
    u64 e = k < 2 ? 34 : 4 * k + 30;
    const u32 d = HpfsDirBandSize(n);
    // DIRBLKs that outnumber the directory band's slots are charged at 4 sectors each in place of
    // the band's size.
    e += d / 4 < est.a ? 4 * u64{est.a} : d;
    e += 4 * u64{bands};
    // Four list sectors name 512 bands at 128 a sector; 600 bands need 5, so one is added.
    if (bands > 512) e += (bands + 127) / 128 - 4;
    // Four more sectors for each started stretch of 16384 past 8388608.
    if (n > 8388608) e += u64{(n - 8372225) / 16384} * 4;
    const u64 h = u64{est.a} + est.b + est.c + e + (n / 400 < 100 ? n / 400 : 100) + 80;
    // A margin of 1/32 on top. The sum is 64 bits wide and capped only for the caller; the
    // comparison below uses the full value.
    const u64 want = h + h / 32;
    *needed = want > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(want);
    *available = c * free;
    return want < *available ? KX_OK : HPFS_ERR_NO_ROOM;
}

// Each round judges the FAT afresh: it succeeds once the tail past the new end and the head under
// the HPFS system sectors are empty and one free run holds `needed` sectors.
KXRESULT PackFatDisk(partition_info_tag* pi, u32 h, sFATVARS* v, u32 needed) {
    const u32 n = HpfsSectsOnVol(), last = gConv.lsnFlex;
    u8 probe[SECTOR_SIZE];
    if (kxLogRead(h, last, probe, 1) != KX_OK) return HPFS_ERR_KX_SECTOR;
    if (last >= v->firstDataSect) {
        const u32 kc = ClusterOfSector(v, last);
        if (kc <= v->lastClust && v->fat16[kc] == FAT16_BAD) return HPFS_ERR_KX_SECTOR;
    }
    // Moves can fill what an earlier one emptied: a few rounds settle it.
    for (u32 round = 0; round < PACK_ROUNDS; ++round) {
        // Clusters past the new volume's end and the KX sector.
        const u32 tailFirst = ClusterOfSector(v, n);
        bool tailUsed = false;
        // A bad cluster past the end holds no data to move, so it doesn't count as used.
        for (u32 c = tailFirst; c <= v->lastClust && !tailUsed; ++c) tailUsed = Used(v, c) && v->fat16[c] != FAT16_BAD;
        bool headUsed = false;
        u32 headLast = 1;
        if (v->firstDataSect < HPFS_SYSTEM_SECTORS) {
            // The last cluster that overlaps the HPFS system sectors, even if only its first
            // sector does.
            headLast = ClusterOfSector(v, HPFS_SYSTEM_SECTORS - 1);
            for (u32 c = 2; c <= headLast && c <= v->lastClust; ++c) headUsed = headUsed || Used(v, c);
        }
        if (!tailUsed && !headUsed && LargestFatContigSects(v) >= needed) return KX_OK;
        // A tail of the volume wide enough for everything new, emptied.
        u32 cover = 0, first = v->lastClust + 1;
        // Used clusters count as well, since they are about to be emptied; bad ones add nothing.
        // For 100 sectors at 8 a cluster this takes the top 13 clusters.
        while (first > 2 && cover < needed) {
            --first;
            if (v->fat16[first] != FAT16_BAD) cover += ClusterSectors(v);
        }
        if (cover < needed) return HPFS_ERR_NO_ROOM;
        // The range also has to reach down to the cluster holding the new end, or data there would
        // be cut off.
        if (tailFirst < first) first = tailFirst;
        dprintf("PackFatDisk: vacating clusters %lu-%lu\n", static_cast<unsigned long>(first),
                static_cast<unsigned long>(v->lastClust));
        if (int r = FatVacate(pi, v, first, v->lastClust)) return static_cast<KXRESULT>(r);
        if (headUsed)
            if (int r = FatVacate(pi, v, 2, headLast)) return static_cast<KXRESULT>(r);
    }
    return HPFS_ERR_NO_ROOM;
}

// Must follow the takeover of the files: ChainRuns sets each cluster it takes to 1, and those are
// skipped here. Run earlier, this would free the sectors of every file.
KXRESULT EliminateFatFromBitmaps(sFATVARS* v) {
    const u32 n = HpfsSectsOnVol();
    FreeBits(0, SystemArea(v) < n ? SystemArea(v) : n);
    // Comes after the release above, which covers these sectors too.
    AllocBits(0, HPFS_SYSTEM_SECTORS);
    const u32 spc = ClusterSectors(v);
    for (u32 c = 2; c <= v->lastClust; ++c) {
        const u16 e = v->fat16[c];
        // What no file took over: directories, the attribute file, and the
        // reserve marks of packing.
        if (e <= 1 || e == FAT16_BAD) continue;
        const u32 s = ClusterFirstSector(v, c);
        if (s < n) FreeBits(s, s + spc <= n ? spc : n - s);
    }
    return KX_OK;
}

// Writes the list as chained blocks: the first 4 bytes hold the next block's sector, 0 in the
// last, and the bad sectors follow. Without bad sectors one empty block is still written.
KXRESULT ConvertBadBlks(sFATVARS* v) {
    const u32 n = HpfsSectsOnVol();
    u32 at = 0;
    if (KXRESULT r = HpfsAssignSect(&at, HPFS_BAD_BLOCK_SECTORS, HA_UP_ALIGNED)) return r;
    SuperPut(SB_BAD_LIST, at);
    SuperPut(SB_BAD_COUNT, 0);
    u8 block[HPFS_BAD_BLOCK_SECTORS * SECTOR_SIZE] = {};
    u32 slot = 0, count = 0;
    const u32 spc = ClusterSectors(v);
    for (u32 c = 2; c <= v->lastClust; ++c) {
        if (v->fat16[c] != FAT16_BAD) continue;
        for (u32 i = 0; i < spc; ++i) {
            const u32 s = ClusterFirstSector(v, c) + i;
            if (s >= n) break;
            // A new block is taken only when another sector needs a slot, so a list that just
            // fills its block ends there. The link must go in before the full block is written.
            if (slot == HPFS_BAD_PER_BLOCK) {
                u32 next = 0;
                if (KXRESULT r = HpfsAssignSect(&next, HPFS_BAD_BLOCK_SECTORS, HA_UP_ALIGNED)) return r;
                Put32(block, 0, next);
                if (KXRESULT r = SmallCacheWrite(at, block, HPFS_BAD_BLOCK_SECTORS)) return r;
                // Clears the old link and entries, which would otherwise show up in a partly
                // filled last block.
                std::memset(block, 0, sizeof block);
                at = next;
                slot = 0;
            }
            Put32(block, 4 + 4 * slot++, s);
            ++count;
            AllocBits(s, 1);
        }
    }
    SuperPut(SB_BAD_COUNT, count);
    return SmallCacheWrite(at, block, HPFS_BAD_BLOCK_SECTORS);
}

KXRESULT LayoutSystemStructures(const CONVERT_ESTIMATES& e) {
    const u32 n = HpfsSectsOnVol();
    // Band bitmaps and their list.
    for (u32 k = 0; k < HpfsVars.bands; ++k)
        if (KXRESULT r = HpfsAssignSect(&HpfsVars.bandTable[k], 4, HA_UP_ALIGNED)) return r;
    // The table needs one place more than there are bands for this closing zero.
    HpfsVars.bandTable[HpfsVars.bands] = 0;
    const u32 listSects = HpfsListSectors(n);
    u32 list = 0;
    if (KXRESULT r = HpfsAssignSect(&list, listSects, HA_UP_ALIGNED)) return r;
    SuperPut(SB_BITMAP_LIST, list);
    {
        std::vector<u8> image(listSects * SECTOR_SIZE);
        FillBitmapList(image.data(), listSects);
        if (KXRESULT r = SmallCacheWrite(list, image.data(), listSects)) return r;
    }
    // Directory band and its bitmap, all slots free.
    const u32 band = HpfsDirBandSize(n);
    u32 first = 0, map = 0;
    if (KXRESULT r = HpfsAssignSect(&first, band, HA_UP_ALIGNED)) return r;
    if (KXRESULT r = HpfsAssignSect(&map, 4, HA_UP_ALIGNED)) return r;
    SuperPut(SB_DIRBAND_FIRST, first);
    SuperPut(SB_DIRBAND_LAST, first + band - 1);
    SuperPut(SB_DIRBAND_SECTS, band);
    SuperPut(SB_DIRBAND_BITMAP, map);
    std::memset(HpfsVars.dirBitmap, 0, HPFS_BAND_BITMAP_BYTES);
    // One set bit per DIRBLK slot: a band of 380 sectors has 95 slots, so 11 bytes are full and
    // the twelfth has its low 7 bits set.
    for (u32 s = 0; s < band / DIRBLK_SECTORS; ++s) HpfsVars.dirBitmap[s >> 3] |= static_cast<u8>(1u << (s & 7));
    std::memset(HpfsVars.dirDirty, 1, sizeof HpfsVars.dirDirty);
    if (KXRESULT r = ConvertUserID(HPFS_NONE, HA_DOWN_ALIGNED)) return r;
    u32 rootDirblk = 0;
    if (KXRESULT r = HpfsAssignSect(&rootDirblk, DIRBLK_SECTORS, HA_DOWN_ALIGNED)) return r;
    u8 zero[DIRBLK_SECTORS * SECTOR_SIZE] = {};
    for (u32 i = 0; i < HPFS_SPARE_DIRBLKS; ++i) {
        u32 spare = 0;
        if (KXRESULT r = HpfsAssignSect(&spare, DIRBLK_SECTORS, HA_UP_ALIGNED)) return r;
        SparePut(SP_SPARE_DIRBLKS + i * 4, spare);
        if (KXRESULT r = SmallCacheWrite(spare, zero, DIRBLK_SECTORS)) return r;
    }
    if (KXRESULT r = ConvertBadBlks(gConv.v)) return r;
    u32 root = 0;
    if (KXRESULT r = HpfsAssignSect(&root, 1, HA_DOWN_ALIGNED)) return r;
    SuperPut(SB_ROOT_FNODE, root);
    // ChDir starts from this for entries in the FAT's root, so the layout has to be done before
    // the first entry is converted.
    gConv.rootFnode = root;
    CreateSuperSpare(n, 0);
    if (KXRESULT r = HpfsAssignSect(&gConv.superCopy, 1, HA_ONE_DOWN)) return r;
    if (KXRESULT r = HpfsAssignSect(&gConv.spareCopy, 1, HA_ONE_DOWN)) return r;
    // The KX sector's image records where the two copies lie.
    Put32(gConv.flex, 24, gConv.superCopy);
    Put32(gConv.flex, 28, gConv.spareCopy);
    if (KXRESULT r = ConvertCodePage(HA_DOWN)) return r;
    if (KXRESULT r = SmallCacheWrite(gConv.spareCopy, HpfsVars.spare, 1)) return r;
    if (KXRESULT r = SmallCacheWrite(gConv.superCopy, HpfsVars.super, 1)) return r;
    if (KXRESULT r = CreateRootFnodeDirblk(rootDirblk)) return r;
    // FNODEs are taken upward from a region that holds as many free sectors
    // as the estimates ask, found from the top.
    u32 fnodes = 0;
    if (KXRESULT r = HpfsAssignSect(&fnodes, e.a + e.b + e.c, HA_DOWN)) return r;
    // The start of the stretch for FNODEs.
    gAssign.nextFnode = fnodes;
    // Four sectors in a row: the map is written as one run.
    u32 hotfix = 0;
    if (KXRESULT r = HpfsAssignSect(&hotfix, HPFS_HOTFIX_MAP_SECTORS, HA_DOWN_ALIGNED)) return r;
    SparePut(SP_HOTFIX_MAP, hotfix);
    return KX_OK;
}

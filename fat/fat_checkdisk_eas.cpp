// OS/2 extended-attribute handles in the check disk: the map of the handles
// that "EA DATA. SF" allocates, each entry's handle taken off it, and what is
// left over at the end.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "fat/fat_checkdisk.h"

namespace {

// Matches the EA handles named by directory entries against those the EA file has allocated.
// SetupCheckEAs builds a bit map at the start of the caller's work buffer, CheckEA clears the bit
// of an entry's handle, and CheckLostEAs reports what is still set, so they must run in that
// order. The last two reach the map through v->eaMap, while a file-wide flag remembers until the
// next setup whether the EA file was found.
constexpr u8 kEaFileName[FAT_NAME_LEN + 1] = "EA DATA  SF";
constexpr u32 EA_TABLE_START = 512;
constexpr u32 EA_INDEX_CLUSTS = 32;

bool gFoundEaFile = false;

u32 ClusterSect(const sFATVARS* v, u32 c) { return ((c - 2) << v->clustShift) + v->firstDataSect; }
bool InVolume(const sFATVARS* v, u32 c) { return c >= 2 && c <= v->lastClust; }

// The root entry of the EA file, copied out, or 0 when there is none.
int FindEaFile(u32 h, const sFATVARS* v, u8* sector, FAT_DIRENTRY* found, bool* present) {
    *present = false;
    for (u32 s = v->firstRootSect; s < v->firstDataSect; ++s) {
        if (int r = kxFatRead(h, s, sector, 1)) return r;
        for (u32 i = 0; i < SECTOR_SIZE / FAT_DIRENTRY_SIZE; ++i) {
            const FAT_DIRENTRY* e = FatEntryAt(sector, i);
            if (e->IsEnd()) return 0;
            // Long-name pieces hold other data in these bytes, so they are kept out of the
            // comparison.
            if (!e->IsLfn() && std::memcmp(e->name, kEaFileName, FAT_NAME_LEN) == 0) {
                *found = *e;
                *present = true;
                return 0;
            }
        }
    }
    return 0;
}

}  // namespace

int SetupCheckEAs(u32 h, char* present, u8** work, s32* workSize, sFATVARS* v, FAT_STATS* stats, u32 flags) {
    *present = 0;
    gFoundEaFile = false;
    // The sign is tested first because the cast would turn -1 into a huge size. The buffer has to
    // hold the map and, behind it, one cluster.
    if (*workSize < 0 || u32(*workSize) < u32{v->bytesPerClust} + FCD_EA_MAP_BYTES) return KX_ERR_NO_MEMORY;
    u8* map = *work;
    u8* clust = map + FCD_EA_MAP_BYTES;
    std::memset(map, 0, FCD_EA_MAP_BYTES);
    if (!(flags & FCD_CHECK_EAS)) return 0;
    FAT_DIRENTRY ea{};
    bool found = false;
    if (int r = FindEaFile(h, v, clust, &ea, &found)) return r;
    if (!found) return 0;
    gFoundEaFile = true;
    stats->eaFileSize = ea.GetSize();
    u32 c = ea.GetLow();
    const u32 spc = 1u << v->clustShift;
    if (!InVolume(v, c)) return FCD_ERR_EA_FILE;
    if (int r = kxFatRead(h, ClusterSect(v, c), clust, spc)) return r;
    if (clust[0] != 'E' || clust[1] != 'D') return FCD_ERR_EA_FILE;
    // The handle table runs from byte 512 through the index clusters.
    const u32 indexClusts = kxGetLe16(clust + EA_INDEX_CLUSTS);
    u32 handle = 0, at = EA_TABLE_START;
    for (u32 k = 0; k < indexClusts && handle < FCD_EA_HANDLES;) {
        // With 2048-byte clusters the first one gives (2048 - 512) / 2 = 768 handles, 0 to 767,
        // and the next one 1024 more. The value 0xFFFF means not allocated.
        for (; at + 2 <= v->bytesPerClust && handle < FCD_EA_HANDLES; at += 2, ++handle)
            if (kxGetLe16(clust + at) != 0xFFFF) map[handle >> 3] |= static_cast<u8>(1u << (handle & 7));
        if (++k == indexClusts) break;
        c = v->fat16[c];
        if (!InVolume(v, c)) break;  // the chain ends before the header says
        if (int r = kxFatRead(h, ClusterSect(v, c), clust, spc)) return r;
        at = 0;
    }
    *work += FCD_EA_MAP_BYTES;
    *workSize -= static_cast<s32>(FCD_EA_MAP_BYTES);
    // Set only once the table has been read, so after an earlier return CheckEA gets no map from
    // this call.
    v->eaMap = map;
    *present = 1;
    dprintf("\nOS/2 extended attributes detected -- checking EA integrity also...\n");
    return 0;
}

bool FatCheckFoundEaFile() { return gFoundEaFile; }

// A handle can be claimed once: a second entry naming it finds the bit clear and gets the same
// error as for an unallocated handle. Handle 21 is bit 5 of byte 2.
int CheckEA(u16 handle, sFATVARS* v) {
    if (handle >= FCD_EA_HANDLES || !v->eaMap) return FCD_ERR_EA_HANDLE;
    const u8 bit = static_cast<u8>(1u << (handle & 7));
    if (!(v->eaMap[handle >> 3] & bit)) return FCD_ERR_EA_HANDLE;
    v->eaMap[handle >> 3] &= static_cast<u8>(~bit);
    return 0;
}

int CheckLostEAs(sFATVARS* v, u32 flags) {
    if (!v->eaMap) return 0;
    for (u32 i = 0; i < FCD_EA_MAP_BYTES; ++i) {
        if (!v->eaMap[i]) continue;
        // The lowest set bit gives the number: 0x20 in byte 3 is 3 * 8 + 5 = 29. Zero bytes must
        // be skipped first, as __builtin_ctz is undefined for 0.
        dprintf("EA #%d is 'lost'!\n", static_cast<int>(i * 8 + static_cast<u32>(__builtin_ctz(v->eaMap[i]))));
        if (int r = TrackErr(FCD_ERR_EA_LOST, flags)) return r;
    }
    return 0;
}

/*
 * Works out how many sectors of a partition are free and used. The query opens a log handle, lets
 * the file-system kind choose an engine entry or a direct answer, limits the count to the
 * partition and closes the handle. HPFS figures are also kept in a shared variable, from which the
 * directory-entry estimate is made, so that estimate describes the HPFS volume measured last.
 */
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/tablecheck.h"
#include "legalops_calls.h"

namespace {

// The HPFS volume measured last, for the directory-entry estimate.
HPFS_USAGE lastHpfs{};

constexpr u32 kHpfsReserveMax = 4096;
constexpr KXRESULT kFirstVolumeError = 500;

KXRESULT Measure(partition_info_tag* pi, u32 handle, u32* free) {
    const LEGALOPS_ENGINE_CALLS& calls = LegalOpsCalls();
    switch (pi->fsKind) {
    case FS_FAT:
    case FS_FAT32: {
        FAT_USAGE u{};
        if (!calls.fatUsage) return KX_ERR_NOT_SUPPORTED;
        if (KXRESULT r = calls.fatUsage(pi, &u)) return r;
        // A minimum size that is already set is kept.
        if (kxFatRoomMode() == FAT_ROOM_FROM_MEASURE && pi->minimumSize == 0) pi->minimumSize = kxFatMinimumSize(u);
        // Widened first so damaged figures cannot wrap: 100 clusters of 4 sectors plus 37 system
        // sectors give 437.
        u64 inUse = u64{u.usedClusters} * u.sectorsPerCluster + u.systemSectors;
        *free = inUse < u.totalSectors ? static_cast<u32>(u.totalSectors - inUse) : 0;
        pi->fileEstimate = 1;
        return KX_OK;
    }
    case FS_HPFS: {
        HPFS_USAGE u{};
        if (!calls.hpfsUsage) return KX_ERR_NOT_SUPPORTED;
        if (KXRESULT r = calls.hpfsUsage(pi, handle, &u)) return r;
        lastHpfs = u;
        // A fiftieth is held back, up to 4096: 400000 sectors would give 8000 and are cut to 4096.
        u32 reserve = u.volumeSectors / 50;
        if (reserve > kHpfsReserveMax) reserve = kHpfsReserveMax;
        *free = u.freeSectors > reserve ? u.freeSectors - reserve : 0;
        if (pi->fileEstimate < 2)
            if (u32 guess = GuesstimateHpfsDirEntries()) pi->fileEstimate = guess;
        return KX_OK;
    }
    case FS_NTFS:
    case FS_EXT2:
    case FS_LINUX_SWAP:
        if (!calls.freeSectors) return KX_ERR_NOT_SUPPORTED;
        return calls.freeSectors(pi, handle, free);
    case FS_UNFORMATTED:
        *free = pi->sectorCount;
        return KX_OK;
    default:
        return KX_ERR_UNKNOWN_FS;
    }
}

}  // namespace

u32 GuesstimateHpfsDirEntries() {
    u64 blocks = u64{lastHpfs.dirBandBlocks} + 1;
    // Avoids an unsigned wrap below. With 99 blocks and 40 free, (100 - 40) * 22 gives 1320.
    if (blocks < lastHpfs.dirBandFree) return 0;
    u64 n = (blocks - lastHpfs.dirBandFree) * 22;
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(n);
}

KXRESULT kxQueryPartFreeSects(partition_info_tag* pi) {
    u32 handle = 0;
    KXRESULT r = kxLogOpen(pi, &handle);
    if (r == KX_OK) {
        u32 free = 0;
        r = Measure(pi, handle, &free);
        if (r == KX_OK) {
            // A count read off the volume never exceeds the partition.
            if (free > pi->sectorCount) free = pi->sectorCount;
            pi->freeSectors = free;
            pi->usedSectors = pi->sectorCount - free;
        }
        kxLogClose(handle);
    }
    // Errors of the open count as well. Lower codes leave the previous sector counts untouched.
    if (r >= kFirstVolumeError) {
        pi->flags |= PI_UNREADABLE;
        pi->freeSectors = 0;
        pi->usedSectors = pi->sectorCount;
    }
    return r;
}

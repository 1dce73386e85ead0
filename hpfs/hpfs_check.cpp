// HpfsCheckDisk: loads the volume, validates its system structures, walks
// every directory and then accounts for every sector, both by the totals
// and by the claims of each structure: a sector claimed twice, or in use and
// claimed by nothing, fails the check even when the totals agree.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "hpfs/hpfs_dircache.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_check_internal.h"

// Checks one volume and counts what its sectors are used for. HpfsCheckDisk resets HpfsStats and
// gWalk, and Run then loads the volume, calls the structure checks and the directory walk, and
// stops at the first error. Claim and ClaimDirblk record ownership in gWalk, which CheckClaims
// compares with the bitmap at the end. Because both globals are shared, two checks must not
// overlap. While Moving() is true there is no claim map, no comparison of totals and no change to
// the partition record.
HPFS_STATS HpfsStats{};
CHECK_WALK gWalk;

namespace {

constexpr u32 TEXT_CHECKING = 1009;
constexpr u32 RESERVE_MAX = 4096;
constexpr u32 BYTES_LIMIT = 8388608;

char gDrive[16] = "";

// Needs an allocated claim map and a sector below gWalk.n; it tests neither.
bool Claimed(u32 s) { return (gWalk.claims[s >> 3] >> (s & 7)) & 1; }

KXRESULT Run(partition_info_tag* pi, u32 options, PROGRESS& scope, check_progress_info_tag* progress) {
    scope.SetRange(0, 20);
    if (KXRESULT r = kxInitHpfsParms(pi)) return r;
    u32 h = 0;
    if (KXRESULT r = kxLogOpen(pi, &h)) return r;
    // Stored at once so that HpfsCheckDisk can close the handle whichever later step fails.
    gWalk.h = h;
    scope.SetRange(20, 100);
    const u32 n = HpfsSectsOnVol();
    gWalk.n = n;
    HpfsStats.totalSects = n;
    HpfsStats.dirBandSects = SuperGet(SB_DIRBAND_SECTS);
    KXRESULT r = KX_OK;
    // The extra byte covers the last sectors when n is not a multiple of 8.
    if (!Moving() && kxGetMemory(n / 8 + 1, &gWalk.claims) != KX_OK) r = KX_ERR_NO_MEMORY;
    if (gWalk.claims) std::memset(gWalk.claims, 0, n / 8 + 1);
    if (r == KX_OK) {
        HpfsValidateBoot();
        r = HpfsValidateSuper(h);
    }
    if (r == KX_OK) r = HpfsValidateSpare(h);
    if (r == KX_OK) {
        // The reserve is a fiftieth of the volume, capped at RESERVE_MAX: 100000 sectors give
        // 2000, a million give 4096. Free and reserved sectors together equal the free bits of the
        // bitmap, so the split does not disturb the total below.
        const u32 reserve = n / 50 < RESERVE_MAX ? n / 50 : RESERVE_MAX;
        const u32 free = CountAvailable(0, n);
        if (reserve < free) {
            HpfsStats.freeSects = free - reserve;
            HpfsStats.reservedSects = reserve;
        } else {
            HpfsStats.freeSects = 0;
            HpfsStats.reservedSects = free;
        }
    }
    if (r == KX_OK && Moving()) r = GetLargestExtents(h, nullptr);
    if (r == KX_OK) {
        r = HpfsDirblkCacheInit(h, 1);
        if (r == KX_OK) r = HpfsCheckDirs(h, options, progress);
        // Runs after a failed start or walk as well, so the cache is shut down on these paths too.
        HpfsDirblkCacheInit(h, 0);
    }
    if (r == KX_OK && !Moving()) {
        const HPFS_STATS& s = HpfsStats;
        // Summed wide: a band slot marked used that no directory reached
        // makes the first difference negative.
        const s64 identified = s64{s.dirblkSects} - s.dirBandUsed + s.dirs + s.systemSects + s.reservedSects +
                               s.eaSects + s.eaAlsecSects + s.aclSects + s.aclAlsecSects + s.dataSects + s.files +
                               s.fileAlsecSects + s.badSects + s.freeSects;
        // The stored figure cannot be negative, but the comparisons below use the signed sum, so a
        // negative total is still reported as HPFS_ERR_UNACCOUNTED.
        HpfsStats.identifiedSects = identified < 0 ? 0 : static_cast<u32>(identified);
        dprintf("ulTotalSects: %lu, ulIdentifiedSects: %lu\n", static_cast<unsigned long>(s.totalSects),
                static_cast<unsigned long>(s.identifiedSects));
        if (identified < s.totalSects) r = HPFS_ERR_UNACCOUNTED;
        else if (identified > s.totalSects) r = HPFS_ERR_OVERCOUNTED;
        if (r == KX_OK) r = CheckClaims();
    }
    return r;
}

}  // namespace

bool Moving() { return MovingNow & MOVING_ON; }

// The text goes in front of the paths of later checks: "C:" makes the walk start at "C:\". Null
// clears it, and text beyond 15 characters is cut to keep the terminator.
void HpfsSetDrivePrefix(const char* text) {
    std::memset(gDrive, 0, sizeof gDrive);
    if (text) std::strncpy(gDrive, text, sizeof gDrive - 1);
}

// Without a claim map this succeeds for any input. On a double claim, the sectors of the range
// before the clash stay claimed.
KXRESULT Claim(u32 sector, u32 count, const char* what) {
    if (!gWalk.claims) return KX_OK;
    if (count == 0) return HPFS_ERR_ZERO_COUNT;
    // The wide sum keeps a large count from wrapping, and the bound keeps the loop inside the map.
    if (u64{sector} + count > gWalk.n) return HPFS_ERR_NOT_ALLOCATED;
    for (u32 s = sector; s < sector + count; ++s) {
        if (Claimed(s)) {
            dprintf("Sector %lu is claimed twice (%s)\n", static_cast<unsigned long>(s), what);
            return HPFS_ERR_OVERCOUNTED;
        }
        gWalk.claims[s >> 3] |= static_cast<u8>(1u << (s & 7));
    }
    return KX_OK;
}

KXRESULT ClaimDirblk(u32 sector) {
    if (!InDirBand(sector)) return Claim(sector, DIRBLK_SECTORS, "directory block");
    if (Moving()) return KX_OK;
    // Blocks in the band are tracked by slot, not by sector. The division drops the remainder, so
    // with a band starting at 1000, sectors 1000 to 1003 are all slot 0.
    const u32 slot = (sector - DirBandFirst()) / DIRBLK_SECTORS;
    const u8 bit = static_cast<u8>(1u << (slot & 7));
    if (gWalk.slotClaims[slot >> 3] & bit) {
        dprintf("Directory block at %lu is used twice\n", static_cast<unsigned long>(sector));
        return HPFS_ERR_OVERCOUNTED;
    }
    gWalk.slotClaims[slot >> 3] |= bit;
    return KX_OK;
}

KXRESULT CheckClaims() {
    if (!gWalk.claims) return KX_OK;
    for (u32 s = 0; s < gWalk.n; ++s) {
        if ((s & 7) == 0 && s + 8 <= gWalk.n && gWalk.claims[s >> 3] == 0xFF) {
            // Together with the loop's own increment this moves on by eight, past a byte whose
            // sectors are all claimed. A partial last byte is tested bit by bit.
            s += 7;
            continue;
        }
        if (!Claimed(s) && !SectorIsFree(s)) {
            dprintf("Sector %lu is in use but belongs to nothing\n", static_cast<unsigned long>(s));
            return HPFS_ERR_UNACCOUNTED;
        }
    }
    return KX_OK;
}

KXRESULT HpfsCheckDisk(partition_info_tag* pi, u32 options) {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    KXRESULT r;
    std::memset(&HpfsStats, 0, sizeof HpfsStats);
    check_progress_info_tag progress{0, 0, pi->fileEstimate};
    {
        PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
        scope.SetText(TEXT_CHECKING);
        gWalk = CHECK_WALK{};
        gWalk.options = options;
        gWalk.progress = &progress;
        gWalk.scope = &scope;
        std::snprintf(gWalk.path, sizeof gWalk.path, "%s\\", gDrive[0] ? gDrive : "");
        gWalk.pathLen = static_cast<u32>(std::strlen(gWalk.path));
        r = Run(pi, options, scope, &progress);
        if (r == KX_OK) scope.Done();
    }
    // Reached after success, error and cancel alike, so the handle and the claim map are released
    // once, here.
    if (gWalk.h) kxLogClose(gWalk.h);
    if (gWalk.claims) kxFreeMemory(&gWalk.claims);
    // The PROGRESS object ended with the block above, so its pointer must not be kept.
    gWalk.scope = nullptr;
    gWalk.h = 0;
    // Success clears PI_UNREADABLE and an error sets it; a cancelled check proves nothing either
    // way and leaves the flag alone.
    if (!Moving()) {
        if (r == KX_OK) {
            pi->flags &= ~PI_UNREADABLE;
            if (progress.dirsSeen + progress.filesSeen) pi->fileEstimate = progress.dirsSeen + progress.filesSeen;
        } else if (r != KX_ERR_CANCELLED) {
            pi->flags |= PI_UNREADABLE;
        }
    }
    return r;
}

KXRESULT kxHpfsCheckDisk(partition_info_tag* pi, hpfs_chkdsk_tag* out) {
    dprintf("\nkxHpfsCheckDisk ...");
    KXRESULT r = HpfsCheckDisk(pi, HCD_DEFAULT);
    // Filled after a failed check too, in which case the figures hold what was counted up to the
    // error.
    if (out) {
        const HPFS_STATS& s = HpfsStats;
        // Directory band sectors in use are taken out here because `used` adds them again through
        // dirblkSects.
        const u32 system = s.systemSects + s.fileAlsecSects + s.eaSects + s.aclSects + s.aclAlsecSects + s.eaAlsecSects +
                           s.reservedSects - s.dirBandUsed;
        const u32 used = s.dataSects + s.dirblkSects + s.files + s.dirs + system;
        // 8388608 sectors of 512 bytes are 4 GiB. On larger volumes the fields filled through b()
        // are 0, and the sector counts have to be used instead.
        const bool bytes = s.totalSects <= BYTES_LIMIT;
        auto b = [bytes](u32 sectors) { return bytes ? u64{sectors} * SECTOR_SIZE : 0; };
        *out = {};
        out->fileBytes = s.fileBytes;
        // Ten data sectors holding 5000 bytes leave 5120 - 5000 = 120. The min() gives 0 instead
        // of an unsigned wrap when the files' sizes exceed their sectors.
        out->slackBytes = u64{s.dataSects} * SECTOR_SIZE - std::min(s.fileBytes, u64{s.dataSects} * SECTOR_SIZE);
        out->dirblkBytes = b(s.dirblkSects);
        out->fnodeBytes = b(s.files + s.dirs);
        out->systemBytes = b(system);
        out->usedBytes = b(used);
        out->freeBytes = b(s.freeSects);
        out->badBytes = b(s.badSects);
        out->totalBytes = b(s.totalSects);
        out->dataSects = s.dataSects;
        out->dirblkSects = s.dirblkSects;
        out->fnodes = s.files + s.dirs;
        out->systemSects = system;
        out->usedSects = used;
        out->freeSects = s.freeSects;
        out->badSects = s.badSects;
        out->totalSects = s.totalSects;
        out->files = s.files;
        out->dirs = s.dirs;
        out->eaBytes = s.eaSects * SECTOR_SIZE;
        out->fnodes2 = s.files + s.dirs;
        out->eaSects = s.eaSects;
    }
    dprintf("\nkxHpfsCheckDisk complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}

// Must follow the last change to either block, since a later change makes the stored sums wrong.
// If the superblock write fails, the spare block is not written.
KXRESULT HpfsUpdateChksums(u32 h) {
    u32 superSum = 0, spareSum = 0;
    HpfsChecksums(&superSum, &spareSum);
    SparePut(SP_SUPER_CHKSUM, superSum);
    SparePut(SP_SPARE_CHKSUM, spareSum);
    if (KXRESULT r = kxLogWrite(h, HPFS_SUPER_SECTOR, HpfsVars.super, 1)) return r;
    return kxLogWrite(h, HPFS_SPARE_SECTOR, HpfsVars.spare, 1);
}

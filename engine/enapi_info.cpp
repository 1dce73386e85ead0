// The information dialog's figures: where the partition lies and what its
// file system says about itself.
#include <cstring>
#include <ctime>

#include "core/chs.h"
#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "enapi_ops.h"
#include "engine/enapi.h"
#include "engine/fsengines.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "hpfs/hpfs_vars.h"

// Answers a request for a partition's figures with one filled fs_info_tag. Control enters at
// enInfo, which clears the structure, picks a reader by file-system kind and falls back to the
// head alone when no reader applies. GetFatInfo reads from a volume object of its own, while
// GetHpfsInfo works through the shared HpfsVars, which has to be loaded first and is released
// before the return. HPFS time stamps pass through UnixTimeToDateTime, which gives UTC with a
// zero-based month: 0 seconds becomes year 0, month 0, day 1.
void UnixTimeToDateTime(info_time_tag* out, u32 seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    out->yearsSince1970 = static_cast<u8>(tm.tm_year - 70);
    out->month = static_cast<u8>(tm.tm_mon);
    out->day = static_cast<u8>(tm.tm_mday);
    out->hour = static_cast<u8>(tm.tm_hour);
    out->minute = static_cast<u8>(tm.tm_min);
    out->second = static_cast<u8>(tm.tm_sec);
    out->zero = 0;
}

KXRESULT GetFatInfo(partition_info_tag* pi, fat_info_tag* out) {
    if (!pi || !pi->disk || !out) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nGetFatInfo (%c:) ...", pi->driveLetter);
    FAT_VOLUME vol(pi);
    // vars is read only after Init has succeeded; on failure the figures stay as the caller left
    // them and the code is returned.
    KXRESULT r = static_cast<KXRESULT>(vol.Init());
    if (r == KX_OK) r = kxFillInfoHead(pi, &out->head);
    if (r == KX_OK) {
        FAT_VARS* v = vol.vars;
        const u32 spc = v->sectsPerClust;
        out->typeByte = pi->type;
        // The volume counts in clusters, the dialog in sectors: 100 free clusters of 4 sectors are
        // reported as 400.
        out->freeSectors = v->CountFreeClusts() * spc;
        out->badSectors = v->CountBadClusts() * spc;
        out->totalSectors = v->totalSects;
        // Used is the remainder, so the FATs and the root directory count as used: 1000 sectors
        // with 400 free and 8 bad give 592.
        out->usedSectors = out->totalSectors - out->freeSectors - out->badSectors;
        out->bytesPerSector = v->bytesPerSect;
        out->sectorsPerCluster = static_cast<u8>(spc);
        out->numberOfFats = static_cast<u8>(v->numFats);
        out->sectorsPerFat = static_cast<u16>(v->sectsPerFat);
        out->rootEntries = v->rootEntries;
        // Entries take 32 bytes each, and a partly filled last sector counts whole: 100 entries
        // are 3200 bytes, and (3200 + 511) / 512 gives 7. Zero entries, as on FAT32, give 0.
        out->rootDirSectors =
            static_cast<u16>((u32{v->rootEntries} * 32 + v->bytesPerSect - 1) / v->bytesPerSect);
        out->reservedSectors = static_cast<u16>(v->reservedSects);
        out->firstRootSector = v->FirstRootSect();
        out->firstDataSector = v->FirstDataSect();
    }
    enops::TraceExit("GetFatInfo", r);
    return r;
}

KXRESULT GetHpfsInfo(partition_info_tag* pi, hpfs_info_tag* out) {
    if (!pi || !pi->disk || !out) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nGetHpfsInfo (%c:) ...", pi->driveLetter);
    KXRESULT r = kxInitHpfsParms(pi);
    if (r == KX_OK) r = kxFillInfoHead(pi, &out->head);
    if (r == KX_OK) {
        const u8 flags = HpfsVars.spare[SP_FLAGS];
        out->functionalVersion = HpfsVars.super[SB_FUNC_VERSION];
        out->badSectors = SuperGet(SB_BAD_COUNT);
        out->totalSectors = HpfsSectsOnVol();
        out->freeSectors = pi->freeSectors;
        // Summed in 64 bits so that it cannot wrap. Bad and free come from different sources and
        // may exceed the total: 10 bad and 995 free of 1000 give 0 used, not a huge unsigned
        // number.
        const u64 taken = u64{out->badSectors} + out->freeSectors;
        out->usedSectors = taken < out->totalSectors ? static_cast<u32>(out->totalSectors - taken) : 0;
        // Either dirty or clean is set, never both; the other two bits are added independently.
        out->stateFlags = ((flags & SPF_DIRTY) ? HPFS_INFO_DIRTY : HPFS_INFO_CLEAN) |
                          ((flags & SPF_HOTFIXES) ? HPFS_INFO_HOTFIXES : 0) |
                          ((flags & SPF_CORRUPT) ? HPFS_INFO_BAD_SECTORS : 0);
        // A zero stamp is skipped, so the field keeps the zeros enInfo put there instead of
        // showing the epoch.
        if (u32 t = SuperGet(SB_LAST_CHECK)) UnixTimeToDateTime(&out->lastCheck, t);
        if (u32 t = SuperGet(SB_LAST_OPTIMIZE)) UnixTimeToDateTime(&out->lastOptimisation, t);
        out->dirBandStart = DirBandFirst();
        out->dirBandEnd = DirBandLast();
        out->dirBlocks = SuperGet(SB_DIRBAND_SECTS) / DIRBLK_SECTORS;
        // A set bit stands for a free directory block, so counting ones over the band's slots
        // gives the free blocks.
        out->freeDirBlocks = CountSetBits(HpfsVars.dirBitmap, 0, DirBandSlots());
        out->spareDirBlocks = SpareGet(SP_SPARE_COUNT);
        out->spareDirBlocksInUse = out->spareDirBlocks - SpareGet(SP_SPARE_FREE);
        out->hotfixesInUse = SpareGet(SP_HOTFIX_USED);
        out->hotfixesAvailable = SpareGet(SP_HOTFIX_COUNT);
    }
    // Runs after a failed load too, and only once everything needed from HpfsVars has been copied
    // out.
    kxFreeHpfsParms();
    enops::TraceExit("GetHpfsInfo", r);
    return r;
}

KXRESULT enInfo(partition_info_tag* pi, fs_info_tag* info) {
    if (!pi || !pi->disk || !info) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nenInfo (%c:) ...", pi->driveLetter);
    std::memset(info, 0, sizeof *info);
    info->kind = INFO_NONE;
    // Stays 1 when a reader fails, so the returned code has to be checked before the figures are
    // used.
    info->valid = 1;
    KXRESULT r = KX_OK;
    bool filled = true;
    // The end is exclusive: start 63 with 100 sectors ends at 163, which still passes when
    // knownEnd is 163. A partition reaching further is not read at all.
    if (kxPiEnd(pi) <= pi->disk->knownEnd) {
        switch (pi->fsKind) {
        case FS_FAT:
        case FS_FAT32:
            info->kind = INFO_FAT;
            r = GetFatInfo(pi, &info->fat);
            break;
        case FS_HPFS:
            info->kind = INFO_HPFS;
            r = GetHpfsInfo(pi, &info->hpfs);
            break;
        case FS_NTFS:
            info->kind = INFO_NTFS;
            r = GetNtfsInfo(pi, info);
            break;
        case FS_EXT2:
            info->kind = INFO_EXT2;
            r = GetExt2Info(pi, &info->ext2);
            break;
        case FS_LINUX_SWAP:
            info->kind = INFO_LINUX_SWAP;
            r = GetLswapInfo(pi, &info->lswap);
            break;
        default: filled = false; break;
        }
    } else {
        filled = false;
    }
    // An unhandled file system or an end past knownEnd is no error in itself: the head is still
    // filled, and valid 0 says that nothing follows it.
    if (!filled) {
        info->valid = 0;
        r = kxFillInfoHead(pi, &info->head);
    }
    enops::TraceExit("enInfo", r);
    return r;
}

// The conversion. Until the switch (step 12) the volume is a whole FAT
// volume: only free FAT space is written, and packing moves go through the
// FAT engine. The switch is recorded in the KX sector, the partition's last
// sector, and the partition carries the recoverable type while it runs.
#include "hpfs/hpfs_convert.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/progress.h"
#include "core/uibridge.h"
#include "engine/ntlayer.h"
#include "hpfs/hpfs_assign.h"
#include "hpfs/hpfs_check.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_mover.h"
#include "hpfs/hpfs_resize.h"
#include "hpfs/hpfs_smallcache.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_build.h"
#include "hpfs_convert_internal.h"
#include "hpfs_dirtree.h"
#include "hpfs_journal.h"

// Turns a FAT volume into an HPFS one in place. kxConvertFatToHpfs checks the arguments and owns
// the FAT variables, ConvertFatToHpfs sets up and tears down the shared state, and Convert does
// the work: check, pack, lay out, build the directories, write the bitmaps, switch, check again.
// The steps share gConv and HpfsVars, so their order matters and only one conversion can run at a
// time. Convert returns early on failure and leaves the cleanup to its caller.
CONVERT_STATE gConv;

namespace {

constexpr u32 TEXT_NOT_ENOUGH_MEMORY = 882;
constexpr u32 TEXT_NO_MEMORY_FOR_CHECK = 846;
constexpr u32 SMALL_CACHE_BUFFERS = 50;
constexpr char kCompressedVolumeFile[] = "STACVOL.DSK";

// The FAT allocator the attribute writer takes its sectors from.
KXRESULT AssignForEas(u32* first, u32 count, u32 flags) { return HpfsAssignSect(first, count, flags); }

// Fills the KX sector in memory only; WriteFlex puts it on disk. It keeps the old partition type
// and bytes 11 to 61 of the FAT boot sector. Switch changes the words at 8 and 10 as it moves on.
void FillFlex(sFATVARS* v, u8 oldType) {
    u8* k = gConv.flex;
    std::memset(k, 0, SECTOR_SIZE);
    Put32(k, 0, KX_SECTOR_MAGIC);
    Put32(k, 4, 1);
    Put16(k, 8, 1);
    Put16(k, 10, 2);
    Put32(k, 16, Get16(v->boot, 14));
    Put32(k, 20, v->firstDataSect);
    k[32] = oldType;
    std::memcpy(k + 33, v->boot + 11, 51);
    k[510] = 'K';
    k[511] = 'X';
}

KXRESULT WriteFlex() { return kxLogWrite(gConv.h, gConv.lsnFlex, gConv.flex, 1); }

// Whether the root holds a compressed-volume file: its clusters cannot
// become extents of an HPFS file and keep their meaning.
bool HoldsCompressedVolume(const std::vector<u8>& root) {
    // The bound admits whole entries only, and the scan stops at the end mark. Deleted entries and
    // long-name slots are skipped because their bytes are not a live short name.
    for (std::size_t at = 0; at + FAT_DIRENTRY_SIZE <= root.size(); at += FAT_DIRENTRY_SIZE) {
        const FAT_DIRENTRY* e = reinterpret_cast<const FAT_DIRENTRY*>(root.data() + at);
        if (e->IsEnd()) break;
        if (!e->InUse() || e->IsLfn()) continue;
        // Names on disk are 11 bytes without a dot, the base padded to 8 with blanks, hence the
        // one blank after STACVOL.
        if (std::memcmp(e->name, "STACVOL DSK", FAT_NAME_LEN) == 0) return true;
    }
    return false;
}

KXRESULT ReadRoot(u32 h, const sFATVARS* v, std::vector<u8>* root) {
    // The root lies directly in front of the data area, so the two start sectors give its length.
    const u32 sectors = v->firstDataSect - v->firstRootSect;
    root->resize(u64{sectors} * SECTOR_SIZE);
    return kxLogRead(h, v->firstRootSect, root->data(), sectors);
}

// The sectors of the FAT volume no file or folder holds, by its FAT.
std::vector<bool> FatFreeSectors(const sFATVARS* v, u32 sectors) {
    // Starts with nothing free. Boot sector, FATs, root and clusters with a nonzero FAT entry, bad
    // ones included, stay that way.
    std::vector<bool> free(sectors, false);
    for (u32 c = 2; c <= v->lastClust; ++c) {
        if (v->fat16[c] != 0) continue;
        const u32 first = ClusterFirstSector(v, c);
        for (u32 k = 0; k < (1u << v->clustShift) && u64{first} + k < sectors; ++k) free[first + k] = true;
    }
    // The sectors past the last cluster belong to nothing.
    for (u32 s = ClusterFirstSector(v, v->lastClust + 1u); s < sectors; ++s) free[s] = true;
    return free;
}

// FAT becomes HPFS: each write leaves a volume one of the two systems can read.
KXRESULT Switch(partition_info_tag* pi, u8 oldType) {
    // Under a journal the type changes at its commit.
    const bool journal = HpfsJournal() != nullptr;
    // The KX sector goes out before the type changes, so a partition with the recoverable type
    // already has its record.
    if (KXRESULT r = WriteFlex()) return r;
    if (!journal)
        if (KXRESULT r = kxChangePartType(pi, HPFS_TYPE_RECOVERABLE, HPFS_KIND_RECOVERABLE)) return r;
    Put16(gConv.flex, 8, 0);
    if (KXRESULT r = WriteFlex()) return r;
    u8 zero[10 * SECTOR_SIZE] = {};
    // The two writes clear sectors 1 to 10 and 11 to 19, so the buffer of 10 sectors is enough for
    // both.
    if (KXRESULT r = kxLogWrite(gConv.h, 1, zero, 10)) return r;
    if (KXRESULT r = kxLogWrite(gConv.h, 11, zero, 9)) return r;
    if (KXRESULT r = CreateHpfsBoot(pi, gConv.h, pi->label[0] ? pi->label : nullptr)) return r;
    if (KXRESULT r = HpfsUpdateChksums(gConv.h)) return r;
    Put16(gConv.flex, 10, 1);
    if (KXRESULT r = WriteFlex()) return r;
    if (!journal)
        if (KXRESULT r = kxChangePartType(pi, ApplyHidden(0x07, IsPartKnownHidden(oldType)), FS_HPFS)) return r;
    u8 blank[SECTOR_SIZE] = {};
    // The record is blanked only after the steps it describes are done. Under a journal the commit
    // still follows, as the last act of the switch.
    if (KXRESULT r = kxLogWrite(gConv.h, gConv.lsnFlex, blank, 1)) return r;
    if (HPFS_JOURNAL* j = HpfsJournal())
        if (KXRESULT r = j->Commit(pi->sectorCount, ApplyHidden(0x07, IsPartKnownHidden(oldType)), FS_HPFS)) return r;
    u32 quarantine = 0;
    NotifyPartitionSize(pi, HpfsVars.boot, &quarantine, 0);
    return KX_OK;
}

KXRESULT Convert(partition_info_tag* pi, sFATVARS* v, u32* needed, u32 options, PROGRESS& scope, bool* changed) {
    FAT_STATS stats{};
    gConv.v = v;
    scope.SetRange(0, 20);
    // The FAT stays in memory after this pass, because the free-sector map and the later steps
    // read it from `v`.
    if (int r = FatCheckDisk(pi, v, &stats, options | FCD_KEEP_FAT, nullptr)) {
        FatShowStats(r, &stats);
        return static_cast<KXRESULT>(r);
    }
    scope.SetRange(20, 30);
    if (KXRESULT r = kxLogOpen(pi, &gConv.h)) return r;
    if (KXRESULT r = kxLogLock(gConv.h)) return r;
    osNotifyDismount(pi);
    {
        std::vector<u8> root;
        // The root is searched before anything is written, so a refused volume is left as it was.
        if (KXRESULT r = ReadRoot(gConv.h, v, &root)) return r;
        if (HoldsCompressedVolume(root)) {
            dprintf("%s found in the root\n", kCompressedVolumeFile);
            return HPFS_ERR_COMPRESSED;
        }
    }
    // Kept now, because Switch changes the type and still needs the old one for the hidden state.
    const u8 oldType = pi->type;
    // Nothing of the FAT volume is overwritten before the whole HPFS volume
    // is known; its free clusters take what is new at once.
    HPFS_JOURNAL journal;
    journal.Begin(pi, FatFreeSectors(v, pi->sectorCount));
    kxFreeHpfsParms();
    std::memcpy(HpfsVars.boot, v->boot, SECTOR_SIZE);
    gConv.lsnFlex = pi->sectorCount - 1;
    // The size is rounded down to a multiple of 4, which keeps the KX sector outside the HPFS
    // volume. For 20483 sectors the KX sector is 20482 and n is 20480.
    const u32 n = gConv.lsnFlex & ~3u;
    // Volumes that are too large get the same code as those that are too small.
    if (n < 400 || n >= HPFS_MAX_SECTORS) return HPFS_ERR_TOO_SMALL;
    SuperPut(SB_SECTS, n);
    gConv.sectsPerClust = 1u << v->clustShift;
    FillFlex(v, oldType);
    if (KXRESULT r = HpfsAllocVarsBuffers(HpfsBands(n))) return r;
    if (KXRESULT r = SmallCacheInit(gConv.h, SMALL_CACHE_BUFFERS)) return r;
    MoverTableReset();
    ConvertFatToHpfsInit(v);
    u32 available = 0;
    if (KXRESULT r = GuesstimateMinSpaceNeeded(v, stats, needed, &available)) return r;
    if (KXRESULT r = PackFatDisk(pi, gConv.h, v, *needed)) return r;
    // Runs a second time because packing may have moved clusters, and what was derived from the
    // FAT before it no longer holds.
    ConvertFatToHpfsInit(v);
    if (int r = gConv.feConverter->Init(pi)) return static_cast<KXRESULT>(r);
    FatEaSetHpfsAllocator(AssignForEas);
    if (KXRESULT r = LayoutSystemStructures(Estimates(stats))) return r;

    scope.SetRange(30, 70);
    gConv.dirs.clear();
    HpfsChDirFnode(0);
    // Walks the FAT tree again, this time with a callback that makes an HPFS directory entry from
    // what it is given. The system structures must have their places by now.
    if (int r = FatCheckDisk(pi, v, &stats, HPFS_CONVERT_WALK, HpfsCreateDirentryFromFat)) return static_cast<KXRESULT>(r);

    scope.SetRange(70, 80);
    if (KXRESULT r = EliminateFatFromBitmaps(v)) return r;
    if (KXRESULT r = ConvertHotFixes(gConv.h)) return r;
    FreeBits(gConv.superCopy, 1);
    FreeBits(gConv.spareCopy, 1);
    // Marks all bands and the whole directory band as changed, so that UpdateBitmaps writes them
    // in full.
    std::memset(HpfsVars.bandDirty, 1, HpfsVars.bands);
    std::memset(HpfsVars.dirDirty, 1, sizeof HpfsVars.dirDirty);
    if (KXRESULT r = SmallCacheKill()) return r;
    if (KXRESULT r = UpdateBitmaps(gConv.h)) return r;
    *changed = true;
    // `changed` is set before the switch starts, so a failure halfway through still makes the
    // caller unlock with UNLOCK_QUARANTINE.
    if (KXRESULT r = Switch(pi, oldType)) return r;

    scope.SetRange(80, 100);
    KXRESULT r = kxHpfsCheckDisk(pi, nullptr);
    // The conversion is complete at this point, so a lack of memory for the final check is shown
    // to the user but does not count as a failure.
    if (r == KX_ERR_NO_MEMORY) {
        dprintf("Ran out of memory after conversion -- cannot check drive!\n");
        if (ui) ui->MessageBox(TEXT_NOT_ENOUGH_MEMORY, TEXT_NO_MEMORY_FOR_CHECK, 0);
        r = KX_OK;
    }
    if (r == KX_OK) UpdatePiVolume(pi, HpfsVars.boot);
    return r;
}

}  // namespace

KXRESULT ConvertFatToHpfs(partition_info_tag* pi, sFATVARS* v, u32* needed, convert_info_tag* info, u32 options) {
    gConv = CONVERT_STATE{};
    gConv.pi = pi;
    // KX_MAX_HANDLES means that no handle is open; the cleanup tests for it, since Convert can
    // fail before it opens the volume.
    gConv.h = KX_MAX_HANDLES;
    gConv.lfnFlag = info ? info->options : 0;
    FAT_EA converter;
    gConv.feConverter = &converter;
    bool changed = false;
    KXRESULT r;
    {
        PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
        r = Convert(pi, v, needed, options, scope, &changed);
        if (r == KX_OK) scope.Done();
    }
    // The cleanup runs on success and failure alike. The allocator is withdrawn and the pointer to
    // the local converter cleared before this function returns.
    FatEaSetHpfsAllocator(nullptr);
    converter.UnInit();
    gConv.feConverter = nullptr;
    SmallCacheDrop();
    kxFreeHpfsParms();
    HpfsChDirFnode(0);
    if (gConv.h != KX_MAX_HANDLES) {
        kxLogUnlock(gConv.h, changed ? UNLOCK_QUARANTINE : 0);
        // The drive letter is given up whenever the volume was opened, even if the conversion
        // failed.
        pi->driveLetter = '*';
        kxLogClose(gConv.h);
    }
    gConv.dirs.clear();
    return r;
}

KXRESULT kxConvertFatToHpfs(partition_info_tag* pi, u32* needed, convert_info_tag* info) {
    if (!pi || !info) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nkxConvertFatToHpfs ...");
    if (info->targetKind != FS_HPFS) return HPFS_ERR_FS_NOT_SUPPORTED;
    char drive[16];
    if (pi->driveLetter != '*')
        std::snprintf(drive, sizeof drive, "%c:", pi->driveLetter);
    else
        std::snprintf(drive, sizeof drive, "(no drive:)");
    HpfsSetDrivePrefix(drive);
    sFATVARS* v = nullptr;
    if (kxGetMemory(sizeof(sFATVARS), &v) != KX_OK) return KX_ERR_NO_MEMORY;
    // Zeroed so that the release below does not meet stray pointers when the conversion fails
    // before the fields are filled.
    std::memset(v, 0, sizeof *v);
    u32 ignored = 0;
    // Callers may pass no `needed`, but Convert writes and reads through it, so a local takes its
    // place.
    KXRESULT r = ConvertFatToHpfs(pi, v, needed ? needed : &ignored, info, HPFS_CONVERT_OPTIONS);
    kxReleaseFatVars(v);
    kxFreeMemory(&v);
    HpfsSetDrivePrefix(nullptr);
    dprintf("\nkxConvertFatToHpfs complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}

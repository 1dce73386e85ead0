// FormatHpfsPartition: an empty HPFS volume in a locked partition. The
// structures are placed through the sector assignment and written through
// the small cache; the superblock and spare block come last, so the volume
// is an HPFS volume only once everything else is on the disk.
#include "hpfs/hpfs_format.h"

#include <cstring>

#include "core/badsect.h"
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/progress.h"
#include "engine/ntlayer.h"
#include "hpfs/hpfs_assign.h"
#include "hpfs/hpfs_check.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_smallcache.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_build.h"

namespace {

// Builds the volume's bitmaps and header blocks in the shared HPFS variables, while structures
// with sectors of their own go out through the small cache. FormatHpfsPartition checks the lock
// and owns the cleanup; Format sets up the free-space bits and calls PlaceSystem, which picks each
// address and records it with SuperPut or SparePut. The order matters: bad and system sectors must
// be taken in the bitmap before GetBestRun hands out any, and the bitmaps are written once
// PlaceSystem is through.
constexpr u32 MIN_SECTORS = 400;
constexpr u32 SMALL_LAYOUT = 32767;

// State of one run. `h` starts as KX_MAX_HANDLES, which tells the exit path that there is no
// handle to close; `n` is the volume size after rounding, and `bad` stays empty without a surface
// test.
struct FORMAT {
    partition_info_tag* pi;
    const char* label;
    int test;
    u32 h;
    u32 n;
    PROGRESS* scope;
    BAD_SECT_LIST bad;
};

KXRESULT PlaceSystem(FORMAT& f) {
    const u32 n = f.n;
    u32 at = 0;
    const u32 listSects = HpfsListSectors(n);
    if (KXRESULT r = GetBestRun(20, &at, listSects, HA_UP_HINTED)) return r;
    SuperPut(SB_BITMAP_LIST, at);
    // The list's own sectors are taken before the bands are laid out and filled in after it. With
    // the list at 20 the first band's bitmap lands at 24, which is why the bad block is sought
    // from 28.
    if (KXRESULT r = LayoutDataBands()) return r;
    {
        u8* list = nullptr;
        if (kxGetMemory(listSects * SECTOR_SIZE, &list) != KX_OK) return KX_ERR_NO_MEMORY;
        FillBitmapList(list, listSects);
        KXRESULT r = SmallCacheWrite(at, list, listSects);
        kxFreeMemory(&list);
        if (r) return r;
    }
    u32 badBlock = 0;
    if (KXRESULT r = GetBestRun(28, &badBlock, HPFS_BAD_BLOCK_SECTORS, HA_UP_HINTED)) return r;
    SuperPut(SB_BAD_LIST, badBlock);
    SuperPut(SB_BAD_COUNT, 0);
    u8 zero[8 * SECTOR_SIZE] = {};
    if (KXRESULT r = SmallCacheWrite(badBlock, zero, HPFS_BAD_BLOCK_SECTORS)) return r;
    f.scope->Update(75, 0);
    u32 map = 0;
    if (KXRESULT r = GetBestRun(badBlock, &map, HPFS_HOTFIX_MAP_SECTORS, HA_UP_HINTED)) return r;
    SparePut(SP_HOTFIX_MAP, map);
    if (KXRESULT r = ConvertHotFixes(f.h)) return r;
    HpfsAssignSuggest(map, HA_HINT_BOTTOM);
    if (KXRESULT r = ConvertCodePage(HA_HINT_BOTTOM)) return r;
    HpfsAssignReset(n);
    f.scope->Update(80, 0);

    const u32 bandSects = HpfsDirBandSize(n);
    u32 band = 0;
    // The hint is the start of the band that holds the volume's middle: 131072 sectors give 65536,
    // and fewer than 32768 give 0.
    if (KXRESULT r = GetBestRun((n / 2) & ~(HPFS_BAND_SECTORS - 1), &band, bandSects, HA_UP_HINTED)) return r;
    SuperPut(SB_DIRBAND_FIRST, band);
    SuperPut(SB_DIRBAND_LAST, band + bandSects - 1);
    SuperPut(SB_DIRBAND_SECTS, bandSects);
    for (u32 i = 0; i < HPFS_SPARE_DIRBLKS; ++i) {
        u32 spare = 0;
        if (KXRESULT r = GetBestRun(band + bandSects - 1, &spare, DIRBLK_SECTORS, HA_UP_HINTED)) return r;
        SparePut(SP_SPARE_DIRBLKS + i * 4, spare);
        if (KXRESULT r = SmallCacheWrite(spare, zero, DIRBLK_SECTORS)) return r;
    }
    f.scope->Update(85, 0);
    const bool large = n > SMALL_LAYOUT;
    u32 dirMap = 0;
    // A large volume seeks the directory bitmap and the root FNODE just in front of the directory
    // band; a small one starts from its middle, sector 198 of 400.
    if (KXRESULT r = GetBestRun(large ? band - 12 : (n - 4) / 2, &dirMap, 4, HA_UP_HINTED)) return r;
    SuperPut(SB_DIRBAND_BITMAP, dirMap);
    std::memset(HpfsVars.dirBitmap, 0, HPFS_BAND_BITMAP_BYTES);
    // A set bit is a free DIRBLK slot. A band of 200 sectors has 50: bytes 0 to 5 become 0xFF,
    // byte 6 becomes 0x03, and the bits past the band stay 0.
    for (u32 s = 0; s < bandSects / DIRBLK_SECTORS; ++s) HpfsVars.dirBitmap[s >> 3] |= static_cast<u8>(1u << (s & 7));
    std::memset(HpfsVars.dirDirty, 1, sizeof HpfsVars.dirDirty);
    if (KXRESULT r = ConvertUserID(large ? n / 2 - 6 : dirMap, HA_UP_HINTED)) return r;
    HpfsAssignReset(n);
    f.scope->Update(86, 0);
    u32 root = 0, rootDirblk = 0;
    if (KXRESULT r = GetBestRun(large ? band - 4 : SuperGet(SB_USERID), &root, 1, large ? HA_DOWN_ALIGNED : HA_UP_HINTED))
        return r;
    SuperPut(SB_ROOT_FNODE, root);
    if (KXRESULT r = GetBestRun(dirMap, &rootDirblk, DIRBLK_SECTORS, large ? HA_UP_HINTED : HA_DOWN_ALIGNED)) return r;
    return CreateRootFnodeDirblk(rootDirblk);
}

KXRESULT Format(FORMAT& f) {
    partition_info_tag* pi = f.pi;
    f.scope->Update(1, 0);
    if (KXRESULT r = kxLogOpen(pi, &f.h)) return r;
    kxFreeHpfsParms();
    // The volume is a multiple of four sectors: 1003 become 1000, and 399 become 396, below the
    // minimum.
    f.n = pi->sectorCount & ~3u;
    if (f.n < MIN_SECTORS) return HPFS_ERR_TOO_SMALL;
    if (f.n >= HPFS_MAX_SECTORS) return HPFS_ERR_RANGE;
    SuperPut(SB_SECTS, f.n);
    if (KXRESULT r = HpfsAllocVarsBuffers(HpfsBands(f.n))) return r;
    // Every sector of the volume free, the rest of the last band in use.
    FreeBits(0, f.n);
    HpfsAssignInit(f.n);
    f.scope->Update(10, 0);
    if (f.test) {
        PROGRESS test(PROGRESS_CANCEL_ALLOWED);
        test.SetRange(10, 70);
        if (int r = f.bad.TestSects(f.h, 0, pi->sectorCount, TEXT_CHECKING_BAD_SECTORS, 0xFFFFFFFFu))
            return static_cast<KXRESULT>(r);
        // Taking the bad sectors now keeps the structures off them. One inside the system area
        // ends the format, as that area has a fixed place.
        for (u32 i = 0; i < f.bad.GetCount(); ++i) {
            if (f.bad[i] < HPFS_SYSTEM_SECTORS) return HPFS_ERR_BAD_SYSTEM_AREA;
            AllocBits(f.bad[i], 1);
        }
    }
    AllocBits(0, HPFS_SYSTEM_SECTORS);
    if (KXRESULT r = globalSmallCacheInit(f.h)) return r;
    if (KXRESULT r = PlaceSystem(f)) return r;
    CreateSuperSpare(f.n, 0);
    HpfsVars.spare[SP_FLAGS] = f.test ? 0 : SPF_FAST_FORMAT;
    if (KXRESULT r = CreateHpfsBoot(pi, f.h, f.label ? f.label : "")) return r;
    if (KXRESULT r = SmallCacheKill()) return r;
    f.scope->Update(90, 0);
    // The bitmaps are new as a whole, so each band counts as changed, whatever the allocations
    // touched.
    std::memset(HpfsVars.bandDirty, 1, HpfsVars.bands);
    if (KXRESULT r = UpdateBitmaps(f.h)) return r;
    if (KXRESULT r = ReserveUpdateBadSectors(f.h, &f.bad)) return r;
    if (KXRESULT r = HpfsUpdateChksums(f.h)) return r;
    f.scope->Update(97, 0);
    u32 quarantine = 0;
    NotifyPartitionSize(pi, HpfsVars.boot, &quarantine, 0);
    UpdatePiVolume(pi, HpfsVars.boot);
    return KX_OK;
}

}  // namespace

KXRESULT FormatHpfsPartition(partition_info_tag* pi, const char* label, int testSurface) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nFormatHpfsPartition ...");
    if (!(pi->flags & PI_LOCKED)) return HPFS_ERR_LOCK;
    FORMAT f{pi, label, testSurface, KX_MAX_HANDLES, 0, nullptr, {}};
    KXRESULT r;
    {
        PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
        f.scope = &scope;
        r = Format(f);
        if (r == KX_OK) scope.Done();
    }
    SmallCacheDrop();
    kxFreeHpfsParms();
    if (f.h != KX_MAX_HANDLES) kxLogClose(f.h);
    // Running out of room while placing structures means the same to the caller as failing the
    // minimum size.
    if (r == HPFS_ERR_NO_SECTOR) r = HPFS_ERR_TOO_SMALL;
    dprintf("\nFormatHpfsPartition complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}

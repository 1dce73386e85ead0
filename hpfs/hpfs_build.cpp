// The structure builders of a new volume: band bitmaps, hot fixes, code
// pages, user-ID table, root directory, superblock and spare block, boot
// block, and the bad-sector list.
#include "hpfs_build.h"

#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "fat/fat_boot.h"
#include "fat/fat_bootcode.h"
#include "fat/fat_serial.h"
#include "fat/fat_types.h"
#include "hpfs/hpfs_assign.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_smallcache.h"
#include "hpfs/hpfs_time.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_hotfix.h"

namespace {

// Builds the structures of a volume from the state in HpfsVars. Positions come from the sector
// assignment or from superblock and spare block fields that the caller has already set, such as
// SB_ROOT_FNODE and SP_HOTFIX_MAP. Images are put together in local buffers and then written.
// Fields stored with SuperPut and SparePut change memory alone, so the caller must write those two
// blocks afterwards. LayoutDataBands has to fill the band table before FillBitmapList copies it.
constexpr u32 SPECIAL_LEN = 36;
constexpr u32 ROOT_SPECIAL_SIZE = 5;
// A short jump counts from the byte after its two bytes: 2 + 0x4D = 0x4F.
constexpr u32 HPFS_JUMP_TARGET = 0x4F;  // EB 4D lands here
constexpr u32 BOOT_LOAD = 0x7C00;
constexpr u32 PROGRAM_BYTES = 38;       // our boot program before its text

void PutEntryTimes(u8* e, u32 time) {
    Put32(e, DE_MTIME, time);
    Put32(e, DE_ATIME, time);
    Put32(e, DE_CTIME, time);
}

// Our boot program (it says the volume holds no system) moved behind the
// HPFS jump target, its text address moved with it.
void BootProgram(u8* sector) {
    u8 fat[SECTOR_SIZE] = {};
    FatWriteBootCode(fat, FAT_TYPE_16);
    const u32 bytes = PROGRAM_BYTES + static_cast<u32>(std::strlen(FAT_NOT_BOOTABLE_TEXT)) + 1;
    std::memset(sector + HB_CODE, 0, BS_SIGNATURE - HB_CODE);
    std::memcpy(sector + HPFS_JUMP_TARGET, fat + BS_CODE, bytes);
    // The program holds the absolute address of its text as a 16-bit value at offset 13, which
    // must follow the move: 0x7C00 + 0x4F + 38 = 0x7C75.
    Put16(sector, HPFS_JUMP_TARGET + 13, static_cast<u16>(BOOT_LOAD + HPFS_JUMP_TARGET + PROGRAM_BYTES));
}

}  // namespace

KXRESULT LayoutDataBands() {
    const u32 n = HpfsSectsOnVol();
    for (u32 k = 0; k < HpfsVars.bands; ++k) {
        const bool odd = k & 1;
        // Even bands ask for their bitmap at the start and odd bands at the end, so neighbours
        // meet and leave longer data runs between them: band 1 hints at 32764, band 2 at 32768.
        u64 hint = u64{k} * HPFS_BAND_SECTORS + (odd ? HPFS_BAND_SECTORS - 4 : 0);
        // A short last band can put the hint past the volume. With 20000 sectors, band 1 would ask
        // for 32764 and gets 19999 instead, from where the search goes down.
        if (hint >= n) hint = n - 1;
        if (KXRESULT r = GetBestRun(static_cast<u32>(hint), &HpfsVars.bandTable[k], 4, odd ? HA_DOWN_ALIGNED : HA_UP_HINTED))
            return r;
    }
    // The zero ends the table, which therefore needs room for one entry more than there are bands.
    HpfsVars.bandTable[HpfsVars.bands] = 0;
    return KX_OK;
}

void FillBitmapList(u8* list, u32 sectors) {
    std::memset(list, 0, u64{sectors} * SECTOR_SIZE);
    const u32 entries = sectors * (SECTOR_SIZE / 4);
    for (u32 k = 0; k < HpfsVars.bands && k < entries; ++k) Put32(list, k * 4, HpfsVars.bandTable[k]);
}

// Takes at most one spare sector from each bitmap byte, which spreads them out, and starts at
// sector 24. If the volume runs out first, the result is HPFS_ERR_NO_ROOM, with the sectors found
// so far already marked used and the map unwritten.
KXRESULT ConvertHotFixes(u32 h) {
    const u32 n = HpfsSectsOnVol();
    const u32 count = HpfsHotfixCount(n);
    SparePut(SP_HOTFIX_COUNT, count);
    SparePut(SP_HOTFIX_USED, 0);
    u8 map[HPFS_HOTFIX_MAP_SECTORS * SECTOR_SIZE] = {};
    u32 taken = 0;
    for (u32 byte = 24 / 8; taken < count && byte * 8 < n; ++byte) {
        const u8 bits = HpfsVars.bitmap[byte];
        if (!bits) continue;
        // The lowest free bit wins: 0xF0 in byte 5 gives 40 + 4 = 44. The zero test above is
        // required, as __builtin_ctz is undefined for 0.
        const u32 s = byte * 8 + static_cast<u32>(__builtin_ctz(bits));
        if (s >= n) break;
        AllocBits(s, 1);
        // The first `count` entries stay zero and the replacement sectors follow them; with a
        // count of 100 the first one goes to byte offset 400.
        Put32(map, (count + taken) * 4, s);
        ++taken;
    }
    if (taken < count) return HPFS_ERR_NO_ROOM;
    return SmallCacheWrite(SpareGet(SP_HOTFIX_MAP), map, HPFS_HOTFIX_MAP_SECTORS);
}

KXRESULT ConvertCodePage(u32 flags) {
    u32 a = 0, b = 0;
    // HA_MARK takes the first sector out of the bitmap, so the second call cannot return it again.
    // Both numbers are needed before the images are built, because HpfsCreateCP is given the data
    // sector's number.
    if (KXRESULT r = HpfsAssignSect(&a, 1, flags | HA_MARK)) return r;
    if (KXRESULT r = HpfsAssignSect(&b, 1, flags | HA_MARK)) return r;
    const u32 dir = flags == 1 ? a : b;
    const u32 data = flags == 1 ? b : a;
    u8 dirImage[SECTOR_SIZE], dataImage[SECTOR_SIZE];
    HpfsCreateCP(dirImage, dataImage, data);
    SparePut(SP_CODEPAGE_DIR, dir);
    SparePut(SP_CODEPAGE_COUNT, 2);
    if (KXRESULT r = SmallCacheWrite(dir, dirImage, 1)) return r;
    return SmallCacheWrite(data, dataImage, 1);
}

// A hint of HPFS_NONE leaves the assignment cursors where they are. Unlike ConvertCodePage, this
// adds no HA_MARK, so the caller's flags decide whether the sectors are marked.
KXRESULT ConvertUserID(u32 hint, u32 flags) {
    if (hint != HPFS_NONE) HpfsAssignSuggest(hint, flags & 3);
    u32 first = 0;
    if (KXRESULT r = HpfsAssignSect(&first, HPFS_USERID_SECTORS, flags)) return r;
    SuperPut(SB_USERID, first);
    u8 zero[HPFS_USERID_SECTORS * SECTOR_SIZE] = {};
    return SmallCacheWrite(first, zero, HPFS_USERID_SECTORS);
}

void HpfsBuildDirblk(u32 fnodeSector, DIRBLK* d, u32 dirblkSector, u32 time, bool root) {
    if (time < HPFS_TIME_1980) time = HPFS_TIME_1980;
    std::memset(d->b, 0, DIRBLK_BYTES);
    Put32(d->b, DB_SIG, DIRBLK_SIGNATURE);
    // The free space starts right after the two entries built below, so this sum must change
    // together with their lengths.
    Put32(d->b, DB_FIRST_FREE, DB_ENTRIES + SPECIAL_LEN + DE_END_LEN);
    Put32(d->b, DB_CHANGE, DBC_TOP);
    // With DBC_TOP set, the parent field names the directory's FNODE and not another DIRBLK.
    Put32(d->b, DB_PARENT, fnodeSector);
    Put32(d->b, DB_SELF, dirblkSector);
    u8* e = d->b + DB_ENTRIES;
    Put16(e, DE_LEN, SPECIAL_LEN);
    e[DE_FLAGS] = DEF_SPECIAL;
    e[DE_ATTR] = DEA_DIRECTORY;
    Put32(e, DE_FNODE, fnodeSector);
    PutEntryTimes(e, time);
    Put32(e, DE_SIZE, root ? ROOT_SPECIAL_SIZE : 0);
    e[DE_NAME_LEN] = 2;
    e[DE_NAME] = 0x01;
    e[DE_NAME + 1] = 0x01;
    u8* end = e + SPECIAL_LEN;
    Put16(end, DE_LEN, DE_END_LEN);
    end[DE_FLAGS] = DEF_END;
    end[DE_NAME_LEN] = 1;
    end[DE_NAME] = 0xFF;
}

void HpfsBuildDirFnode(FNODE* f, u32 parent, u32 dirblkSector) {
    std::memset(f->b, 0, SECTOR_SIZE);
    Put32(f->b, FN_SIG, FNODE_SIGNATURE);
    Put32(f->b, FN_PARENT, parent);
    f->b[FN_DIR_FLAG] = 1;
    Put16(f->b, FN_INSIDE_OFFSET, FN_INSIDE);
    ALBLK_VIEW hdr = FnodeAlblk(f);
    // One leaf is used and the rest are free; the two counts must add up to FNODE_LEAVES.
    hdr.Set(0, FNODE_LEAVES - 1, 1);
    SetLeaf(hdr.Entry(0), 0, 0, dirblkSector);
    // HPFS_NONE in the entry after the leaf marks the end of the used entries.
    Put32(hdr.Entry(1), 0, HPFS_NONE);
}

KXRESULT CreateRootFnodeDirblk(u32 dirblkSector) {
    const u32 root = SuperGet(SB_ROOT_FNODE);
    FNODE f;
    // The root directory has no directory above it, so its FNODE is its own parent.
    HpfsBuildDirFnode(&f, root, dirblkSector);
    DIRBLK d;
    HpfsBuildDirblk(root, &d, dirblkSector, kxGetCurrentTime(), true);
    if (KXRESULT r = SmallCacheWrite(root, f.b, 1)) return r;
    return SmallCacheWrite(dirblkSector, d.b, DIRBLK_SECTORS);
}

// Sets the listed fields without clearing either block, so addresses stored there earlier survive
// and the checksums are not brought up to date.
void CreateSuperSpare(u32 n, u8 oldFuncVersion) {
    SuperPut(SB_SIG1, SB_SIGNATURE1);
    SuperPut(SB_SIG2, SB_SIGNATURE2);
    HpfsVars.super[SB_VERSION] = 2;
    HpfsVars.super[SB_FUNC_VERSION] = HpfsFuncVersion(n, oldFuncVersion);
    SuperPut(SB_SECTS, n);
    SparePut(SP_SIG1, SP_SIGNATURE1);
    SparePut(SP_SIG2, SP_SIGNATURE2);
    HpfsVars.spare[SP_FLAGS] = SPF_FAST_FORMAT;
    SparePut(SP_SPARE_COUNT, HPFS_SPARE_DIRBLKS);
    SparePut(SP_SPARE_FREE, HPFS_SPARE_DIRBLKS);
    SparePut(SP_HOTFIX_COUNT, HpfsHotfixCount(n));
    SparePut(SP_HOTFIX_USED, 0);
}

KXRESULT CreateHpfsBoot(partition_info_tag* pi, u32 h, const char* label) {
    u8 image[HPFS_BOOT_SECTORS * SECTOR_SIZE] = {};
    u8* b = image;
    b[0] = 0xEB, b[1] = 0x4D, b[2] = 0x90;
    std::memcpy(b + BS_OEM_NAME, "OS2 20.0", 8);
    Put16(b, BS_BYTES_PER_SECT, SECTOR_SIZE);
    b[BS_SECTS_PER_CLUST] = 8;
    Put16(b, BS_RESERVED_SECTS, 1);
    b[BS_NUM_FATS] = 0;
    Put16(b, BS_ROOT_ENTRIES, 512);
    Put16(b, BS_TOTAL_SECTS16, 0);
    b[BS_MEDIA] = BOOT_MEDIA_FIXED;
    Put16(b, BS_SECTS_PER_FAT16, 0);
    Put16(b, BS_SECTS_PER_TRACK, pi->disk->sectorsPerTrack);
    Put16(b, BS_HEADS, pi->disk->heads);
    // A logical partition records one track, the customary gap after its extended partition table,
    // and not its distance from the start of the disk.
    Put32(b, BS_HIDDEN_SECTS, kxIsLogical(pi) ? pi->disk->sectorsPerTrack : pi->startSector);
    Put32(b, HB_HUGE_SECTS, pi->sectorCount);
    b[BS_DRIVE_NUMBER] = 0x80;
    b[37] = 0;
    b[HB_EXT_SIGNATURE] = 0x28;
    // The serial, and without a new label the old label too, come from the boot sector in memory,
    // so HpfsVars.boot must not be replaced before both are read.
    u32 serial = Get32(HpfsVars.boot, HB_SERIAL);
    if (serial == 0) serial = GimmeUniqueID();
    Put32(b, HB_SERIAL, serial);
    if (label) {
        kxStoreOemLabel(b + HB_LABEL, HB_LABEL_LEN, label);
    } else {
        std::memcpy(b + HB_LABEL, HpfsVars.boot + HB_LABEL, HB_LABEL_LEN);
        for (u32 i = 0; i < HB_LABEL_LEN; ++i)
            if (b[HB_LABEL + i] == 0) b[HB_LABEL + i] = ' ';
    }
    std::memcpy(b + HB_FS_NAME, "HPFS    ", 8);
    BootProgram(b);
    Put16(b, BS_SIGNATURE, BOOT_SIGNATURE);
    std::memcpy(HpfsVars.boot, b, SECTOR_SIZE);
    return kxLogWrite(h, 0, image, HPFS_BOOT_SECTORS);
}

void UpdatePiVolume(partition_info_tag* pi, const u8* boot) {
    pi->serialNumber = Get32(boot, HB_SERIAL);
    kxSetRecordLabelFromOem(pi, boot + HB_LABEL, HB_LABEL_LEN);
}

KXRESULT ReserveUpdateBadSectors(u32 h, BAD_SECT_LIST* list) {
    const u32 n = HpfsSectsOnVol();
    u8 block[HPFS_BAD_BLOCK_SECTORS * SECTOR_SIZE];
    u32 at = SuperGet(SB_BAD_LIST);
    u32 count = SuperGet(SB_BAD_COUNT);
    if (count > n) return HPFS_ERR_BAD_LIST;
    if (KXRESULT r = HotFixedRead(h, at, block, 4)) return r;
    // The last block of the chain and its first empty slot.
    u32 inLast = count;
    // The comparison is strict, so a last block that is exactly full stays current and the append
    // below starts a new one. A count of twice HPFS_BAD_PER_BLOCK follows one link. A zero link
    // while entries remain means the count and the chain disagree.
    for (u32 steps = 0; inLast > HPFS_BAD_PER_BLOCK; ++steps) {
        const u32 next = Get32(block, 0);
        if (next == 0 || steps > count / HPFS_BAD_PER_BLOCK) return HPFS_ERR_BAD_LIST;
        at = next;
        if (KXRESULT r = HotFixedRead(h, at, block, 4)) return r;
        inLast -= HPFS_BAD_PER_BLOCK;
    }
    for (u32 i = 0; list && i < list->GetCount(); ++i) {
        const u32 bad = (*list)[i];
        if (bad >= n) continue;
        if (inLast == HPFS_BAD_PER_BLOCK) {
            u32 next = 0;
            if (KXRESULT r = HpfsAssignSect(&next, HPFS_BAD_BLOCK_SECTORS, HA_UP_HINTED)) return r;
            Put32(block, 0, next);
            u8 zero[HPFS_BAD_BLOCK_SECTORS * SECTOR_SIZE] = {};
            // The new block is zeroed on the volume before the old block, which now links to it,
            // is written, so the link does not lead to stale data.
            if (KXRESULT r = kxLogWrite(h, next, zero, 4)) return r;
            if (KXRESULT r = HotFixedWrite(h, at, block, 4)) return r;
            std::memcpy(block, zero, sizeof block);
            at = next;
            inLast = 0;
        }
        Put32(block, 4 + inLast * 4, bad);
        ++inLast;
        SuperPut(SB_BAD_COUNT, ++count);
        AllocBits(bad, 1);
    }
    // The last block is still only in the buffer here. With a null list the unchanged block is
    // written back and flagged bitmaps are still flushed.
    if (KXRESULT r = HotFixedWrite(h, at, block, 4)) return r;
    return UpdateBitmaps(h);
}

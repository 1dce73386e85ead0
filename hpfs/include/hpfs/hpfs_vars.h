// HpfsVars: the one working copy of an HPFS volume's system structures
// (superblock, spare block, boot sector, the whole free-space bitmap and the
// directory band bitmap) that check, format, resize and conversion share.
// One volume is worked on at a time.
#pragma once

#include "core/kxpart.h"
#include "core/kxtypes.h"
#include "hpfs/hpfs_disk.h"

struct HPFSVARS {
    u8 super[SECTOR_SIZE];
    u8 spare[SECTOR_SIZE];
    u8 boot[SECTOR_SIZE];
    u32 bands;
    u32 scratch;
    u32* bandTable;  // bands + 1 sector numbers, ending with 0
    u8* bitmap;      // bands * 2048 bytes; bit set = sector free
    u8* dirBitmap;   // 2048 bytes; bit set = slot free
    u8* bandDirty;   // one flag per band
    u8 dirDirty[4];  // per sector of the directory band bitmap
};

extern HPFSVARS HpfsVars;

// Field access of the loaded copy.
inline u32 SuperGet(u32 off) { return Get32(HpfsVars.super, off); }
inline void SuperPut(u32 off, u32 v) { Put32(HpfsVars.super, off, v); }
inline u32 SpareGet(u32 off) { return Get32(HpfsVars.spare, off); }
inline void SparePut(u32 off, u32 v) { Put32(HpfsVars.spare, off, v); }
inline u32 HpfsSectsOnVol() { return SuperGet(SB_SECTS); }
inline u32 DirBandFirst() { return SuperGet(SB_DIRBAND_FIRST); }
inline u32 DirBandLast() { return SuperGet(SB_DIRBAND_LAST); }
// Slots of the directory band the 2048-byte bitmap can hold.
u32 DirBandSlots();
bool InDirBand(u32 sector);

// Loads HpfsVars for the partition (1003, 1041, 102 or a read result);
// kxFreeHpfsParms releases its buffers and clears it.
KXRESULT kxInitHpfsParms(partition_info_tag* pi);
void kxFreeHpfsParms();
// The buffers of a volume of HpfsVars.bands bands (the format and the
// conversion build their own copy); the old ones are freed first.
KXRESULT HpfsAllocVarsBuffers(u32 bands);

// Bit ranges of the volume bitmap.
KXRESULT CheckAlloc(u32 sector, u32 count);
u32 CountSetBits(const u8* bitmap, u32 firstBit, u32 count);
u32 CountAvailable(u32 first, u32 count);
bool SectorIsFree(u32 sector);
void AllocBits(u32 sector, u32 count);
// Marks free (and the bands dirty) without the mover's bookkeeping.
void FreeBits(u32 sector, u32 count);
KXRESULT UnallocBits(u32 handle, u32 sector, u32 count);
KXRESULT UnallocDirblk(u32 handle, u32 sector, u32 count);
void MarkBandsDirty(u32 sector, u32 count);
KXRESULT UpdateBitmaps(u32 handle);

KXRESULT HpfsComputeChksum(u32* out, const u8* data, u32 length);
// The two checksums as HpfsUpdateChksums stores them.
void HpfsChecksums(u32* superSum, u32* spareSum);

// Whether the mover is marking its zones (no dirty flags then); set by the
// mover, read by AllocBits.
extern u8 MovingNow;
inline constexpr u8 MOVING_ON = 0x01;
inline constexpr u8 MOVING_MARKING = 0x80;

// The boot-time NTFS formatter: a new NTFS 1.2 volume laid out on a partition.
#pragma once

#include <functional>

#include "core/badsect.h"
#include "core/kxpart.h"

class NTFS_VOLUME;
class NTFS_FRS;

// What a caller that builds a volume around data already on the partition
// places itself; each hook may be empty.
struct NTFS_BUILD_HOOKS {
    u32 mftBitmapLcn = 0;
    // Right after the empty volume is set up: clusters no system file may take.
    std::function<void(NTFS_VOLUME*)> reserve;
    // In place of the root index of the system files alone.
    std::function<int(NTFS_FRS* root)> rootIndex;
    // Before the bitmaps are written: reserved clusters that stay free.
    std::function<void(NTFS_VOLUME*)> release;
};

// spc 0 takes the default cluster size of the partition's size.
int ntfsFormat(partition_info_tag* pi, const char16_t* label, int fullTest, u32 spc = 0);
int WriteNTFSBootSectors(partition_info_tag* pi, u32 handle, u64 mftStart, u64 mirrorStart, u8 spc);
// The boot sector of those values into s (512 bytes), with a new serial number.
void BuildNTFSBootSector(partition_info_tag* pi, u64 mftStart, u64 mirrorStart, u8 spc, u8* s);
int CreateMFT(partition_info_tag* pi, u32 spc, const char16_t* label, BAD_SECT_LIST* bad, u64 mirrorStart,
              const NTFS_BUILD_HOOKS* hooks = nullptr);

// Fixed data of the format: 428 bytes of boot code (ending in the boot
// signature) and the 2240-byte attribute definition table.
const u8* NTFSBootCode();
const u8* NtfsAttributeDefinitions();

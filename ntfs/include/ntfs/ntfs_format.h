// The boot-time NTFS formatter: a new NTFS 1.2 volume laid out on a partition.
#pragma once

#include "core/badsect.h"
#include "core/kxpart.h"

// spc 0 takes the default cluster size of the partition's size.
int ntfsFormat(partition_info_tag* pi, const char16_t* label, int fullTest, u32 spc = 0);
int WriteNTFSBootSectors(partition_info_tag* pi, u32 handle, u64 mftStart, u64 mirrorStart, u8 spc);
int CreateMFT(partition_info_tag* pi, u32 spc, const char16_t* label, BAD_SECT_LIST* bad, u64 mirrorStart);

// Fixed data of the format: 428 bytes of boot code (ending in the boot
// signature) and the 2240-byte attribute definition table.
const u8* NTFSBootCode();
const u8* NtfsAttributeDefinitions();

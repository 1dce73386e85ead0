// A FAT12, FAT16 or FAT32 volume turned into NTFS 1.2 in place. File data stays in its
// sectors (the NTFS cluster is one sector, so every FAT cluster lies on the
// grid); the NTFS structures go into free FAT space; sector 0 is written
// last, so until then the FAT volume is whole.
#pragma once

#include <string>

#include "core/kxpart.h"
#include "core/kxtypes.h"

inline constexpr int CONVERT_NOT_FAT = 3101;       // not a FAT12, FAT16 or FAT32 volume
inline constexpr int CONVERT_NO_ROOM = 3102;       // too little free space for the NTFS structures
inline constexpr int CONVERT_DAMAGED = 3103;       // the FAT volume has errors a check must mend first
inline constexpr int CONVERT_LAST_SECTOR = 3104;   // the backup boot sector's place holds file data
inline constexpr int CONVERT_INTERNAL = 3105;      // a write would have reached the FAT volume's own sectors

struct NTFS_CONVERT_REPORT {
    u32 files = 0, directories = 0;
    u32 neededSectors = 0, freeSectors = 0;
    std::string why;  // the refusal in words
};

// The volume must not be in use (the caller holds its lock).
int ntfsConvertFat(partition_info_tag* pi, NTFS_CONVERT_REPORT* report);

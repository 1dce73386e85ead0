// FAT12/16 to HPFS in place: every file keeps its clusters, which become the
// extents of its FNODE; directories, FNODEs, DIRBLKs and the HPFS system
// structures are built in the FAT volume's free space; the FAT system area
// and directories are given back afterwards.
#pragma once

#include "core/kxpart.h"
#include "core/kxtypes.h"
#include "engine/enapi.h"
#include "fat/fat_checkdisk.h"
#include "fat/fat_ea.h"
#include "fat/fat_flat.h"

inline constexpr u32 HPFS_CONVERT_OPTIONS = 16402;
inline constexpr u32 HPFS_CONVERT_WALK = 3607;
inline constexpr u32 KX_SECTOR_MAGIC = 0x2A201A4C;

// 507 when the target is not HPFS.
KXRESULT kxConvertFatToHpfs(partition_info_tag* pi, u32* needed, convert_info_tag* info);
KXRESULT ConvertFatToHpfs(partition_info_tag* pi, sFATVARS* v, u32* needed, convert_info_tag* info, u32 options);
// The FAT walk's callback: one HPFS entry (and FNODE, and DIRBLK for a
// directory) for the FAT entry at `path`.
int HpfsCreateDirentryFromFat(u32 handle, sFATVARS* v, char* path, FAT_DIRENTRY* entry, u32* changed);
void GetfeConverterAndFlags(FAT_EA** converter, u32* flags);
// 0 for a valid 8.3 name, else 0x40.
u8 CheckNewname(const char* name);

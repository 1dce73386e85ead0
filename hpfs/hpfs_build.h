// Builders of new HPFS structures, shared by the format, the conversion and
// the resize. They lay out through the sector assignment and write through
// the small cache unless said otherwise.
#pragma once

#include "core/badsect.h"
#include "core/kxpart.h"
#include "core/kxtypes.h"
#include "hpfs/hpfs_disk.h"

// Code-page directory and data sector images.
void HpfsCreateCP(u8* dir, u8* data, u32 dataSector);
const u8* HpfsUpperTable850();

KXRESULT LayoutDataBands();
KXRESULT ConvertHotFixes(u32 handle);
// flags 1: the first sector assigned is the directory; else the second.
KXRESULT ConvertCodePage(u32 flags);
KXRESULT ConvertUserID(u32 hint, u32 flags);
void HpfsBuildDirblk(u32 fnodeSector, DIRBLK* d, u32 dirblkSector, u32 time, bool root);
KXRESULT CreateRootFnodeDirblk(u32 dirblkSector);
// A directory FNODE whose only leaf is its top DIRBLK.
void HpfsBuildDirFnode(FNODE* f, u32 parent, u32 dirblkSector);
void CreateSuperSpare(u32 n, u8 oldFuncVersion);
// Writes sectors 0-7 directly: boot sector fields over our boot image.
KXRESULT CreateHpfsBoot(partition_info_tag* pi, u32 handle, const char* label);
void UpdatePiVolume(partition_info_tag* pi, const u8* boot);
KXRESULT ReserveUpdateBadSectors(u32 handle, BAD_SECT_LIST* list);
// The bitmap list entries from the band table into `list` (L sectors).
void FillBitmapList(u8* list, u32 sectors);

// The state of one conversion and the steps its files share.
#pragma once

#include <map>
#include <string>

#include "core/kxpart.h"
#include "core/kxtypes.h"
#include "fat/fat_checkdisk.h"
#include "fat/fat_ea.h"
#include "fat/fat_flat.h"

struct CONVERT_STATE {
    partition_info_tag* pi = nullptr;
    u32 h = 0;
    sFATVARS* v = nullptr;
    FAT_EA* feConverter = nullptr;
    u32 lfnFlag = 0;
    u32 lsnFlex = 0;  // the KX sector
    u8 flex[SECTOR_SIZE] = {};
    u32 sectsPerClust = 0;
    u32 rootFnode = 0;
    u32 superCopy = 0, spareCopy = 0;
    // The HPFS FNODE of each FAT directory by its FAT path (upper case): a
    // directory renamed on the HPFS side is still found by its FAT name.
    std::map<std::string, u32> dirs;
    u32 walked = 0;
};
extern CONVERT_STATE gConv;

// The conversion's estimates from the FAT check (DIRBLKs, FNODEs, ALSECs).
struct CONVERT_ESTIMATES {
    u32 a = 0, b = 0, c = 0;
};
CONVERT_ESTIMATES Estimates(const FAT_STATS& s);

u32 ClusterFirstSector(const sFATVARS* v, u32 cluster);
// The bitmap image as the FAT's usage (step 7).
void ConvertFatToHpfsInit(sFATVARS* v);
KXRESULT GuesstimateMinSpaceNeeded(sFATVARS* v, const FAT_STATS& s, u32* needed, u32* available);
KXRESULT PackFatDisk(partition_info_tag* pi, u32 h, sFATVARS* v, u32 needed);
u32 LargestFatContigSects(const sFATVARS* v);
// The HPFS system structures in the FAT volume's free space.
KXRESULT LayoutSystemStructures(const CONVERT_ESTIMATES& e);
KXRESULT EliminateFatFromBitmaps(sFATVARS* v);
KXRESULT ConvertBadBlks(sFATVARS* v);

// sFATVARS: the flat FAT12/FAT16 record of the FAT check disk and the FAT to
// HPFS converter: the boot sector, values derived from it, and the first FAT
// widened to 16-bit entries.
#pragma once

#include "core/kxpart.h"
#include "core/kxtypes.h"

struct sFATVARS {
    u8* clustMap;  // check disk's cluster bit map (its own)
    u8* eaMap;     // check disk's extended-attribute handle map (its own)
    u16* fat16;    // first FAT, one 16-bit entry per cluster number 0 .. lastClust; owned
    u8 boot[512];
    u8 clustMask;   // sectors per cluster - 1
    u8 clustShift;  // log2 of the sectors per cluster
    u8 fatBits;     // 12 or 16
    u8 checkFlag;
    u32 firstRootSect;
    u32 firstDataSect;
    u16 lastClust;  // clusters + 1
    u16 bytesPerClust;
};

// Reads sector 0 of the partition and derives the record's values. 2012 when
// the boot sector claims more sectors than the partition has, 2007 for
// clusters above 32 KB, 2013 for any other geometry the record cannot hold
// (sector size other than 512, cluster size, cluster count, FAT too small).
KXRESULT kxInitFatParms(partition_info_tag* pi, sFATVARS* v);
// kxInitFatParms, then the first FAT into fat16 (when still null).
KXRESULT InitFatVarsAndFat(partition_info_tag* pi, sFATVARS* v);
// Widens packed 12-bit entries 0 .. lastClust; bad and end marks keep their
// 16-bit meaning (0xFF7 becomes 0xFFF7). Reads lastClust * 3 / 2 + 2 bytes.
void kxConvert12to16Bit(u16* destination, const u8* source, int lastClust);

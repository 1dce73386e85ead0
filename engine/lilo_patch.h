// Moving LILO's addresses with a partition.
#pragma once

#include "engine/lilo.h"
#include "lilo_sectors.h"

// The moved partition: [low, high) of the disk whose BIOS drive (without
// 0x80) is `drive` went `delta` sectors. An address that would leave the
// reach of its form sets outOfReach and stays as it is.
struct LILO_MOVE {
    u32 drive;
    u32 heads;
    u32 sectorsPerTrack;
    u32 low;
    u32 high;
    disk_info_tag* disk;
    s64 delta;
    bool outOfReach;
};

// 1 when the address was changed.
int liloPatchSectReference(LILO_MOVE& m, SECTOR_ADDR* a);
// Up to count entries, to the first with count 0; non-zero when any changed.
int liloPatchSectList(LILO_MOVE& m, int count, SECTOR_ADDR* list);
// Every image of the descriptor area and the map sectors of its RAM disk
// and kernel; *changed tells whether a descriptor's own address changed.
KXRESULT liloPatchDescrList(LILO_MOVE& m, LILO_SECTORS& io, u8* descr, u8* map, int* changed);

inline SECTOR_ADDR* AddrAt(u8* base, u32 offset) { return reinterpret_cast<SECTOR_ADDR*>(base + offset); }

// FAT_VARS: the geometry of one FAT volume as the engine works with it,
// read from a boot sector or computed for a new layout, and owner of the
// volume's FAT in memory.
#pragma once

#include "core/kxobject.h"
#include "core/kxtypes.h"
#include "fat/fat_boot.h"
#include "fat/fat_types.h"

class FAT_BLOCKS;
class MOVE_MAP;

// What ClustToSect answers for a number that is no data cluster.
inline constexpr u32 FAT_NO_SECTOR = 0xFFFFFFFFu;

class FAT_VARS : public KXOBJECT {
public:
    FAT_VARS() = default;
    ~FAT_VARS();
    FAT_VARS(const FAT_VARS&) = delete;
    FAT_VARS& operator=(const FAT_VARS&) = delete;

    // Reads the geometry from a boot sector and makes an empty FAT of the
    // volume's size. 102 for a boot sector whose fields do not describe a
    // usable volume (signature, sector size other than 512, cluster size,
    // reserved sectors, FAT count and size, totals, active FAT, FAT32 root
    // cluster); 510 for a FAT32 version other than 0; 3 out of memory.
    // A total the FAT cannot describe is cut down to what it can; a total
    // still above maxSects (the partition's size) gives 113 before the FAT,
    // which the boot sector may size at a quarter billion entries, is made.
    KXRESULT Init(const BootSect_tag* boot, u64 maxSects = ~u64{0});

    // Lays out a new volume (root entries raised to at least 512) and fills
    // this record; the FAT is not touched. 4 for a sector size other than
    // 512, a cluster size that is no power of two up to 128 or no FAT;
    // 2006, 2025, 2026 when the layout is not possible.
    KXRESULT CalculateVars(u32 reservedSects, u32 bytesPerSect, u32 totalSects, u32 sectsPerClust,
                           u32 alignBase, u32 numFats, u32 rootEntries, int fat32);

    // Positions (sectors relative to the volume).
    u32 GetRootSects() const;
    u32 FirstDataSect() const;
    // FAT32: the first sector of cluster rootClust; else the fixed root.
    u32 FirstRootSect() const;
    // FAT_NO_SECTOR for a number outside 2 .. GetLastClust(): such a link is
    // a broken chain, never the root (ask FirstRootSect for the root).
    u32 ClustToSect(u32 cluster) const;
    // 0 for a sector before the data area.
    u32 SectToClust(u32 sector) const;
    u32 GetLastClust() const { return clusters + 1; }
    bool IsDataClust(u32 cluster) const { return cluster >= 2 && cluster <= GetLastClust(); }

    // FAT32: whether the information sector and the backup boot sector lie
    // where they can be written without hitting the boot sector, each other
    // or anything past the reserved area (0 and 0xFFFF mean there is none).
    bool FsInfoUsable() const;
    bool BackupBootUsable() const;

    // Cluster queries on the FAT in memory; harmless answers without one.
    u32 SelectFreeClust(u32 hint);  // 0 when the FAT has no free cluster
    u32 FirstFreeClust();           // 0xFFFFFFFF when none
    void ReserveClusts(u32 first, u32 last);
    void AllowClusts(u32 first, u32 last);
    u32 CountUsedClusts(u32 first, u32 last);
    u32 CountUsedClusts();
    u32 CountFreeClusts(u32 first, u32 last);
    u32 CountFreeClusts();
    u32 CountBadClusts(u32 first, u32 last);
    u32 CountBadClusts();
    u32 GetNextClust(u32 cluster);
    void SetNextClust(u32 cluster, u32 value);
    u32 GetPrevClust(u32 cluster);

    u16 bytesPerSect = 0;
    u16 sectsPerClust = 0;
    u8 fatType = FAT_TYPE_16;
    u16 numFats = 0;
    u16 rootEntries = 0;
    u32 reservedSects = 0;
    u32 rootClust = 0;
    u32 totalSects = 0;  // sectors of the file system (a layout may leave a tail of the partition unused)
    u32 clusters = 0;    // numbered 2 .. clusters + 1
    u32 sectsPerFat = 0;
    u32 hiddenSects = 0;
    u32 fatMirrored = 0;
    u16 activeFat = 0;
    u16 fsVersion = 0;
    u32 serialNumber = 0;
    u16 extFlags = 0;
    u16 fsInfoSect = 1;
    u16 backupBootSect = 6;
    FAT_BLOCKS* fat = nullptr;      // owned
    MOVE_MAP* moveMap = nullptr;  // belongs to the operation that made it
};

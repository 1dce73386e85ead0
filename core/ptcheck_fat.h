// What the table repairs need to know of a FAT volume: its layout from the
// boot sector, and single FAT entries read and written in place. Every field
// comes off the disk, so each is bounded before it is used.
#pragma once

#include "core/kxpart.h"

namespace ptcheck {

struct FatLayout {
    u32 bytesPerSector;
    u32 multiplier;  // 512-byte sectors per volume sector
    u32 sectorsPerCluster;
    u32 reserved;
    u32 fats;
    u32 rootEntries;
    u32 totalSectors;
    u32 fatSize;  // sectors of one FAT copy
    bool fat32Layout;  // the 16-bit FAT size is 0
    u32 rootSectors;
    u32 systemSectors;  // reserved, FATs and fixed root
    u32 clusterCount;
    u32 entryBits;  // 12, 16 or 32 as the FAT is laid out
};

// False when the sector cannot be the boot sector of a FAT volume.
bool ParseFatBootSector(const u8* bs, FatLayout* out);

// 12, 16 or 32: the FAT type a cluster count stands for.
u32 FatBitsForClusters(u32 clusters);

// The clusters a volume of `totalSectors` would have with this layout, or
// false when the system area does not fit.
bool ClustersForTotal(const FatLayout& f, u32 totalSectors, u32* clusters);

// Entries one FAT copy can hold.
u32 FatCapacity(const FatLayout& f);

// One FAT copy of a volume, read and written entry by entry through a
// one-sector cache (512-byte sectors, absolute on the disk).
class FatTable {
public:
    FatTable(disk_info_tag* di, u32 partitionStart, const FatLayout& f, u32 copy);
    ~FatTable();
    FatTable(const FatTable&) = delete;
    FatTable& operator=(const FatTable&) = delete;

    KXRESULT Get(u32 cluster, u32* value);
    KXRESULT Set(u32 cluster, u32 value);
    KXRESULT Flush();

private:
    KXRESULT Byte(u64 offset, u8** p);

    disk_info_tag* di_;
    u64 first_;   // first 512-byte sector of the copy
    u64 limit_;   // 512-byte sectors of the copy
    u32 bits_;
    u8* buf_;
    u64 cached_ = ~u64{0};
    bool dirty_ = false;
};

}  // namespace ptcheck

// Sector by sector through one directory: the fixed root over its sectors,
// a cluster directory along its chain, never more clusters than the volume
// has (a chain that loops ends with 2004).
#pragma once

#include "fat/fat_volume.h"

class FAT_DIR_CURSOR {
public:
    // dir: the directory's first cluster; 0 is the root on every FAT type.
    FAT_DIR_CURSOR(FAT_VOLUME* v, u32 dir);

    // Reads the first sector; 0, 504 for a place that is no directory, or
    // a read error.
    int First(u8* sector);
    // Reads the next sector: 0, FAT_DIR_CURSOR::END, 2004 or a read error.
    int Next(u8* sector);

    u32 Cluster() const { return clust_; }  // 0 for the fixed root
    u32 SectIdx() const { return sect_; }
    u32 Lba() const { return v_->DirSector(clust_, sect_); }
    u32 Start() const { return start_; }

    static constexpr int END = -1;

private:
    FAT_VOLUME* v_;
    u32 start_;
    u32 clust_;
    u32 sect_ = 0;
    u32 steps_ = 0;
};

// The checksum of a short name that its long-name entries carry.
u8 FatLfnChecksum(const u8* name11);

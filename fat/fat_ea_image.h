// The index of an EA file (header bases and handle table) held as 32-bit
// values while it is re-based, with the file's chain, and written back in
// place.
#pragma once

#include <vector>

#include "fat/fat_ea.h"
#include "fat/fat_volume.h"

struct EA_INDEX_IMAGE {
    explicit EA_INDEX_IMAGE(FAT_VOLUME* v) : vol(v) {}
    ~EA_INDEX_IMAGE() { delete file; }
    EA_INDEX_IMAGE(const EA_INDEX_IMAGE&) = delete;
    EA_INDEX_IMAGE& operator=(const EA_INDEX_IMAGE&) = delete;

    // Opens the file, follows its chain and reads header and table.
    int Load(const char* name);
    // The cluster index of a handle, or EA_NO_INDEX for a free handle.
    u32 Index(u32 h) const;
    // Clusters of handle h's set from its index to the next set or the end
    // marker (base 239); 2024 when the values run backwards.
    int Allocated(u32 h, u32* out) const;
    // Header and table back to the file's first sectors; 2006 when a value
    // no longer fits 16 bits.
    int Store();
    // The volume sector of sector k of the file, or 0 past the chain.
    u32 FileSector(u32 k) const;
    // Volume sector of the first sector of the cluster at chain position p.
    u32 ClustSector(u32 p) const;
    int UpdateSize(u32 clusters);

    static constexpr u32 EA_NO_INDEX = 0xFFFFFFFF;

    FAT_VOLUME* vol;
    FAT_FILE* file = nullptr;
    std::vector<u32> chain;
    u8 raw[EA_FILE_HEADER_BYTES] = {};
    u32 bases[EA_FILE_GROUPS] = {};
    std::vector<u32> table;
    u32 groups = 0;
};

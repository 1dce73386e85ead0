// Open files, directory walk levels and the table of every directory
// cluster of a FAT volume.
#pragma once

#include "core/kxobject.h"
#include "core/kxtypes.h"
#include "core/statemap.h"
#include "fat/fat_dirent.h"

class FAT_VOLUME;

// Result codes of the directory and file services.
inline constexpr KXRESULT FAT_ERR_NOT_A_FILE = 1;       // write or size change on a directory or label
inline constexpr KXRESULT FAT_ERR_SEEK = 46;            // "Seek error"
inline constexpr KXRESULT FAT_ERR_PAST_END = 56;        // read past the end, or on an end mark
inline constexpr KXRESULT FAT_ERR_EXISTS = 300;         // "A file with the specified name already exists"
inline constexpr KXRESULT FAT_ERR_NOT_FOUND = 504;      // "File not found"
inline constexpr KXRESULT FAT_ERR_CROSS_LINKED = 501;   // "Cross-linked files were found"
inline constexpr KXRESULT FAT_ERR_BAD_CLUSTER = 2004;   // invalid FAT entry or start cluster
inline constexpr KXRESULT FAT_ERR_NO_FREE_CLUSTER = 2008;
inline constexpr KXRESULT FAT_ERR_ROOT_FULL = 2009;
inline constexpr KXRESULT FAT_ERR_EA_TOO_LARGE = 2016;
inline constexpr KXRESULT FAT_ERR_EA_RANGE = 2017;
inline constexpr KXRESULT FAT_ERR_EA_DELETED = 2018;

// Position fields of a file after a failed seek.
inline constexpr u32 FAT_FILE_BAD_INDEX = 0xFFFF;
// curClust of a file positioned at its end on a cluster boundary.
inline constexpr u32 FAT_FILE_AT_END = 0xFFFFFFFF;

// An open file or directory. Made by FAT_VOLUME::OpenFile; the caller
// deletes it.
class FAT_FILE : public KXOBJECT {
public:
    explicit FAT_FILE(FAT_VOLUME* v);
    void Init(const FAT_DIRENTRY* e, u32 dir, u32 eClust, u32 eSect, u32 eIdx);

    bool IsPlainFile() const { return !(entry.attr & (FAT_ATTR_DIR | FAT_ATTR_LABEL)); }

    FAT_VOLUME* volume;
    FAT_DIRENTRY entry;
    u32 curClust = 0;
    u32 clustIdx = 0;
    u32 pos = 0;
    u32 dirClust = 0;    // first cluster of the holding directory; 0 = fixed root
    u32 entryClust = 0;  // cluster of the entry's sector; 0 = fixed root
    u32 entrySect = 0;   // sector within that cluster or the fixed root
    u32 entryIdx = 0;    // entry within that sector
};

// One level of a directory walk.
class FAT_DIR_MARKER : public KXOBJECT {
public:
    FAT_DIR_MARKER() = default;
    ~FAT_DIR_MARKER();
    FAT_DIR_MARKER(const FAT_DIR_MARKER&) = delete;
    FAT_DIR_MARKER& operator=(const FAT_DIR_MARKER&) = delete;

    // 0 or 3: allocates the sector buffer.
    int Init(u32 bytesPerSector);
    void Push(FAT_DIR_MARKER* below) { parent = below; }
    // The level below; this marker is deleted.
    FAT_DIR_MARKER* Pop();

    FAT_DIR_MARKER* parent = nullptr;
    u32 startClust = 0;
    u32 curClust = 0;
    u32 sectIdx = 0;
    u32 entryIdx = 0;
    u8* sector = nullptr;
    u32 steps = 0;  // clusters followed, against cycles
};

struct FAT_DIR_TABLE_ENTRY {
    u32 dirClust;  // 0 = the fixed root
    u32 count;
    u32 capacity;
    u32* startClusts;
    u32* sizes;
};

class FAT_DIR_TABLE : public KXOBJECT {
public:
    FAT_DIR_TABLE() = default;
    ~FAT_DIR_TABLE() { UnInit(); }
    FAT_DIR_TABLE(const FAT_DIR_TABLE&) = delete;
    FAT_DIR_TABLE& operator=(const FAT_DIR_TABLE&) = delete;

    int Init(FAT_VOLUME* v);
    void UnInit();
    int AddDirClust(u32 cluster);
    // Adds the cluster and the start clusters and sizes of the entries of
    // one directory sector.
    int AddDirContents(u32 cluster, const u8* sector, u32 bytes);
    const FAT_DIR_TABLE_ENTRY* Find(u32 cluster) const;
    // Entry i's directory cluster now lies elsewhere (a relocation moved it).
    void MoveEntry(u32 i, u32 cluster) {
        if (entries[i].dirClust != 0) present_.Clear(entries[i].dirClust);
        entries[i].dirClust = cluster;
        if (cluster != 0) present_.Set(cluster);
    }

    u32 capacity = 0;
    u32 count = 0;
    FAT_DIR_TABLE_ENTRY* entries = nullptr;
    FAT_VOLUME* volume = nullptr;

private:
    FAT_DIR_TABLE_ENTRY* FindMutable(u32 cluster);

    // Clusters held, so that a miss costs no search of the table.
    STATE_MAP present_;
};

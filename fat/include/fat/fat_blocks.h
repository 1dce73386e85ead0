// The FAT held in memory. Entries are grouped in blocks of 1024; a block is
// held not at all (every entry free), as a plain array, or, when memory is
// short, as a list of runs. Three bit maps over all cluster numbers answer
// the next used, free and chain-start questions and the counts.
#pragma once

#include <functional>

#include "core/kxobject.h"
#include "core/kxtypes.h"
#include "core/statemap.h"
#include "fat/fat_types.h"

// SYS_BLOCK_ENTRY flags.
inline constexpr u16 SBE_ALL_ZERO = 0x0001;  // no data: every entry is 0
inline constexpr u16 SBE_OWNED = 0x0002;     // data allocated apart, owned by the entry
inline constexpr u16 SBE_RUN_LIST = 0x0010;
inline constexpr u16 SBE_WHOLE = 0x0020;
inline constexpr u16 SBE_CHANGED = 0x1000;   // changed since the last partial FAT update

struct SYS_BLOCK_ENTRY {
    u32 blockNumber;  // first cluster / 1024
    void* data;       // in a data page or owned; null when all zero
    u16 flags;
    u16 blockType;  // FAT type the block was filled from
    u16 dataSize;   // bytes of data (run list: bytes allocated for it)
    u16 entries;    // entries in the block (1024, fewer in the last block)
    u32 lowValue;   // smallest non-zero value (a mark only when there is no link); 0 none
    u32 highValue;  // largest value below the marks
    s32 freeEntries;
    u16 runs;
    u16 badEntries;
};

// A stretch of free entries (first 0) or of consecutive links: entry k of
// the run holds first + (k - start).
struct FAT_RUN {
    u16 start;
    u16 length;
    u32 first;
};
static_assert(sizeof(FAT_RUN) == 8);

// A sorted index of up to `capacity` block descriptors.
class BLOCK_TABLE : public KXOBJECT {
public:
    explicit BLOCK_TABLE(u32 capacity);
    ~BLOCK_TABLE();
    BLOCK_TABLE(const BLOCK_TABLE&) = delete;
    BLOCK_TABLE& operator=(const BLOCK_TABLE&) = delete;

    bool Valid() const { return entries != nullptr; }
    // 4001 when full, 4002 when the number is present.
    KXRESULT AddEntry(const SYS_BLOCK_ENTRY* entry);
    // 4000 when absent. The pointer stays good until the next AddEntry.
    KXRESULT FindEntry(u32 blockNumber, SYS_BLOCK_ENTRY** out);

    SYS_BLOCK_ENTRY* entries = nullptr;
    u32 capacity = 0;
    u32 count = 0;
    u32 free = 0;
    u32 highest = 0;
    u32 lowest = 0xFFFFFFFFu;
    u32 current = 0;
    u32 previous = 0;
};

inline constexpr u32 SB_PAGE_SIZE = 0x10000;
inline constexpr u32 SB_MAX_PAGES = 1024;
inline constexpr u32 SB_MAX_TABLES = 2048;
inline constexpr u32 SB_TABLE_ENTRIES = 1000;

// Numbered blocks of one size kept in 64 KB data pages, found through index
// tables. The two hooks let a subclass compress a block as it is added and
// produce its outside form when it is read back.
class SYSTEM_BLOCKS : public KXOBJECT {
public:
    SYSTEM_BLOCKS();
    virtual ~SYSTEM_BLOCKS();
    SYSTEM_BLOCKS(const SYSTEM_BLOCKS&) = delete;
    SYSTEM_BLOCKS& operator=(const SYSTEM_BLOCKS&) = delete;

    void Initialize();
    void SetBlockSize(u16 size) { blockSize = size; }
    void DestroyBlocks();
    void DeleteAllBlocks();
    // flags bit 0: keep the caller's data pointer instead of copying it.
    // *stored (when given) = 1 when the data went into a page. 3 when a page
    // or table cannot be had (also when the store is full).
    KXRESULT AddBlock(u32 blockNumber, void* data, u16 blockType, u16 entries, u32 flags, int* stored);
    KXRESULT FindBlock(u32 blockNumber, SYS_BLOCK_ENTRY** out);
    KXRESULT GetBlockData(u32 blockNumber, void* buffer, u32 length);

    virtual int CompressBlockData(SYS_BLOCK_ENTRY* entry);
    virtual int DecompressBlockData(SYS_BLOCK_ENTRY* entry, void* buffer, u32 length);

    u32 GetBlockCount() const { return blockCount; }

protected:
    // FindBlock's answer where the index is fresh and holds the block, else
    // null: a read that changes nothing, for lookups made inline.
    SYS_BLOCK_ENTRY* IndexedBlock(u32 blockNumber) const {
        return indexFresh_ && blockNumber < indexSize_ ? index_[blockNumber] : nullptr;
    }

private:
    // Every block by its number, rebuilt after blocks were added: a lookup
    // costs no search. Null while stale, or when the numbers lie too far
    // apart to be worth it.
    SYS_BLOCK_ENTRY** index_ = nullptr;
    u32 indexSize_ = 0;
    bool indexFresh_ = false;
    void BuildIndex();
    void DropIndex();

protected:
    u16 blockSize = 0;
    u32 blockCount = 0;
    u8* page = nullptr;
    u32 pageUsed = 0;
    u8* pages[SB_MAX_PAGES] = {};
    u32 pageCount = 0;
    BLOCK_TABLE* tables[SB_MAX_TABLES] = {};
    u32 tableCount = 0;
    u32 lastTable = 0;
};

inline constexpr u32 FAT_BLOCK_ENTRIES = 1024;

class FAT_BLOCKS : public SYSTEM_BLOCKS {
public:
    // Check Valid() after construction: the maps may not have been had.
    FAT_BLOCKS(u16 fatType, u32 entryCount);
    ~FAT_BLOCKS() override;

    bool Valid() const { return startMap && usedMap && reservedMap && linkCounts; }

    KXRESULT IncreaseClusters(u32 added);
    KXRESULT MakeNewFat(int loose);
    // Each piece read, `sectors` sectors from `at` sectors into the FAT:
    // what the caller asks of the bytes themselves. Not 0 stops the read.
    using PIECE_SEEN = std::function<int(u32 at, const u8* data, u32 sectors)>;
    KXRESULT ReadFat(u32 handle, u32 firstSector, const PIECE_SEEN& seen = nullptr);
    // Writes the whole FAT in `fatType`, padded with zero sectors up to
    // fatSectors. 4 (nothing written) when the FAT needs more than fatSectors.
    KXRESULT WriteFat(u32 handle, u16 fatType, u32 firstSector, u32 fatSectors);
    KXRESULT UpdateFat(u32 handle, u32 firstSector, int clearChanged);

    // Read in place when the block the last lookup found holds the entry
    // as a plain array: the inner loops of a relocation ask it per cluster.
    u32 GetNextCluster(u32 cluster) {
        const SYS_BLOCK_ENTRY* e = lastBlock;
        const u32 bn = cluster / FAT_BLOCK_ENTRIES, index = cluster % FAT_BLOCK_ENTRIES;
        if (e && loaded && cluster < entryCount && e->blockNumber == bn && bn <= highestBlock &&
            (e->flags & (SBE_WHOLE | SBE_ALL_ZERO)) == SBE_WHOLE && e->data && index < e->entries) {
            const u32 v = static_cast<const u32*>(e->data)[index];
            return v >= FAT_MARK_FIRST ? v | 0xF0000000u : v;
        }
        return LookUpNextCluster(cluster);
    }
    u32 GetPrevCluster(u32 cluster);
    // The same answer, had without a search when exactly two entries name
    // the cluster and `either` is one of them.
    u32 GetPrevCluster(u32 cluster, u32 either);
    u32 GetNextUsedCluster(u32 cluster) { return cluster < entryCount ? usedMap->GetNextSet(cluster) : STATE_MAP_NONE; }
    u32 GetNextFreeCluster(u32 cluster);
    // The first cluster at or after `cluster` that is used or reserved; the
    // entry count when the free run reaches the end of the FAT.
    u32 GetFreeRunEnd(u32 cluster);
    u32 GetNextStartingCluster(u32 cluster);
    void ReserveClusters(u32 first, u32 last);
    void FreeReservedClusters(u32 first, u32 last);
    u32 GetNextBadCluster(u32 cluster);
    u32 CountFreeClusters(u32 first, u32 last);
    u32 CountUsedClusters(u32 first, u32 last);
    u32 CountClustChains();
    // Keeps the chain-start map exact whatever order a caller links and
    // unlinks in: a cluster is a start while it is used, not bad, and no
    // entry links to it (the FAT counts the links to every cluster), so
    // markStart adds nothing. Entries 0 and 1 never touch the maps.
    void SetNextCluster(u32 cluster, u32 value, int markStart);

    int CompressBlockData(SYS_BLOCK_ENTRY* entry) override;
    int DecompressBlockData(SYS_BLOCK_ENTRY* entry, void* buffer, u32 length) override;

    // Sectors of this FAT on disk in a type (512-byte sectors).
    u32 FatSectors(u16 fatType) const;

    u32 entryCount;
    u16 entrySize = 4;
    u16 sourceType;
    u16 targetType;
    u16 entriesPerBlock = FAT_BLOCK_ENTRIES;
    u32 loaded = 0;
    u32 startMapLoose = 0;
    u32 useRunLists = 0;
    SYS_BLOCK_ENTRY* lastBlock = nullptr;
    FAT_RUN* lastRun = nullptr;
    STATE_MAP* startMap = nullptr;     // set: used, not bad, and no entry links to it
    STATE_MAP* usedMap = nullptr;      // set: entry not free
    STATE_MAP* reservedMap = nullptr;  // set: never handed out as free
    u32 highestBlock = 0;

private:
    // Links to each cluster, two bits a cluster; 3 stands for 3 or more and
    // is counted again from the FAT when one goes.
    u8* linkCounts = nullptr;
    // The clusters whose entries link to each cluster, XOR-ed: the one
    // predecessor while the count is 1. Null when memory is short, and every
    // predecessor is searched.
    u32* prevOf = nullptr;
    u32 linkEntries = 0;      // entries the two arrays were made for
    bool linksClean = false;  // both all zero: no link recorded since they were cleared
    u32 LinksTo(u32 c) const { return (linkCounts[c / 4] >> (c % 4 * 2)) & 3u; }
    void SetLinksTo(u32 c, u32 n) {
        u8& b = linkCounts[c / 4];
        b = static_cast<u8>((b & ~(3u << (c % 4 * 2))) | (n << (c % 4 * 2)));
    }
    // Inline: every edit of the FAT links or unlinks.
    void Linked(u32 from, u32 target) {
        linksClean = false;
        const u32 n = LinksTo(target);
        if (n < 3) SetLinksTo(target, n + 1);
        if (prevOf) prevOf[target] ^= from;
        startMap->Clear(target);
    }
    void Unlinked(u32 from, u32 target) {
        linksClean = false;
        u32 n = LinksTo(target);
        n = n == 3 ? CountLinksTo(target, 3) : n > 0 ? n - 1 : 0;
        SetLinksTo(target, n);
        if (prevOf) prevOf[target] ^= from;
        if (n == 0 && usedMap->IsSet(target) && !FatIsBad(GetNextCluster(target))) startMap->Set(target);
    }
    u32 CountLinksTo(u32 target, u32 most);
    KXRESULT ResetLinkCounts(u32 entries);
    KXRESULT GrowLinks(u32 entries);
    void FreeLinks();
    // The first entry from cluster 2 on that holds c, in the block order of
    // the FAT's own search: c's block, those below it, those above.
    u32 SearchPrevCluster(u32 c);

    u32 LookUpNextCluster(u32 cluster);
    // Inline while the last block or the index answers: lookups alternate
    // between blocks (a source and its destination) in the inner loops.
    SYS_BLOCK_ENTRY* Lookup(u32 blockNumber) {
        if (lastBlock && lastBlock->blockNumber == blockNumber) return lastBlock;
        SYS_BLOCK_ENTRY* e = IndexedBlock(blockNumber);
        if (!e) return SearchBlock(blockNumber);
        lastBlock = e;
        lastRun = nullptr;
        return e;
    }
    SYS_BLOCK_ENTRY* SearchBlock(u32 blockNumber);
    u32 EntryOf(SYS_BLOCK_ENTRY* e, u32 index);
    FAT_RUN* FindRun(SYS_BLOCK_ENTRY* e, u32 index);
    bool SetClusterInAllZeroBlock(SYS_BLOCK_ENTRY* e, u32 index, u32 entries, u32 value);
    bool SetClusterInRunListBlock(SYS_BLOCK_ENTRY* e, u32 index, u32 value);
    void MakeAllZero(SYS_BLOCK_ENTRY* e);
    void ForgetCaches() { lastBlock = nullptr, lastRun = nullptr; }
    bool IsLink(u32 value) const { return value >= 2 && value < entryCount && value < FAT_MARK_FIRST; }
    u32 BlockCountFor(u32 entries) const { return (entries + FAT_BLOCK_ENTRIES - 1) / FAT_BLOCK_ENTRIES; }
    KXRESULT AllocIoBuffer(u32 wantSectors, u8** buffer, u32* sectors);
    KXRESULT GatherBlock(u32 blockNumber, u8* out, u32 sectors);
};

// Sectors per 1024-entry block on disk: 3, 4 or 8.
inline constexpr u32 FatSectsPerBlock(u16 fatType) { return fatType == FAT_TYPE_12 ? 3 : fatType == FAT_TYPE_16 ? 4 : 8; }
// Sectors of a FAT of n entries on disk.
inline constexpr u32 FatSectsForEntries(u64 n, u16 fatType) {
    return static_cast<u32>(fatType == FAT_TYPE_12 ? (n * 3 + 1023) / 1024
                            : fatType == FAT_TYPE_16 ? (n + 255) / 256 : (n + 127) / 128);
}

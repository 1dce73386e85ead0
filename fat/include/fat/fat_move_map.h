// The map of old to new clusters that a layout change carries out.
//
// A plan that empties a range sends the k-th used cluster of it (ascending)
// to the k-th free cluster it chose, so the map is two bit maps and the ranks
// within them: a bit a cluster for the sources, one for the destinations of
// each range, and a count per 512 bits. The executor's own edits (moves
// through temporaries, broken cycles) stay few and sit in a table beside
// them. A plan that does not ascend (the cluster-size change) or edits past
// that table's bound move the map into a FAT_BLOCKS of its own.
#pragma once

#include <unordered_map>

#include "core/kxtypes.h"
#include "core/statemap.h"

class FAT_BLOCKS;

// One bit per position, with the set bits before every 512-bit block and the
// block of every 512th set bit: rank and select without a search over the map.
class RANKED_BITS {
public:
    RANKED_BITS() = default;
    ~RANKED_BITS();
    RANKED_BITS(const RANKED_BITS&) = delete;
    RANKED_BITS& operator=(const RANKED_BITS&) = delete;

    // 0, or KX_ERR_NO_MEMORY. Every array is had here: indexing allocates nothing.
    int Init(u32 size);
    void Set(u32 b) {
        if (b >= size_) return;
        words_[b / 64] |= u64{1} << (b % 64);
        fresh_ = false;
    }
    bool IsSet(u32 b) const { return b < size_ && (words_[b / 64] >> (b % 64) & 1u); }
    bool Fresh() const { return fresh_; }
    void Index();
    // Set bits below b (b may be the size). Needs Index() after the last Set().
    u32 Rank(u32 b) const;
    // The position of set bit k, counted from 0; STATE_MAP_NONE past the last.
    u32 Select(u32 k) const;
    u32 Count() const { return count_; }
    // Set bits in [a, b).
    u32 CountBetween(u32 a, u32 b) const;
    // The first set bit at or after b, or STATE_MAP_NONE.
    u32 NextSet(u32 b) const;

private:
    u64* words_ = nullptr;
    u32* blockRank_ = nullptr;  // blocks + 1 counts
    u32* sample_ = nullptr;     // block of set bit 512 j
    u32 size_ = 0, blocks_ = 0, count_ = 0, samples_ = 0;
    bool fresh_ = true;
};

inline constexpr u32 MOVE_MAP_RANGES = 4;
// Edits beyond this many entries move the map into a FAT_BLOCKS; the
// executor's never reach it (a queue of jobs and the broken cycles).
inline constexpr u32 MOVE_MAP_EDITS = 4096;

class MOVE_MAP {
public:
    explicit MOVE_MAP(u32 entryCount);
    ~MOVE_MAP();
    MOVE_MAP(const MOVE_MAP&) = delete;
    MOVE_MAP& operator=(const MOVE_MAP&) = delete;

    // False once memory for an entry could not be had: the map is then not
    // what its callers stored and must not be carried out.
    bool Valid() const { return valid_; }
    // The moves stored next form a range of their own: sources and
    // destinations ascend within it, not across ranges.
    void BeginRange() { open_ = false; }
    // The moves stored next follow no order: they go to a FAT_BLOCKS at
    // once, where every lookup is a read in place.
    void HoldUnordered() {
        if (!general_) ToGeneral();
    }

    // 0 when c does not move.
    u32 GetNextCluster(u32 c);
    // The cluster that moves to c, or 0.
    u32 GetPrevCluster(u32 c);
    // The first cluster at or after c that moves, or STATE_MAP_NONE.
    u32 GetNextUsedCluster(u32 c);
    u32 CountUsedClusters(u32 first, u32 last);
    // value 0: c no longer moves.
    void SetNextCluster(u32 c, u32 value);

    // The map is held as its ranges' bit maps (not in a FAT_BLOCKS).
    bool Ranked() const { return general_ == nullptr; }

private:
    struct RANGE {
        u32 low = 0, high = 0;  // first and last source
        u32 lastDest = 0;
        u32 rankLow = 0;  // sources below low
        RANKED_BITS dests;
    };

    bool Append(u32 c, u32 value);
    void Edit(u32 c, u32 value);
    void Fresh();
    u32 Base(u32 c);
    void ToGeneral();

    u32 entries_;
    bool valid_ = true;
    bool open_ = false;  // the last range takes the next ascending move
    RANKED_BITS sources_;
    STATE_MAP moving_;  // set: the cluster moves now
    RANGE* ranges_[MOVE_MAP_RANGES] = {};
    u32 rangeCount_ = 0;
    // The last lookup through the ranges: the relink and the queue ask in
    // ascending order, and the next source's place is a step or two on.
    const RANGE* cursorRange_ = nullptr;
    u32 cursorSource_ = 0, cursorDest_ = 0;
    std::unordered_map<u32, u32> edits_, editedTo_;  // c -> value, value -> c
    FAT_BLOCKS* general_ = nullptr;
};

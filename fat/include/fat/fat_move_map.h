// The map of old to new clusters that a layout change carries out.
//
// A plan that empties a range sends the k-th used cluster of it (ascending)
// to the k-th free cluster it chose, so the map is two bit maps and the ranks
// within them: a bit a cluster for the sources, one for the destinations of
// each range, and per 64 clusters where the first of them goes (or comes from). The executor's own edits (moves
// through temporaries, broken cycles) stay few and sit in a table beside
// them. A plan that does not ascend (the cluster-size change) is held as
// runs of sources that go to as many destinations in a row, sorted once the
// plan is made; more runs than a FAT would take, or edits past the table's
// bound, move the map into a FAT_BLOCKS of its own.
#pragma once

#include <unordered_map>
#include <vector>

#include "core/kxtypes.h"
#include "core/statemap.h"

class FAT_BLOCKS;

// One bit per position in 64-bit words.
class WORD_BITS {
public:
    WORD_BITS() = default;
    ~WORD_BITS();
    WORD_BITS(const WORD_BITS&) = delete;
    WORD_BITS& operator=(const WORD_BITS&) = delete;

    // 0, or KX_ERR_NO_MEMORY.
    int Init(u32 size);
    void Set(u32 b) {
        if (b < size_) words_[b / 64] |= u64{1} << (b % 64);
    }
    bool IsSet(u32 b) const { return b < size_ && (words_[b / 64] >> (b % 64) & 1u); }
    u64 Word(u32 i) const { return words_[i]; }
    // The first set bit at or after b, or STATE_MAP_NONE.
    u32 NextSet(u32 b) const;
    // Set bit j counted from `from` on (0: the first at or after it).
    u32 Advance(u32 from, u32 j) const;
    // Set bits in [a, b); b below the size.
    u32 CountBetween(u32 a, u32 b) const;

private:
    u64* words_ = nullptr;
    u32 size_ = 0, words__ = 0;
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
    // The moves stored next follow no order; a map that holds ranges or
    // edits already goes to a FAT_BLOCKS.
    void HoldUnordered();

    // 0 when c does not move.
    u32 GetNextCluster(u32 c) {
        if (general_) return GeneralNext(c);
        if (!Moving(c)) return 0;
        return editsIn_[c / 64] ? EditedNext(c) : Base(c);
    }
    // The cluster that moves to c, or 0.
    u32 GetPrevCluster(u32 c) {
        if (general_) return GeneralPrev(c);
        if (c >= entries_ || (rangeCount_ == 0 && runs_.empty() && !editedToIn_[c / 64])) return 0;
        if (rangeCount_ == 1 && !editedToIn_[c / 64] && !ranges_[0]->dests.IsSet(c)) return 0;
        return Prev(c);
    }
    // The first cluster at or after c that moves, or STATE_MAP_NONE.
    u32 GetNextUsedCluster(u32 c);
    u32 CountUsedClusters(u32 first, u32 last);
    // value 0: c no longer moves.
    void SetNextCluster(u32 c, u32 value);

    // The map is held as its ranges' bit maps or its runs (not in a FAT_BLOCKS).
    bool Ranked() const { return general_ == nullptr; }
    u32 RunCount() const { return static_cast<u32>(runs_.size()); }

private:
    // Within a range the k-th source goes to the k-th destination. Per word
    // of 64 sources, the destination of the first source at or after the
    // word's start; per word of destinations, the source of the first: a
    // lookup counts the bits before it in its word and steps that far on.
    struct RANGE {
        u32 low = 0, high = 0;  // first and last source
        u32 firstDest = 0, lastDest = 0;
        WORD_BITS dests;
        u32* destAt = nullptr;    // from the word of low
        u32* sourceAt = nullptr;  // from the word of firstDest
        ~RANGE();
    };

    bool Moving(u32 c) const { return moving_.IsSet(c) != 0; }
    u32 GeneralNext(u32 c);
    u32 GeneralPrev(u32 c);
    u32 EditedNext(u32 c);
    u32 Prev(u32 c);
    bool Append(u32 c, u32 value);
    void Edit(u32 c, u32 value);
    // Forget that `to` comes from c, unless a later edit sent another cluster there.
    void DropReverse(u32 c, u32 to);
    void Count(u8* in, u32 c, int by) {
        if (in && c < entries_) in[c / 64] = static_cast<u8>(in[c / 64] + by);
    }
    void Fresh();
    void Anchor(RANGE* r);
    u32 Base(u32 c) {
        if (!sealed_ || stale_) Fresh();
        return rangeCount_ == 1 ? InRange(ranges_[0], c) : Ranges(c);
    }
    u32 Ranges(u32 c);
    u32 InRange(const RANGE* r, u32 c);
    void ToGeneral();

    // Sources source .. source + length - 1 go to dest .. dest + length - 1.
    struct RUN {
        u32 source = 0, dest = 0, length = 0;
    };
    bool AppendRun(u32 c, u32 value);
    void SortRuns();
    u32 InRuns(u32 c);
    u32 RunSourceOf(u32 c);
    void DropRuns();

    u32 entries_;
    bool valid_ = true;
    bool open_ = false;  // the last range takes the next ascending move
    bool stale_ = false;   // a range took moves since its words were anchored
    bool sealed_ = false;  // looked up: no range takes more
    WORD_BITS sources_;
    STATE_MAP moving_;  // set: the cluster moves now
    RANGE* ranges_[MOVE_MAP_RANGES] = {};
    u32 rangeCount_ = 0;
    std::unordered_map<u32, u32> edits_, editedTo_;  // c -> value, value -> c
    // Keys of edits_ (editedTo_) per word of 64 clusters: most lookups then
    // skip the tables with one byte read.
    u8* editsIn_ = nullptr;
    u8* editedToIn_ = nullptr;
    FAT_BLOCKS* general_ = nullptr;
    // The last pair a lookup found in a sealed range, by source (nextAt_) and
    // by destination (prevAt_). The executor and the checks walk the map
    // ascending: the next pair is a few bits on from it, where the word's
    // anchor may be dozens back.
    struct PAIR_AT {
        const RANGE* r = nullptr;
        u32 from = 0, to = 0;
    };
    PAIR_AT nextAt_, prevAt_;
    bool unordered_ = false;
    std::vector<RUN> runs_;     // by source once sealed
    std::vector<u32> byDest_;   // runs_' indices in the order of their destinations
    WORD_BITS runDests_;        // the runs' destinations: most clusters asked for a source are none
    u32 lastRun_ = 0;           // where the last lookup by source ended: they mostly ascend
    u32 lastDestRun_ = 0;       // the same in byDest_: a chain's moved clusters follow each other
};

// STATE_MAP: a growable map of one bit per block (cluster or sector). Bits at
// or above the size are outside the map: setters ignore them, tests report
// them neither set nor clear, searches and counts never see them.
#pragma once

#include <bit>

#include "core/kxtypes.h"

inline constexpr u32 STATE_MAP_NONE = 0xFFFFFFFF;  // a search that found nothing

class STATE_MAP {
public:
    STATE_MAP() = default;
    ~STATE_MAP() { UnInit(); }
    STATE_MAP(const STATE_MAP&) = delete;
    STATE_MAP& operator=(const STATE_MAP&) = delete;

    // 0, or 3 when the array cannot be allocated (the map is then empty).
    int Init(u32 size, int setAll);
    void UnInit();
    // Grows by extra clear bits: 0, or 3 (map unchanged) when the memory is
    // not there or the size would pass 2^32 - 1 bits.
    int ExpandBitmap(u32 extra);

    // Inline: the FAT's every edit and the move map's every lookup touch bits.
    void Set(u32 bit) {
        if (bit < size_) bits_[bit / 32] |= 1u << (bit % 32);
    }
    void Clear(u32 bit) {
        if (bit < size_) bits_[bit / 32] &= ~(1u << (bit % 32));
    }
    void SetRange(u32 start, u32 count);
    void ClearRange(u32 start, u32 count);
    int IsSet(u32 bit) const { return bit < size_ && (bits_[bit / 32] >> (bit % 32) & 1); }
    int IsClear(u32 bit) const { return bit < size_ && !(bits_[bit / 32] >> (bit % 32) & 1); }

    // First set / clear bit at or after from, or STATE_MAP_NONE. A walk over
    // the bits in use finds most of them in the word it is in, without a call.
    u32 GetNextSet(u32 from) const {
        if (from < size_) {
            const u32 w = bits_[from / 32] >> (from % 32);
            if (w != 0) {
                const u32 at = from + static_cast<u32>(std::countr_zero(w));
                return at < size_ ? at : STATE_MAP_NONE;
            }
        }
        return next(from, true);
    }
    u32 GetNextClear(u32 from) const;
    // Last set / clear bit below before, or STATE_MAP_NONE.
    u32 GetPrevSet(u32 before) const;
    u32 GetPrevClear(u32 before) const;
    // Set / clear bits in start ... end inclusive; counting stops at max, so a
    // caller can ask whether a window holds at least max of them.
    u32 GetSetCount(u32 start, u32 end, u32 max) const;
    u32 GetClearCount(u32 start, u32 end, u32 max) const;

    u32 GetSize() const { return size_; }
    u32 GetWords() const { return words_; }
    const u32* GetBits() const { return bits_; }

private:
    void fillRange(u32 start, u32 count, bool value);
    u32 word(u32 index, bool inverted) const;
    u32 next(u32 from, bool wantSet) const;
    u32 prev(u32 before, bool wantSet) const;
    u32 count(u32 start, u32 end, u32 max, bool wantSet) const;

    u32* bits_ = nullptr;  // bit b in word b / 32 at position b % 32
    u32 words_ = 0;        // size / 32 + 1
    u32 size_ = 0;
};

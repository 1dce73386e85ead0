#include "core/statemap.h"

#include <bit>
#include <cstring>

#include "core/bitcount.h"
#include "core/kxmem.h"

namespace {

constexpr u32 ALL_ONES = 0xFFFFFFFF;

// Bits lo..hi (inclusive) of one word.
constexpr u32 bitsBetween(u32 lo, u32 hi) {
    return (hi == 31 ? ALL_ONES : (1u << (hi + 1)) - 1) & ~((1u << lo) - 1);
}

// At most 2^27 words, so the byte count fits in 32 bits.
u32* allocWords(u32 words) {
    u32* p = nullptr;
    kxGetMemory(words * static_cast<u32>(sizeof(u32)), &p);
    return p;
}

void freeWords(u32* p) {
    if (p != nullptr) kxFreeMemory(&p);
}

}  // namespace

int STATE_MAP::Init(u32 size, int setAll) {
    UnInit();
    const u32 words = size / 32 + 1;
    u32* bits = allocWords(words);
    if (bits == nullptr) return KX_ERR_NO_MEMORY;
    std::memset(bits, 0, static_cast<std::size_t>(words) * sizeof(u32));
    bits_ = bits;
    words_ = words;
    size_ = size;
    if (setAll) SetRange(0, size);
    return KX_OK;
}

void STATE_MAP::UnInit() {
    freeWords(bits_);
    bits_ = nullptr;
    words_ = 0;
    size_ = 0;
}

int STATE_MAP::ExpandBitmap(u32 extra) {
    const u64 newSize = static_cast<u64>(size_) + extra;
    if (newSize > ALL_ONES) return KX_ERR_NO_MEMORY;
    if (newSize <= static_cast<u64>(words_) * 32) {  // bits above size are always clear
        size_ = static_cast<u32>(newSize);
        return KX_OK;
    }
    const u32 words = static_cast<u32>(newSize / 32 + 1);
    u32* bits = allocWords(words);
    if (bits == nullptr) return KX_ERR_NO_MEMORY;
    std::memset(bits, 0, static_cast<std::size_t>(words) * sizeof(u32));
    if (words_ != 0) std::memcpy(bits, bits_, static_cast<std::size_t>(words_) * sizeof(u32));
    freeWords(bits_);
    bits_ = bits;
    words_ = words;
    size_ = static_cast<u32>(newSize);
    return KX_OK;
}

void STATE_MAP::SetRange(u32 start, u32 count) { fillRange(start, count, true); }
void STATE_MAP::ClearRange(u32 start, u32 count) { fillRange(start, count, false); }

void STATE_MAP::fillRange(u32 start, u32 count, bool value) {
    if (start >= size_) return;
    if (count > size_ - start) count = size_ - start;
    if (count == 0) return;
    const u32 last = start + count - 1;
    const u32 first = start / 32, lastWord = last / 32;
    auto apply = [&](u32 i, u32 mask) {
        if (value)
            bits_[i] |= mask;
        else
            bits_[i] &= ~mask;
    };
    if (first == lastWord) {
        apply(first, bitsBetween(start % 32, last % 32));
        return;
    }
    apply(first, bitsBetween(start % 32, 31));
    for (u32 i = first + 1; i < lastWord; ++i) bits_[i] = value ? ALL_ONES : 0;
    apply(lastWord, bitsBetween(0, last % 32));
}

// Word i with the bits that stand for what is searched set, limited to the map.
u32 STATE_MAP::word(u32 i, bool wantSet) const {
    u32 w = wantSet ? bits_[i] : ~bits_[i];
    if (i == (size_ - 1) / 32) w &= bitsBetween(0, (size_ - 1) % 32);
    return w;
}

// The scans of a whole FAT call this once per cluster in use: the words are
// taken as stored, and a bit found past the end of the map, where a clear
// search meets the last word's unused bits, is none.
u32 STATE_MAP::next(u32 from, bool wantSet) const {
    if (from >= size_) return STATE_MAP_NONE;
    const u32 flip = wantSet ? 0 : ALL_ONES, last = (size_ - 1) / 32;
    u32 i = from / 32;
    u32 w = (bits_[i] ^ flip) & (ALL_ONES << (from % 32));
    while (w == 0) {
        if (++i > last) return STATE_MAP_NONE;
        w = bits_[i] ^ flip;
    }
    const u32 at = i * 32 + static_cast<u32>(std::countr_zero(w));
    return at < size_ ? at : STATE_MAP_NONE;
}

u32 STATE_MAP::prev(u32 before, bool wantSet) const {
    if (before > size_) before = size_;
    if (before == 0) return STATE_MAP_NONE;
    const u32 b = before - 1;
    u32 i = b / 32;
    u32 w = word(i, wantSet) & bitsBetween(0, b % 32);
    while (w == 0) {
        if (i == 0) return STATE_MAP_NONE;
        w = word(--i, wantSet);
    }
    return i * 32 + 31 - static_cast<u32>(std::countl_zero(w));
}

u32 STATE_MAP::GetNextClear(u32 from) const { return next(from, false); }
u32 STATE_MAP::GetPrevSet(u32 before) const { return prev(before, true); }
u32 STATE_MAP::GetPrevClear(u32 before) const { return prev(before, false); }

u32 STATE_MAP::count(u32 start, u32 end, u32 max, bool wantSet) const {
    if (end < start || start >= size_) return 0;
    auto bitAt = [&](u32 bit) { return static_cast<u32>(wantSet ? IsSet(bit) : IsClear(bit)); };
    if (start == end) return bitAt(start);  // max plays no part
    // Within one word the first bit counts whatever max is.
    if (max == 0) return start / 32 == (end < size_ ? end : size_) / 32 ? bitAt(start) : 0;
    // The last bit counted is size - 1: the bit at size lies outside the map.
    if (end >= size_) end = size_ - 1;
    u32 total = 0;
    const u32 first = start / 32, lastWord = end / 32;
    for (u32 i = first; i <= lastWord; ++i) {
        u32 w = word(i, wantSet);
        if (i == first) w &= bitsBetween(start % 32, 31);
        if (i == lastWord) w &= bitsBetween(0, end % 32);
        total += kxBitCount(w);
        if (total >= max) return max;
    }
    return total;
}

u32 STATE_MAP::GetSetCount(u32 start, u32 end, u32 max) const { return count(start, end, max, true); }

u32 STATE_MAP::GetClearCount(u32 start, u32 end, u32 max) const {
    return count(start, end, max, false);
}

#include "fat/fat_move_map.h"

#include <bit>
#include <new>

#include "core/kxmem.h"
#include "fat/fat_blocks.h"

namespace {

constexpr u32 NONE = STATE_MAP_NONE;
constexpr u32 BLOCK_BITS = 512;
constexpr u32 BLOCK_WORDS = BLOCK_BITS / 64;

// The build targets processors without a popcount instruction, where
// std::popcount becomes a call into the runtime library: inline, it is a
// dozen operations.
inline u32 Pop(u64 w) {
    w -= (w >> 1) & 0x5555555555555555ull;
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<u32>((w * 0x0101010101010101ull) >> 56);
}

// The position of set bit r of w, r below its count: the byte through the
// running sums of the bytes' counts, then the bit.
u32 SelectInWord(u64 w, u32 r) {
    u64 b = w - ((w >> 1) & 0x5555555555555555ull);
    b = (b & 0x3333333333333333ull) + ((b >> 2) & 0x3333333333333333ull);
    b = (b + (b >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    const u64 upTo = b * 0x0101010101010101ull;  // byte i: set bits in bytes 0..i
    u32 byte = 0;
    while ((upTo >> (byte * 8) & 0xFF) <= r) ++byte;
    if (byte > 0) r -= static_cast<u32>(upTo >> ((byte - 1) * 8) & 0xFF);
    for (u32 pos = byte * 8;; ++pos) {
        if (w >> pos & 1u) {
            if (r == 0) return pos;
            --r;
        }
    }
}

template <typename T>
bool Zeroed(T** p, u64 count) {
    const u64 bytes = count * sizeof(T);
    return bytes <= 0xFFFFFFFFu && kxGetZeroedMemory(static_cast<u32>(bytes), p) == KX_OK && *p;
}

template <typename T>
void Release(T** p) {
    if (*p) kxFreeMemory(p);
    *p = nullptr;
}

}  // namespace

RANKED_BITS::~RANKED_BITS() {
    Release(&words_);
    Release(&blockRank_);
    Release(&sample_);
}

int RANKED_BITS::Init(u32 size) {
    size_ = size;
    blocks_ = size / BLOCK_BITS + 1;
    if (!Zeroed(&words_, u64{blocks_} * BLOCK_WORDS) || !Zeroed(&blockRank_, u64{blocks_} + 1) ||
        !Zeroed(&sample_, u64{blocks_} + 1))
        return KX_ERR_NO_MEMORY;
    fresh_ = true;
    return KX_OK;
}

void RANKED_BITS::Index() {
    u32 total = 0, next = 0;
    samples_ = 0;
    for (u32 b = 0; b < blocks_; ++b) {
        blockRank_[b] = total;
        for (u32 i = 0; i < BLOCK_WORDS; ++i) total += Pop(words_[b * BLOCK_WORDS + i]);
        for (; next < total; next += BLOCK_BITS) sample_[samples_++] = b;
    }
    blockRank_[blocks_] = total;
    count_ = total;
    fresh_ = true;
}

u32 RANKED_BITS::Rank(u32 b) const {
    if (b >= size_) return count_;
    const u32 block = b / BLOCK_BITS, word = b / 64;
    u32 r = blockRank_[block];
    for (u32 i = block * BLOCK_WORDS; i < word; ++i) r += Pop(words_[i]);
    return r + Pop(words_[word] & ((u64{1} << (b % 64)) - 1));
}

u32 RANKED_BITS::Select(u32 k) const {
    if (k >= count_) return NONE;
    // The last block that starts at or below k, between the samples around k.
    u32 lo = sample_[k / BLOCK_BITS];
    u32 hi = k / BLOCK_BITS + 1 < samples_ ? sample_[k / BLOCK_BITS + 1] : blocks_ - 1;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo + 1) / 2;
        if (blockRank_[mid] <= k) lo = mid;
        else hi = mid - 1;
    }
    u32 r = k - blockRank_[lo];
    for (u32 i = lo * BLOCK_WORDS;; ++i) {
        const u32 p = Pop(words_[i]);
        if (r < p) return i * 64 + SelectInWord(words_[i], r);
        r -= p;
    }
}

u32 RANKED_BITS::CountBetween(u32 a, u32 b) const {
    if (b > size_) b = size_;
    if (a >= b) return 0;
    const u32 first = a / 64, last = (b - 1) / 64;
    u64 head = words_[first] & (~u64{0} << (a % 64));
    if (first == last) return Pop(head & (~u64{0} >> (63 - (b - 1) % 64)));
    u32 n = Pop(head);
    for (u32 i = first + 1; i < last; ++i) n += Pop(words_[i]);
    return n + Pop(words_[last] & (~u64{0} >> (63 - (b - 1) % 64)));
}

u32 RANKED_BITS::NextSet(u32 b) const {
    if (b >= size_) return NONE;
    const u32 words = blocks_ * BLOCK_WORDS;
    u32 i = b / 64;
    u64 w = words_[i] & (~u64{0} << (b % 64));
    while (w == 0) {
        if (++i >= words) return NONE;
        w = words_[i];
    }
    const u32 at = i * 64 + static_cast<u32>(std::countr_zero(w));
    return at < size_ ? at : NONE;
}

MOVE_MAP::MOVE_MAP(u32 entryCount) : entries_(entryCount) {
    valid_ = sources_.Init(entryCount) == KX_OK && moving_.Init(entryCount, 0) == KX_OK;
}

MOVE_MAP::~MOVE_MAP() {
    for (u32 i = 0; i < rangeCount_; ++i) delete ranges_[i];
    delete general_;
}

void MOVE_MAP::Fresh() {
    if (sources_.Fresh()) return;
    cursorRange_ = nullptr;
    sources_.Index();
    for (u32 i = 0; i < rangeCount_; ++i) {
        ranges_[i]->dests.Index();
        ranges_[i]->rankLow = sources_.Rank(ranges_[i]->low);
    }
}

// What the ranges say c moves to, edits aside.
u32 MOVE_MAP::Base(u32 c) {
    for (u32 i = 0; i < rangeCount_; ++i) {
        RANGE* r = ranges_[i];
        if (c < r->low || c > r->high) continue;
        Fresh();
        u32 d = NONE;
        // Sources between the last one looked up and c, and as many
        // destinations on: a few bits for the ascending walks.
        constexpr u32 NEAR = 64;
        if (cursorRange_ == r && c >= cursorSource_ && c - cursorSource_ < NEAR * 8) {
            u32 steps = sources_.CountBetween(cursorSource_, c);
            if (steps <= NEAR)
                for (d = cursorDest_; steps > 0 && d != NONE; --steps) d = r->dests.NextSet(d + 1);
        }
        if (d == NONE) d = r->dests.Select(sources_.Rank(c) - r->rankLow);
        if (d == NONE) return 0;
        cursorRange_ = r, cursorSource_ = c, cursorDest_ = d;
        return d;
    }
    return 0;
}

u32 MOVE_MAP::GetNextCluster(u32 c) {
    if (general_) return general_->GetNextCluster(c);
    if (c >= entries_ || !moving_.IsSet(c)) return 0;
    if (!edits_.empty()) {
        auto e = edits_.find(c);
        if (e != edits_.end()) return e->second;
    }
    return Base(c);
}

u32 MOVE_MAP::GetPrevCluster(u32 c) {
    if (general_) return general_->GetPrevCluster(c);
    if (c >= entries_) return 0;
    if (!editedTo_.empty()) {
        auto e = editedTo_.find(c);
        if (e != editedTo_.end()) return e->second;
    }
    for (u32 i = 0; i < rangeCount_; ++i) {
        RANGE* r = ranges_[i];
        if (!r->dests.IsSet(c)) continue;
        Fresh();
        const u32 s = sources_.Select(r->rankLow + r->dests.Rank(c));
        // An edited source no longer goes to its place in the range.
        if (s != NONE && moving_.IsSet(s) && (edits_.empty() || !edits_.count(s))) return s;
    }
    return 0;
}

u32 MOVE_MAP::GetNextUsedCluster(u32 c) {
    if (general_) return general_->GetNextUsedCluster(c);
    return c >= entries_ ? NONE : moving_.GetNextSet(c);
}

u32 MOVE_MAP::CountUsedClusters(u32 first, u32 last) {
    if (general_) return general_->CountUsedClusters(first, last);
    if (entries_ == 0) return 0;
    if (last >= entries_) last = entries_ - 1;
    return first > last ? 0 : moving_.GetSetCount(first, last, NONE);
}

// A new source above the open range's, to a destination above its last:
// the range takes it, unless another range's sources lie between.
bool MOVE_MAP::Append(u32 c, u32 value) {
    if (value < 2 || value >= entries_ || sources_.IsSet(c)) return false;
    RANGE* open = open_ && rangeCount_ > 0 ? ranges_[rangeCount_ - 1] : nullptr;
    if (open && (c <= open->high || value <= open->lastDest)) return false;
    for (u32 i = 0; i < rangeCount_; ++i) {
        const RANGE* r = ranges_[i];
        if (r == open) continue;
        if (open ? r->low > open->high && r->low <= c : c >= r->low && c <= r->high) return false;
    }
    if (!open) {
        if (rangeCount_ == MOVE_MAP_RANGES) return false;
        open = new (std::nothrow) RANGE;
        if (!open || open->dests.Init(entries_) != KX_OK) {
            delete open;
            return false;
        }
        open->low = c;
        ranges_[rangeCount_++] = open;
        open_ = true;
    }
    cursorRange_ = nullptr;
    open->high = c;
    open->lastDest = value;
    open->dests.Set(value);
    sources_.Set(c);
    moving_.Set(c);
    return true;
}

void MOVE_MAP::Edit(u32 c, u32 value) {
    try {
        auto e = edits_.find(c);
        if (e != edits_.end()) {
            auto back = editedTo_.find(e->second);
            if (back != editedTo_.end() && back->second == c) editedTo_.erase(back);
            e->second = value;
        } else {
            edits_.emplace(c, value);
        }
        editedTo_[value] = c;
    } catch (const std::bad_alloc&) {
        valid_ = false;
        return;
    }
    moving_.Set(c);
    if (edits_.size() > MOVE_MAP_EDITS) ToGeneral();
}

void MOVE_MAP::SetNextCluster(u32 c, u32 value) {
    if (general_) return general_->SetNextCluster(c, value, 0);
    if (c < 2 || c >= entries_) return;
    if (value == 0) {
        auto e = edits_.find(c);
        if (e != edits_.end()) {
            auto back = editedTo_.find(e->second);
            if (back != editedTo_.end() && back->second == c) editedTo_.erase(back);
            edits_.erase(e);
        }
        moving_.Clear(c);
        return;
    }
    if (!moving_.IsSet(c) && Append(c, value)) return;
    Edit(c, value);
}

void MOVE_MAP::ToGeneral() {
    FAT_BLOCKS* g = new FAT_BLOCKS(FAT_TYPE_32, entries_);
    if (!g || !g->Valid() || g->MakeNewFat(1) != KX_OK) {
        delete g;
        valid_ = false;
        return;
    }
    for (u32 c = moving_.GetNextSet(2); c != NONE && c < entries_; c = moving_.GetNextSet(c + 1))
        g->SetNextCluster(c, GetNextCluster(c), 0);
    general_ = g;
    for (u32 i = 0; i < rangeCount_; ++i) {
        delete ranges_[i];
        ranges_[i] = nullptr;
    }
    rangeCount_ = 0;
    cursorRange_ = nullptr;
    edits_.clear();
    editedTo_.clear();
    moving_.UnInit();
}

#include "fat/fat_move_map.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <new>

#include "core/bitcount.h"
#include "core/kxmem.h"
#include "fat/fat_blocks.h"

namespace {

constexpr u32 NONE = STATE_MAP_NONE;

// Set bit r of each byte value, r below its count.
struct BYTE_SELECT {
    u8 at[256][8] = {};
    constexpr BYTE_SELECT() {
        for (u32 v = 0; v < 256; ++v)
            for (u32 bit = 0, r = 0; bit < 8; ++bit)
                if (v >> bit & 1u) at[v][r++] = static_cast<u8>(bit);
    }
};
constexpr BYTE_SELECT BYTE_SELECTS;

// The position of set bit r of w, r below its count: the byte through the
// running sums of the bytes' counts (all bytes compared with r at once: no
// branch to mispredict), then the bit from a table.
constexpr u64 ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;

// Byte i: the set bits of w in bytes 0..i, at most 64; byte 7 counts them all.
inline u64 RunningCounts(u64 w) { return kxByteBitCounts(w) * ONES; }

inline u32 SelectInWord(u64 w, u64 upTo, u32 r) {
    // High bit of byte i set when its sum is at most r: those bytes come first.
    const u64 atMost = ((r * ONES | HIGH) - upTo) & HIGH;
    const u32 byte = static_cast<u32>(((atMost >> 7) * ONES) >> 56);
    r -= static_cast<u32>((upTo << 8) >> (byte * 8) & 0xFF);
    return byte * 8 + BYTE_SELECTS.at[w >> (byte * 8) & 0xFF][r];
}

// Sorted in place, cheaply when the items come as a few ascending stretches
// (a plan's passes each store theirs mostly ascending): the stretches are
// merged pairwise.
template <typename T, typename Less>
void SortStretches(std::vector<T>& v, Less less) {
    std::vector<std::size_t> ends;
    for (std::size_t i = 1; i <= v.size(); ++i)
        if (i == v.size() || less(v[i], v[i - 1])) ends.push_back(i);
    if (ends.size() > 64 && ends.size() > v.size() / 8) {
        std::sort(v.begin(), v.end(), less);
        return;
    }
    while (ends.size() > 1) {
        std::vector<std::size_t> merged;
        for (std::size_t k = 0; k < ends.size(); k += 2) {
            if (k + 1 == ends.size()) {
                merged.push_back(ends[k]);
                break;
            }
            const std::size_t from = k == 0 ? 0 : ends[k - 1];
            std::inplace_merge(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(ends[k]),
                               v.begin() + static_cast<std::ptrdiff_t>(ends[k + 1]), less);
            merged.push_back(ends[k + 1]);
        }
        ends.swap(merged);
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

WORD_BITS::~WORD_BITS() { Release(&words_); }

int WORD_BITS::Init(u32 size) {
    size_ = size;
    words__ = size / 64 + 1;
    // A clear word past the last lets Advance read one ahead unchecked.
    return Zeroed(&words_, words__ + 1) ? KX_OK : KX_ERR_NO_MEMORY;
}

u32 WORD_BITS::NextSet(u32 b) const {
    if (b >= size_) return NONE;
    u32 i = b / 64;
    u64 w = words_[i] & (~u64{0} << (b % 64));
    while (w == 0) {
        if (++i >= words__) return NONE;
        w = words_[i];
    }
    const u32 at = i * 64 + static_cast<u32>(std::countr_zero(w));
    return at < size_ ? at : NONE;
}

u32 WORD_BITS::CountBetween(u32 a, u32 b) const {
    if (a >= b) return 0;
    u32 i = a / 64, n = 0;
    u64 w = words_[i] & (~u64{0} << (a % 64));
    for (const u32 last = b / 64; i < last; w = words_[++i]) n += kxBitCount(w);
    return n + kxBitCount(w & ((u64{1} << (b % 64)) - 1));
}

u32 WORD_BITS::Advance(u32 from, u32 j) const {
    if (j == 0) return NextSet(from);
    if (from >= size_) return NONE;
    u32 i = from / 64;
    u64 bits = words_[i] & (~u64{0} << (from % 64));
    u64 upTo = RunningCounts(bits);
    // Whether the bit lies in this word or the next is a coin toss for the
    // branch predictor: both are counted and one is picked by masks.
    {
        const u64 next = words_[i + 1], nextUpTo = RunningCounts(next);
        const u32 p = static_cast<u32>(upTo >> 56);
        const u64 on = u64{0} - static_cast<u64>(j >= p);
        bits = (next & on) | (bits & ~on);
        upTo = (nextUpTo & on) | (upTo & ~on);
        j -= p & static_cast<u32>(on);
        i += static_cast<u32>(on & 1u);
    }
    for (;;) {
        const u32 p = static_cast<u32>(upTo >> 56);
        if (j < p) {
            const u32 at = i * 64 + SelectInWord(bits, upTo, j);
            return at < size_ ? at : NONE;
        }
        j -= p;
        if (++i >= words__) return NONE;
        bits = words_[i];
        upTo = RunningCounts(bits);
    }
}

MOVE_MAP::RANGE::~RANGE() {
    Release(&destAt);
    Release(&sourceAt);
}

MOVE_MAP::MOVE_MAP(u32 entryCount) : entries_(entryCount) {
    valid_ = sources_.Init(entryCount) == KX_OK && moving_.Init(entryCount, 0) == KX_OK &&
             Zeroed(&editsIn_, entryCount / 64 + 1) && Zeroed(&editedToIn_, entryCount / 64 + 1);
    if (!valid_) {
        // The inline lookups read these: with no clusters they read nothing.
        entries_ = 0;
        moving_.UnInit();
    }
}

MOVE_MAP::~MOVE_MAP() {
    for (u32 i = 0; i < rangeCount_; ++i) delete ranges_[i];
    delete general_;
    Release(&editsIn_);
    Release(&editedToIn_);
}

// The first lookup ends the plan: the executor's edits go to the table,
// not into a range whose words would be anchored again each time.
void MOVE_MAP::Fresh() {
    sealed_ = true;
    open_ = false;
    if (!stale_) return;
    for (u32 i = 0; i < rangeCount_; ++i) Anchor(ranges_[i]);
    if (unordered_) SortRuns();
    stale_ = false;
}

// Sources and destinations walked side by side: each word gets the pair of
// the first source (destination) at or after its start.
void MOVE_MAP::Anchor(RANGE* r) {
    const u32 sw0 = r->low / 64, dw0 = r->firstDest / 64;
    u32 sw = sw0, dw = dw0;
    for (u32 s = sources_.NextSet(r->low), d = r->dests.NextSet(r->firstDest); s != NONE && s <= r->high && d != NONE;
         s = sources_.NextSet(s + 1), d = r->dests.NextSet(d + 1)) {
        for (; sw <= s / 64; ++sw) r->destAt[sw - sw0] = d;
        for (; dw <= d / 64; ++dw) r->sourceAt[dw - dw0] = s;
    }
}

// What range r says c moves to, edits aside. A sealed range never changes,
// so a pair found once stays true: from the last one at or before c in the
// same or the previous word, the answer is as many destinations on as there
// are sources between.
u32 MOVE_MAP::InRange(const RANGE* r, u32 c) {
    if (c < r->low || c > r->high) return 0;
    u32 d;
    const PAIR_AT& at = nextAt_;
    if (at.r == r && at.from <= c && c / 64 - at.from / 64 <= 1) {
        if (c == at.from) return at.to;
        d = r->dests.Advance(at.to + 1, sources_.CountBetween(at.from + 1, c));
    } else {
        const u32 w = c / 64;
        u64 before = sources_.Word(w) & ((u64{1} << (c % 64)) - 1);
        if (w == r->low / 64) before &= ~u64{0} << (r->low % 64);  // another range's sources may share the word
        d = r->dests.Advance(r->destAt[w - r->low / 64], kxBitCount(before));
    }
    if (d == NONE) return 0;
    nextAt_ = PAIR_AT{r, c, d};
    return d;
}

u32 MOVE_MAP::Ranges(u32 c) {
    for (u32 i = 0; i < rangeCount_; ++i)
        if (c >= ranges_[i]->low && c <= ranges_[i]->high) return InRange(ranges_[i], c);
    return unordered_ ? InRuns(c) : 0;
}

u32 MOVE_MAP::GeneralNext(u32 c) { return general_->GetNextCluster(c); }
u32 MOVE_MAP::GeneralPrev(u32 c) { return general_->GetPrevCluster(c); }

u32 MOVE_MAP::EditedNext(u32 c) {
    auto e = edits_.find(c);
    return e != edits_.end() ? e->second : Base(c);
}

u32 MOVE_MAP::Prev(u32 c) {
    if (editedToIn_[c / 64]) {
        auto e = editedTo_.find(c);
        if (e != editedTo_.end()) return e->second;
    }
    for (u32 i = 0; i < rangeCount_; ++i) {
        RANGE* r = ranges_[i];
        if (!r->dests.IsSet(c)) continue;
        if (!sealed_ || stale_) Fresh();
        const PAIR_AT& at = prevAt_;
        u32 s;
        if (at.r == r && at.from <= c && c / 64 - at.from / 64 <= 1) {
            // The sources between lie within r's, which no other range's cross.
            s = c == at.from ? at.to : sources_.Advance(at.to + 1, r->dests.CountBetween(at.from + 1, c));
        } else {
            const u32 w = c / 64;
            s = sources_.Advance(r->sourceAt[w - r->firstDest / 64],
                                 kxBitCount(r->dests.Word(w) & ((u64{1} << (c % 64)) - 1)));
        }
        if (s != NONE) prevAt_ = PAIR_AT{r, c, s};
        // An edited source no longer goes to its place in the range.
        if (s != NONE && Moving(s) && !(editsIn_[s / 64] && edits_.count(s))) return s;
    }
    if (unordered_ && runDests_.IsSet(c)) {
        if (!sealed_ || stale_) Fresh();
        const u32 s = RunSourceOf(c);
        if (s != 0 && Moving(s) && !(editsIn_[s / 64] && edits_.count(s))) return s;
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
    if (sealed_) return false;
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
        const u32 words = entries_ / 64 + 1;
        if (!open || open->dests.Init(entries_) != KX_OK || !Zeroed(&open->destAt, words) ||
            !Zeroed(&open->sourceAt, words)) {
            delete open;
            return false;
        }
        open->low = c;
        open->firstDest = value;
        ranges_[rangeCount_++] = open;
        open_ = true;
    }
    stale_ = true;
    open->high = c;
    open->lastDest = value;
    open->dests.Set(value);
    sources_.Set(c);
    moving_.Set(c);
    return true;
}

void MOVE_MAP::DropReverse(u32 c, u32 to) {
    auto back = editedTo_.find(to);
    if (back != editedTo_.end() && back->second == c) {
        Count(editedToIn_, back->first, -1);
        editedTo_.erase(back);
    }
}

void MOVE_MAP::Edit(u32 c, u32 value) {
    try {
        auto e = edits_.find(c);
        if (e != edits_.end()) {
            DropReverse(c, e->second);
            e->second = value;
        } else {
            edits_.emplace(c, value);
            Count(editsIn_, c, 1);
        }
        auto [to, fresh] = editedTo_.try_emplace(value, c);
        if (fresh)
            Count(editedToIn_, value, 1);
        else
            to->second = c;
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
            DropReverse(c, e->second);
            edits_.erase(e);
            Count(editsIn_, c, -1);
        }
        moving_.Clear(c);
        return;
    }
    if (!moving_.IsSet(c) && (unordered_ ? AppendRun(c, value) : Append(c, value))) return;
    if (general_) return general_->SetNextCluster(c, value, 0);  // the runs outgrew their bound
    Edit(c, value);
}

void MOVE_MAP::HoldUnordered() {
    if (general_ || unordered_) return;
    if (rangeCount_ > 0 || !edits_.empty() || runDests_.Init(entries_) != KX_OK)
        ToGeneral();
    else
        unordered_ = true;
}

// More runs than this hold more than a FAT of the clusters would (a run and
// its place in byDest_ take 16 bytes, an entry 4).
namespace {
u32 RunsMost(u32 entries) { return entries / 4 > 64 ? entries / 4 : 64; }
}  // namespace

// A move that continues the last run lengthens it; a source once stored (a
// run cannot take it twice) or a move after the first lookup is an edit.
bool MOVE_MAP::AppendRun(u32 c, u32 value) {
    if (sealed_ || value < 2 || value >= entries_ || sources_.IsSet(c)) return false;
    try {
        if (!runs_.empty() && c == runs_.back().source + runs_.back().length &&
            value == runs_.back().dest + runs_.back().length) {
            ++runs_.back().length;
        } else {
            if (runs_.size() >= RunsMost(entries_)) {
                ToGeneral();
                return false;
            }
            runs_.push_back(RUN{c, value, 1});
        }
    } catch (const std::bad_alloc&) {
        valid_ = false;
        return false;
    }
    stale_ = true;
    sources_.Set(c);
    moving_.Set(c);
    runDests_.Set(value);
    return true;
}

// Sources are stored once each, so the runs sorted by source do not overlap;
// neighbours that continue each other become one.
void MOVE_MAP::SortRuns() {
    SortStretches(runs_, [](const RUN& a, const RUN& b) { return a.source < b.source; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (kept > 0) {
            RUN& p = runs_[kept - 1];
            if (runs_[i].source == p.source + p.length && runs_[i].dest == p.dest + p.length) {
                p.length += runs_[i].length;
                continue;
            }
        }
        runs_[kept++] = runs_[i];
    }
    runs_.resize(kept);
    try {
        byDest_.resize(kept);
    } catch (const std::bad_alloc&) {
        valid_ = false;
        byDest_.clear();
        return;
    }
    for (u32 i = 0; i < kept; ++i) byDest_[i] = i;
    SortStretches(byDest_, [this](u32 a, u32 b) { return runs_[a].dest < runs_[b].dest; });
    lastRun_ = lastDestRun_ = 0;
}

u32 MOVE_MAP::InRuns(u32 c) {
    const u32 n = static_cast<u32>(runs_.size());
    auto holds = [&](u32 i) { return i < n && c >= runs_[i].source && c - runs_[i].source < runs_[i].length; };
    u32 i = lastRun_;
    if (!holds(i) && !holds(++i)) {
        // The last run that starts at or before c.
        const auto at = std::upper_bound(runs_.begin(), runs_.end(), c, [](u32 x, const RUN& r) { return x < r.source; });
        if (at == runs_.begin()) return 0;
        i = static_cast<u32>(at - runs_.begin()) - 1;
        if (!holds(i)) return 0;
    }
    lastRun_ = i;
    return runs_[i].dest + (c - runs_[i].source);
}

u32 MOVE_MAP::RunSourceOf(u32 c) {
    const u32 n = static_cast<u32>(byDest_.size());
    auto holds = [&](u32 i) { return i < n && c >= runs_[byDest_[i]].dest && c - runs_[byDest_[i]].dest < runs_[byDest_[i]].length; };
    u32 i = lastDestRun_;
    if (!holds(i) && !holds(++i)) {
        const auto at = std::upper_bound(byDest_.begin(), byDest_.end(), c, [this](u32 x, u32 r) { return x < runs_[r].dest; });
        if (at == byDest_.begin()) return 0;
        i = static_cast<u32>(at - byDest_.begin()) - 1;
        if (!holds(i)) return 0;
    }
    lastDestRun_ = i;
    const RUN& r = runs_[byDest_[i]];
    return r.source + (c - r.dest);
}

void MOVE_MAP::DropRuns() {
    std::vector<RUN>().swap(runs_);
    std::vector<u32>().swap(byDest_);
    unordered_ = false;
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
    nextAt_ = prevAt_ = PAIR_AT{};
    DropRuns();
    edits_.clear();
    editedTo_.clear();
    moving_.UnInit();
}

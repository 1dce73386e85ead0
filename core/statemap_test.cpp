/*
 * Checks STATE_MAP at its edges first and at random afterwards. The fixed cases take sizes that
 * end inside a word, a map without an array, growth, a heap that runs dry, clipped ranges,
 * searches and limited counts. The parameterised suite then applies the same random ranges to a
 * map and to a vector of bools and compares the map's answers with slow models over the vector.
 * NONE plays two parts throughout: a search returns it when it finds nothing, and as an argument
 * it stands for a position past the end or for no limit.
 */
#include "core/statemap.h"
#include "core/kxmem.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

constexpr u32 NONE = STATE_MAP_NONE;

TEST(StateMap, InitAllocatesOneWordMoreThanTheBitsNeed) {
    STATE_MAP m;
    // The expected sizes follow size / 32 + 1: 64 bits get 3 words, 40 bits get 2 and 0 bits get
    // 1. The bit at the size therefore has a place in the array, yet it counts as neither set nor
    // clear.
    ASSERT_EQ(m.Init(64, 1), 0);
    EXPECT_EQ(m.GetWords(), 3u);
    EXPECT_EQ(m.GetSetCount(0, 63, NONE), 64u);
    EXPECT_EQ(m.IsSet(64), 0);
    EXPECT_EQ(m.IsClear(64), 0);
    EXPECT_EQ(m.GetBits()[2], 0u) << "bits above the size stay clear";

    ASSERT_EQ(m.Init(40, 1), 0);  // a second Init releases the first array
    EXPECT_EQ(m.GetWords(), 2u);
    // Bits 32 to 39 are the low eight of the second word, hence 0xFF; the 24 bits above them stay
    // zero.
    EXPECT_EQ(m.GetBits()[1], 0xFFu);
    // Those zero bits lie past the size, so the search must not report bit 40 as clear.
    EXPECT_EQ(m.GetNextClear(0), NONE);

    ASSERT_EQ(m.Init(0, 1), 0);
    EXPECT_EQ(m.GetWords(), 1u);
    EXPECT_EQ(m.IsSet(0), 0);
    EXPECT_EQ(m.IsClear(0), 0);
}

TEST(StateMap, EmptyMapIgnoresEverything) {
    STATE_MAP m;  // never initialised: no array at all
    m.Set(0);
    m.SetRange(0, 100);
    m.Clear(5);
    EXPECT_EQ(m.IsSet(0), 0);
    EXPECT_EQ(m.IsClear(0), 0);
    EXPECT_EQ(m.GetNextSet(0), NONE);
    EXPECT_EQ(m.GetNextClear(0), NONE);
    EXPECT_EQ(m.GetPrevSet(NONE), NONE);
    EXPECT_EQ(m.GetPrevClear(NONE), NONE);
    EXPECT_EQ(m.GetSetCount(0, NONE, NONE), 0u);
    EXPECT_EQ(m.GetClearCount(0, NONE, NONE), 0u);
    // Growing works without an earlier Init and yields ten clear bits.
    ASSERT_EQ(m.ExpandBitmap(10), 0);
    EXPECT_EQ(m.GetSize(), 10u);
    EXPECT_EQ(m.GetNextClear(0), 0u);
}

TEST(StateMap, ExpandAddsClearBitsAndKeepsTheOldOnes) {
    for (u32 extra : {10u, 100u}) {  // within the spare word, and with a new array
        SCOPED_TRACE(extra);
        STATE_MAP m;
        ASSERT_EQ(m.Init(40, 1), 0);
        ASSERT_EQ(m.ExpandBitmap(extra), 0);
        EXPECT_EQ(m.GetSize(), 40 + extra);
        // 40 + 10 = 50 bits still fit the two words from Init, while 40 + 100 = 140 bits need 140
        // / 32 + 1 = 5.
        EXPECT_EQ(m.GetWords(), extra == 10 ? 2u : 5u);
        EXPECT_EQ(m.GetSetCount(0, 39, NONE), 40u);
        EXPECT_EQ(m.GetClearCount(40, 40 + extra - 1, NONE), extra);
        EXPECT_EQ(m.GetNextClear(0), 40u);
        EXPECT_EQ(m.GetPrevSet(NONE), 39u);
    }
}

// The heap runs dry for as long as an instance lives.
struct NoMemory {
    NoMemory() { kxMemFailAfter(0); }
    // Runs on every way out of the scope, so a failed assertion cannot starve the tests that
    // follow.
    ~NoMemory() { kxMemFailAfter(0xFFFFFFFF); }
};

TEST(StateMap, AllocationFailureLeavesAUsableMap) {
    STATE_MAP m;
    {
        NoMemory dry;
        EXPECT_EQ(m.Init(1000, 1), KX_ERR_NO_MEMORY);
    }
    // Size and array have to go together: a size left behind by the failed Init would let the Set
    // below write through a null pointer.
    EXPECT_EQ(m.GetSize(), 0u);
    EXPECT_EQ(m.GetBits(), nullptr);
    m.Set(3);  // ignored, no array behind it
    EXPECT_EQ(m.GetNextClear(0), NONE);

    ASSERT_EQ(m.Init(40, 1), 0);
    // Kept to show that neither expansion swaps the array: the first stays inside the spare word,
    // and the second fails without giving up the old one.
    const u32* before = m.GetBits();
    {
        NoMemory dry;
        EXPECT_EQ(m.ExpandBitmap(10), 0) << "the spare word needs no memory";
        EXPECT_EQ(m.ExpandBitmap(100), KX_ERR_NO_MEMORY);
    }
    // 50 and not 150: the ten bits that fitted stay, the refused hundred add nothing.
    EXPECT_EQ(m.GetSize(), 50u);
    EXPECT_EQ(m.GetBits(), before);
    EXPECT_EQ(m.GetSetCount(0, 49, NONE), 40u);
}

TEST(StateMap, ExpandPastTheLargestSizeIsRefused) {
    STATE_MAP m;
    ASSERT_EQ(m.Init(100, 0), 0);
    m.Set(7);
    const u32* before = m.GetBits();
    // 100 bits plus 0xFFFFFFFF - 99 make 2^32, which wraps to 0 in 32 bits. The sum has to be
    // refused before it is used as a size, or the map would shrink to nothing.
    EXPECT_EQ(m.ExpandBitmap(0xFFFFFFFF - 99), KX_ERR_NO_MEMORY);
    EXPECT_EQ(m.GetSize(), 100u);
    EXPECT_EQ(m.GetBits(), before);
    EXPECT_EQ(m.GetNextSet(0), 7u);
}

// One range and the inclusive span left of it after clipping; the same row serves SetRange and
// ClearRange.
struct RangeCase {
    u32 size, start, count;
    u32 first, last;  // the bits expected set; first > last: none
};

TEST(StateMap, RangesAreClippedToTheMap) {
    const RangeCase cases[] = {
        {50, 30, 100, 30, 49},     // count runs past the end
        {50, 0, 0xFFFFFFFF, 0, 49},
        {50, 50, 1, 1, 0},         // starts at the size: nothing
        {50, 0xFFFFFFF0, 0x20, 1, 0},  // start + count wraps
        {200, 31, 2, 31, 32},      // straddles one word edge
        {200, 5, 150, 5, 154},     // partial, whole words, partial
        {200, 32, 64, 32, 95},     // exactly whole words
        {200, 10, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << ": " << c.start << "+" << c.count);
        // Two maps in opposite starting states take the same range, so a stray bit shows up in
        // either direction.
        STATE_MAP set, clear;
        ASSERT_EQ(set.Init(c.size, 0), 0);
        ASSERT_EQ(clear.Init(c.size, 1), 0);
        set.SetRange(c.start, c.count);
        clear.ClearRange(c.start, c.count);
        // Goes one bit past the end, where both IsSet and IsClear must answer 0.
        for (u32 b = 0; b <= c.size; ++b) {
            const bool in = c.first <= c.last && b >= c.first && b <= c.last;
            ASSERT_EQ(set.IsSet(b) != 0, in && b < c.size) << "bit " << b;
            ASSERT_EQ(clear.IsClear(b) != 0, in && b < c.size) << "bit " << b;
        }
        // For size 50 this takes word 1 and shifts out its low 18 bits, which leaves bits 50 to
        // 63. A range that overruns the end must not have set them.
        EXPECT_EQ(set.GetBits()[c.size / 32] >> (c.size % 32), 0u) << "bits above the size";
    }
}

TEST(StateMap, SearchesAtTheEnds) {
    STATE_MAP m;
    ASSERT_EQ(m.Init(100, 0), 0);
    EXPECT_EQ(m.GetNextSet(0), NONE);
    EXPECT_EQ(m.GetPrevSet(100), NONE);
    m.Set(0);
    m.Set(99);
    EXPECT_EQ(m.GetNextSet(100), NONE);
    EXPECT_EQ(m.GetNextSet(0), 0u);
    EXPECT_EQ(m.GetNextSet(1), 99u);
    // Backward searches leave out the position they are given, forward ones include it: with bit 0
    // set, GetNextSet(0) is 0, but nothing lies before 0.
    EXPECT_EQ(m.GetPrevSet(0), NONE);
    EXPECT_EQ(m.GetPrevSet(1), 0u);
    EXPECT_EQ(m.GetPrevSet(99), 0u);
    EXPECT_EQ(m.GetPrevSet(NONE), 99u);  // before past the size searches from the last bit

    m.SetRange(0, 100);
    EXPECT_EQ(m.GetNextClear(0), NONE) << "the clear bits above the size are not in the map";
    EXPECT_EQ(m.GetPrevClear(NONE), NONE);
    // Bit 96 opens the fourth word, so the forward search has to pass three full words to reach
    // it.
    m.Clear(96);
    EXPECT_EQ(m.GetNextClear(0), 96u);
    EXPECT_EQ(m.GetPrevClear(96), NONE);
    EXPECT_EQ(m.GetPrevClear(97), 96u);
}

TEST(StateMap, CountsStopAtMax) {
    STATE_MAP m;
    ASSERT_EQ(m.Init(100, 1), 0);
    EXPECT_EQ(m.GetSetCount(0, 99, 10), 10u);
    EXPECT_EQ(m.GetSetCount(0, 1000, NONE), 100u);
    EXPECT_EQ(m.GetSetCount(5, 5, 0), 1u);  // one bit counts whatever max says
    EXPECT_EQ(m.GetSetCount(5, 7, 0), 1u);  // so does the first bit within one word
    // Bits 5 and 40 lie in different words, and there a limit of 0 does give 0.
    EXPECT_EQ(m.GetSetCount(5, 40, 0), 0u);
    EXPECT_EQ(m.GetSetCount(9, 8, NONE), 0u);
    EXPECT_EQ(m.GetSetCount(100, 200, NONE), 0u);
    EXPECT_EQ(m.GetClearCount(0, 99, NONE), 0u);

    ASSERT_EQ(m.Init(100, 0), 0);
    EXPECT_EQ(m.GetClearCount(0, 1000, NONE), 100u) << "the bit at the size is not a clear bit";
    // The range holds 96 clear bits; the limits stop the count on a word edge and one bit after
    // it.
    EXPECT_EQ(m.GetClearCount(0, 95, 64), 64u);
    EXPECT_EQ(m.GetClearCount(0, 95, 65), 65u);
    EXPECT_EQ(m.GetClearCount(99, 99, NONE), 1u);
}

// Random ranges against a plain vector of bools, at sizes around word edges.
class StateMapModel : public testing::TestWithParam<u32> {};

// Counts bit by bit what GetSetCount and GetClearCount should return. The order of the checks
// matters: a one-bit range is answered before max is looked at.
u32 modelCount(const std::vector<bool>& v, u32 start, u32 end, u32 max, bool want) {
    const u32 size = static_cast<u32>(v.size());
    if (end < start || start >= size) return 0;
    auto bit = [&](u32 b) { return static_cast<u32>(v[b] == want); };
    if (start == end) return bit(start);
    // With a limit of 0 the first bit still counts if start and the clipped end share a word. The
    // end is clipped to size, not to size - 1: at size 64 the range 40..70 compares word 1 with
    // word 2 and gives 0.
    if (max == 0) return start / 32 == std::min(end, size) / 32 ? bit(start) : 0;
    u32 n = 0;
    for (u32 b = start; b <= end && b < size; ++b) n += bit(b);
    return std::min(n, max);
}

TEST_P(StateMapModel, AgreesWithAVectorOfBools) {
    const u32 size = GetParam();
    // Seeded from the size alone, so a failing round comes back the same on the next run.
    std::mt19937 rng(size * 7919 + 1);
    auto pick = [&](u32 hi) { return static_cast<u32>(rng() % (hi + 1)); };
    for (int round = 0; round < 20; ++round) {
        STATE_MAP m;
        const bool setAll = round % 2;
        ASSERT_EQ(m.Init(size, setAll), 0);
        std::vector<bool> v(size, setAll);
        for (int op = 0; op < 6; ++op) {
            // Starts reach two past the size and counts up to 40 beyond it, so ranges outside the
            // map and ranges running over its end both come up.
            const u32 start = pick(size + 2), count = pick(size + 40);
            const bool value = rng() % 2;
            if (value)
                m.SetRange(start, count);
            else
                m.ClearRange(start, count);
            for (u64 b = start; b < static_cast<u64>(start) + count && b < size; ++b) v[b] = value;
        }
        for (u32 b = 0; b <= size + 1; ++b) {
            SCOPED_TRACE(testing::Message() << "round " << round << " bit " << b);
            auto nextModel = [&](bool want) {
                for (u32 x = b; x < size; ++x)
                    if (v[x] == want) return x;
                return NONE;
            };
            auto prevModel = [&](bool want) {
                // min pulls a position past the size back to it, and x-- steps down before the
                // read: b = 0 reads nothing, b = size begins at size - 1.
                for (u32 x = std::min(b, size); x-- > 0;)
                    if (v[x] == want) return x;
                return NONE;
            };
            ASSERT_EQ(m.IsSet(b) != 0, b < size && v[b]);
            ASSERT_EQ(m.IsClear(b) != 0, b < size && !v[b]);
            ASSERT_EQ(m.GetNextSet(b), nextModel(true));
            ASSERT_EQ(m.GetNextClear(b), nextModel(false));
            ASSERT_EQ(m.GetPrevSet(b), prevModel(true));
            ASSERT_EQ(m.GetPrevClear(b), prevModel(false));
        }
        for (int q = 0; q < 50; ++q) {
            const u32 start = pick(size + 2), end = pick(size + 40);
            const u32 max = q % 3 == 0 ? NONE : pick(size + 1);
            SCOPED_TRACE(testing::Message() << start << ".." << end << " max " << max);
            ASSERT_EQ(m.GetSetCount(start, end, max), modelCount(v, start, end, max, true));
            ASSERT_EQ(m.GetClearCount(start, end, max), modelCount(v, start, end, max, false));
        }
    }
}

// 31, 32 and 33 surround a word edge, 64 ends on one, and 1000 leaves 8 bits in its last word.
INSTANTIATE_TEST_SUITE_P(Sizes, StateMapModel, testing::Values(0u, 1u, 31u, 32u, 33u, 64u, 1000u));

}  // namespace

// Collation, upper case and run-list intersection, from their edge cases.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_runlist.h"

namespace {

// One run: first cluster and length. The first field may also hold one of the special values for
// holes.
struct Piece {
    u32 lcn, length;
};

// Appends the runs in the order given. The caller frees the list with ntfsDestroyList.
RUN_TAG* List(const std::vector<Piece>& runs) {
    RUN_TAG* head = nullptr;
    for (const Piece& r : runs) InsertRun(&head, nullptr, r.lcn, r.length, RUN_POS_END);
    return head;
}

// Expands a list to its single clusters and skips holes, so two lists that split the same clusters
// differently compare equal.
std::set<u32> Clusters(const RUN_TAG* r) {
    std::set<u32> s;
    for (; r; r = r->next)
        if (ntfsRunHasClusters(r))
            for (u32 i = 0; i < r->length; ++i) s.insert(r->lcn + i);
    return s;
}

TEST(RunList, IntersectionHoldsEverySharedClusterAndNoHole) {
    struct Case {
        std::vector<Piece> a, b;
    } cases[] = {
        {{{10, 10}}, {{15, 10}}},
        {{{10, 10}}, {{20, 10}}},
        {{{10, 10}, {30, 10}}, {{12, 2}, {14, 22}}},
        {{{0, 10}, {20, 10}}, {{5, 21}}},
        {{{NTFS_SLCN_SPARSE, 50}, {5, 3}}, {{NTFS_SLCN_SPARSE, 20}, {NTFS_SLCN_NONE, 4}, {6, 1}}},
    };
    // The third case shares 12 to 19 and 30 to 35, across a border between two runs of b. In the
    // second the ranges only touch, so the result must be empty.
    for (const Case& c : cases) {
        RUN_TAG* la = List(c.a);
        RUN_TAG* lb = List(c.b);
        NTFS_RUNLIST a, b;
        ASSERT_EQ(a.Init(la), KX_OK);
        ASSERT_EQ(b.Init(lb), KX_OK);
        RUN_TAG* both = a & b;
        std::set<u32> want, ca = Clusters(la), cb = Clusters(lb);
        for (u32 x : ca)
            if (cb.count(x)) want.insert(x);
        EXPECT_EQ(Clusters(both), want);
        // Clusters drops holes silently, so they need a check of their own.
        for (RUN_TAG* r = both; r; r = r->next) EXPECT_TRUE(ntfsRunHasClusters(r));
        ntfsDestroyList(&both);
        // Against itself the result is a copy, freed apart from the list.
        RUN_TAG* self = a & a;
        ntfsDestroyList(&self);
        EXPECT_NE(a.head, nullptr);
        ntfsDestroyList(&la);
        ntfsDestroyList(&lb);
    }
}

// The same character is tried with several variants, since the result depends on both: 0x03C2
// stays itself in variant 1 and becomes 0x03A3 in the others.
TEST(Upcase, VariantsAndCollation) {
    struct Case {
        u32 c;
        int variant;
        u32 up;
    } cases[] = {{0x03C2, 1, 0x03C2}, {0x03C2, 2, 0x03A3}, {0x03C2, 0, 0x03A3}, {0x10D0, 2, 0x10D0},
                 {0x10D0, 1, 0x10A0}, {0x0131, 0, 0x0049}, {0x0131, 1, 0x0131}, {0x0102, 1, 0x0102},
                 {0x0101, 1, 0x0100}, {0x0061, 1, 0x0041}, {0x00FF, 1, 0x0178}, {0x3000, 1, 0x3000}};
    for (const Case& c : cases) EXPECT_EQ(ntfsUpcaseChar(c.c, c.variant), c.up) << std::hex << c.c;
    const u8 abc[] = {'a', 0, 'b', 0, 'c', 0};
    const u8 ABCD[] = {'A', 0, 'B', 0, 'C', 0, 'D', 0};
    // The names agree but for case over the common length, so the result is the first extra unit,
    // D or 0x44, negative when the first name is the shorter.
    EXPECT_EQ(ntfsCstrcmp(3, abc, 4, ABCD), -0x44);
    EXPECT_EQ(ntfsCstrcmp(4, ABCD, 3, abc), 0x44);
    // Without folding, a (0x61) would sort after B (0x42).
    EXPECT_LT(ntfsCstrcmp(1, abc, 1, ABCD + 2), 0);
    EXPECT_EQ(ntfsCstrcmp(3, abc, 3, ABCD), 0);
}

TEST(Layout, DefaultsAndPaths) {
    EXPECT_EQ(ntfsLogFileSize(104857599), 1048576u);
    // 1998848 is 488 * 4096, just under a hundredth of the argument.
    EXPECT_EQ(ntfsLogFileSize(200000000), 1998848u);
    EXPECT_EQ(ntfsLogFileSize(500000000), 4194304u);
    // These two values sit on either side of a step.
    EXPECT_EQ(ntfsDefaultSPC(1048575), 1u);
    EXPECT_EQ(ntfsDefaultSPC(1048576), 2u);
    EXPECT_EQ(ntfsDefaultSPC(4194304), 8u);
    EXPECT_EQ(ntfsNtToPosixTime(ntfsPosixToNtTime(1234567890)), 1234567890u);
    struct P {
        const char16_t* path;
        int valid;
    } paths[] = {{u"\\", 0}, {u"\\a", 1}, {u"a\\", 0}, {u"ab\\\\cd", 0}, {u"ab\\cd", 1}, {u"a:b", 0}};
    // A lone, trailing or doubled backslash and a colon are refused; a leading backslash before a
    // name is accepted.
    for (const P& p : paths) EXPECT_EQ(ValidPathAndFile(p.path), p.valid);
    std::u16string longItem(256, u'x');
    EXPECT_EQ(ValidPathAndFile(longItem.c_str()), 0);
}

}  // namespace

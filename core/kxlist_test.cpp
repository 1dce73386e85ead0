/*
 * Checks the linked list through small integer items: order, cursor position, error codes,
 * ownership and the text-carrying items. Table-driven scripts run one operation at a time, then
 * compare the whole chain, the cursor index and the cursor's value. The fixture tests cover
 * failures and deletion and share the g_deleted counter, which SetUp clears before each of them.
 * Where a trace is expected, its text is compared exactly.
 */
#include "core/kxlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kxmem.h"
#include "win32/win32.h"

namespace {

int g_deleted = 0;

// Each destruction bumps g_deleted, which lets tests tell a deleted item from one merely unlinked.
struct Num : KXLISTITEM {
    explicit Num(int v) : value(v) {}
    ~Num() override { ++g_deleted; }
    int value;
};

struct List : KXLIST {
    explicit List(u32 max = KXLIST_NO_LIMIT) : KXLIST(max) {}
    using KXLIST::Insert;
};

// The values head to tail, checking that previous links mirror next links.
std::vector<int> order(const List& l) {
    std::vector<int> out;
    const KXLISTITEM* prev = nullptr;
    for (const KXLISTITEM* p = l.GetHead(); p; p = p->next) {
        EXPECT_EQ(p->previous, prev);
        out.push_back(static_cast<const Num*>(p)->value);
        prev = p;
    }
    // A count that drifts from the real chain length fails here.
    EXPECT_EQ(out.size(), l.GetSize());
    return out;
}

int cursorValue(const List& l) {
    // The static_cast holds only while the list contains nothing but Num.
    return l.GetCursor() ? static_cast<const Num*>(l.GetCursor())->value : -1;
}

// A script step: 'a' insert after the cursor, 'b' insert before it,
// 'r' retrieve an index, 'x' remove and delete the cursor item.
struct Step {
    char op;
    int arg;
};

struct ScriptCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> order;
    u32 cursorIndex;
    int cursorValue;  // -1: no cursor
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class ListScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ListScript, OrderAndCursor) {
    const ScriptCase& c = GetParam();
    List l;
    for (const Step& s : c.steps) {
        KXLISTITEM* item = nullptr;
        switch (s.op) {
        case 'a':
            ASSERT_EQ(l.Insert(new Num(s.arg), 0), 0);
            break;
        case 'b':
            ASSERT_EQ(l.Insert(new Num(s.arg), 1), 0);
            break;
        case 'r':
            ASSERT_EQ(l.Retrieve(item, static_cast<u32>(s.arg)), 0);
            // Retrieving also moves the cursor, which later steps in a script rely on.
            ASSERT_EQ(item, l.GetCursor());
            break;
        case 'x':
            ASSERT_EQ(l.Remove(), 0);
            break;
        }
    }
    EXPECT_EQ(order(l), c.order);
    EXPECT_EQ(l.GetCursorIndex(), c.cursorIndex);
    EXPECT_EQ(cursorValue(l), c.cursorValue);
}

// InsertBeforeMiddleKeepsIndex: 'r' 1 puts the cursor on value 2, then 'b' 9 takes over index 1
// and pushes 2 to index 2, giving 1, 9, 2, 3. RemoveTailMovesCursorToHead: after three appends the
// cursor is on 3 at index 2; removing it leaves no successor, so the cursor goes to value 1 at
// index 0. The argument of 'x' is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, ListScript,
    ::testing::Values(
        ScriptCase{"AppendKeepsOrder", {{'a', 1}, {'a', 2}, {'a', 3}}, {1, 2, 3}, 2, 3},
        ScriptCase{"InsertLandsAfterRetrieved",
                   {{'a', 1}, {'a', 2}, {'a', 3}, {'r', 0}, {'a', 9}}, {1, 9, 2, 3}, 1, 9},
        ScriptCase{"InsertBeforeHeadBecomesHead", {{'a', 1}, {'a', 2}, {'r', 0}, {'b', 9}},
                   {9, 1, 2}, 0, 9},
        ScriptCase{"InsertBeforeMiddleKeepsIndex",
                   {{'a', 1}, {'a', 2}, {'a', 3}, {'r', 1}, {'b', 9}}, {1, 9, 2, 3}, 1, 9},
        ScriptCase{"RetrieveWalksBackFromCursor",
                   {{'a', 1}, {'a', 2}, {'a', 3}, {'a', 4}, {'r', 3}, {'r', 1}, {'a', 9}},
                   {1, 2, 9, 3, 4}, 2, 9},
        ScriptCase{"RemoveTailMovesCursorToHead", {{'a', 1}, {'a', 2}, {'a', 3}, {'x', 0}},
                   {1, 2}, 0, 1},
        ScriptCase{"RemoveMiddleKeepsIndexOnNext",
                   {{'a', 1}, {'a', 2}, {'a', 3}, {'r', 1}, {'x', 0}}, {1, 3}, 1, 3},
        ScriptCase{"RemoveHeadPromotesNext", {{'a', 1}, {'a', 2}, {'a', 3}, {'r', 0}, {'x', 0}},
                   {2, 3}, 0, 2},
        ScriptCase{"RemoveOnlyItemEmpties", {{'a', 1}, {'x', 0}}, {}, 0, -1}),
    [](const auto& p) { return std::string(p.param.name); });

class ListFixture : public ::testing::Test {
protected:
    void SetUp() override {
        g_deleted = 0;
        // Started before the capture call so the start-up figures stay out of the text the tests
        // compare.
        LibOpenMem();
        win32::OutputDebugStringCapture(true);
    }
    // 0xFFFFFFFF lifts the allocation limit, so a shortage armed by one test cannot reach the
    // next.
    void TearDown() override { kxMemFailAfter(0xFFFFFFFFu); }
    void fill(List& l, int n) {
        for (int i = 1; i <= n; ++i) ASSERT_EQ(l.Insert(new Num(i), 0), 0);
    }
};

TEST_F(ListFixture, RetrieveFailuresGiveNullAndKeepTheCursor) {
    List l;
    // A non-null start value proves that the failed call itself writes null.
    KXLISTITEM* item = &l;
    EXPECT_EQ(l.Retrieve(item, 0), KXLIST_EMPTY);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(l.Remove(item), KXLIST_EMPTY);

    fill(l, 3);
    ASSERT_EQ(l.Retrieve(item, 1), 0);
    EXPECT_EQ(l.Retrieve(item, 3), KXLIST_BAD_INDEX);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(l[7], nullptr);
    EXPECT_EQ(l.GetCursorIndex(), 1u);
    EXPECT_EQ(cursorValue(l), 2);
}

TEST_F(ListFixture, ChainShorterThanCountIsReported) {
    List l;
    fill(l, 3);
    KXLISTITEM* item = nullptr;
    ASSERT_EQ(l.Retrieve(item, 0), 0);
    KXLISTITEM* second = item->next;
    KXLISTITEM* third = second->next;
    // Cuts the chain to two nodes while the count stays 3; from index 0 the walk to 2 runs off the
    // end.
    second->next = nullptr;
    EXPECT_EQ(l.Retrieve(item, 2), KXLIST_BROKEN_CHAIN);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(l.GetCursorIndex(), 0u);
    EXPECT_EQ(std::string(win32::OutputDebugStringCapture(true)),
              "KXLIST::Retrieve()\r\n  list smaller than indicated size\r\n");
    // Restored before l is destroyed, since its flush follows the next links to reach the third
    // node.
    second->next = third;
}

TEST_F(ListFixture, FullListRefusesAndLeavesTheItemToTheCaller) {
    List l(2);
    fill(l, 2);
    EXPECT_TRUE(l.IsFull());
    Num* extra = new Num(3);
    EXPECT_EQ(l.Insert(extra, 0), KXLIST_FULL);
    EXPECT_EQ(l.GetSize(), 2u);
    EXPECT_EQ(g_deleted, 0);
    delete extra;
    // Null is accepted as a no-op even on a full list, because that check precedes the limit.
    EXPECT_EQ(l.Insert(nullptr, 0), 0);
    EXPECT_EQ(l.GetSize(), 2u);
}

TEST_F(ListFixture, MaxSizeNeverDropsBelowCount) {
    List l;
    fill(l, 4);
    EXPECT_EQ(l.SetMaxSize(1), 0);
    EXPECT_EQ(l.GetMaxSize(), 4u);
    EXPECT_EQ(std::string(win32::OutputDebugStringCapture(true)),
              "KXLIST::SetMaxSize()\r\n  requested max size < current size\r\n");
    EXPECT_TRUE(l.IsFull());
}

// Three items are added and the one at the cursor is handed over undeleted, so the flush deletes
// 2. Two more die with the list, making 4, and the handed-over item is left for the test to
// delete.
TEST_F(ListFixture, OwnershipOfRemovedFlushedAndDestroyedItems) {
    Num* handedOver = nullptr;
    {
        List l;
        EXPECT_EQ(l.FlushAll(), 0);
        fill(l, 3);
        KXLISTITEM* item = nullptr;
        ASSERT_EQ(l.Remove(item), 0);
        handedOver = static_cast<Num*>(item);
        EXPECT_EQ(handedOver->next, nullptr);
        EXPECT_EQ(handedOver->previous, nullptr);
        EXPECT_EQ(g_deleted, 0);
        EXPECT_EQ(l.FlushAll(), 0);
        EXPECT_EQ(g_deleted, 2);
        EXPECT_EQ(l.GetCursor(), nullptr);
        fill(l, 2);
    }
    EXPECT_EQ(g_deleted, 4);
    delete handedOver;
}

// Deleting the inner list runs its own flush, so the two numbers go with it.
TEST_F(ListFixture, ListsNestAsItems) {
    List outer;
    auto* inner = new List;
    inner->Insert(new Num(1), 0);
    inner->Insert(new Num(2), 0);
    ASSERT_EQ(outer.Insert(inner, 0), 0);
    EXPECT_EQ(outer.FlushAll(), 0);
    EXPECT_EQ(g_deleted, 2);
}

TEST_F(ListFixture, WideTextIsCopiedWithItsTerminator) {
    const char16_t src[] = u"VOL\u00e9";
    KXLISTSTRZULONG s;
    ASSERT_EQ(s.Init(src, 42), 0);
    EXPECT_NE(s.text, src);
    EXPECT_EQ(std::u16string(s.text), std::u16string(src));
    EXPECT_EQ(s.value, 42u);
    EXPECT_EQ(kxListItemValue(&s), 42u);
    KXLISTULONG u(7);
    EXPECT_EQ(kxListItemValue(&u), 7u);

    KXLISTSTRZULONG starved;
    kxMemFailAfter(0);
    EXPECT_EQ(starved.Init(src, 5), 3);
    // Init stores the value before it asks for memory, so it survives the failure.
    EXPECT_EQ(starved.value, 5u);
    EXPECT_EQ(starved.text, nullptr);
}

}  // namespace

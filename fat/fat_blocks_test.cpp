// The FAT in memory in both of its forms (plain blocks and run lists, the
// latter forced through the memory-availability override): chain, free,
// bad and chain-start answers against a plain model, and the block edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "core/kxle.h"
#include "core/kxmem.h"
#include "fat/fat_blocks.h"

namespace {

enum class Form { Plain, Runs };
void PrintTo(Form f, std::ostream* os) { *os << (f == Form::Plain ? "plain blocks" : "run lists"); }

class FatBlocks : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        if (GetParam() == Form::Runs) {
            // Less usable memory than 8 bytes an entry: blocks become run lists.
            kxMemSetUseVirtual();
            KX_MEMORY_FIGURES tiny{1024, 1024, 1024};
            kxSetMemoryFigures(&tiny);
        }
    }
    void TearDown() override {
        kxSetMemoryFigures(nullptr);
        kxMemResetForTests();
    }
    bool runs() const { return GetParam() == Form::Runs; }

    static FAT_BLOCKS* NewFat(u16 type, u32 entries) {
        FAT_BLOCKS* f = new FAT_BLOCKS(type, entries);
        EXPECT_TRUE(f && f->Valid());
        EXPECT_EQ(f->MakeNewFat(0), KX_OK);
        return f;
    }
};

// The FAT as a plain array, with the answers the FAT in memory must give.
struct Model {
    std::vector<u32> v;
    explicit Model(u32 n) : v(n, 0) {}
    static u32 Read(u32 x) { return x >= FAT_MARK_FIRST ? x | 0xF0000000u : x; }
    bool Used(u32 c) const { return c < 2 || v[c] != 0; }
    bool Bad(u32 c) const { return FatIsBad(v[c]); }
    // The entries that link to each cluster.
    std::vector<std::vector<u32>> Preds() const {
        std::vector<std::vector<u32>> p(v.size());
        for (u32 i = 2; i < v.size(); ++i)
            if (v[i] >= 2 && v[i] < v.size()) p[v[i]].push_back(i);
        return p;
    }
};

void ExpectSame(FAT_BLOCKS& f, const Model& m, const char* when) {
    SCOPED_TRACE(when);
    const u32 n = static_cast<u32>(m.v.size());
    const auto preds = m.Preds();
    u32 used = 0, starts = 0;
    for (u32 c = 2; c < n; ++c) {
        const bool start = m.v[c] != 0 && !m.Bad(c) && preds[c].empty();
        ASSERT_EQ(f.GetNextCluster(c), Model::Read(m.v[c])) << "entry " << c;
        ASSERT_EQ(f.usedMap->IsSet(c) != 0, m.Used(c)) << "used " << c;
        ASSERT_EQ(f.startMap->IsSet(c) != 0, start) << "start " << c;
        // A used cluster with one link in: that is its predecessor, whatever
        // edits came before.
        if (m.v[c] != 0 && preds[c].size() == 1) {
            ASSERT_EQ(f.GetPrevCluster(c), preds[c][0]) << "predecessor of " << c;
        }
        used += m.Used(c);
        starts += start;
    }
    EXPECT_EQ(f.CountUsedClusters(2, n - 1), used);
    EXPECT_EQ(f.CountFreeClusters(2, n - 1), n - 2 - used);
    EXPECT_EQ(f.CountClustChains(), starts);
    u32 bad = 2;
    for (u32 c = 2; c < n; ++c) {
        if (!m.Bad(c)) continue;
        ASSERT_EQ(f.GetNextBadCluster(bad), c);
        bad = c + 1;
    }
    EXPECT_EQ(f.GetNextBadCluster(bad), 0xFFFFFFFFu);
    // The disk form of every block.
    f.targetType = FAT_TYPE_32;
    for (u32 bn = 0; bn * 1024 < n; ++bn) {
        u8 disk[4096];
        ASSERT_EQ(f.GetBlockData(bn, disk, sizeof disk), KX_OK);
        for (u32 i = 0; i < 1024 && bn * 1024 + i < n; ++i) {
            u32 want = m.v[bn * 1024 + i] & 0x0FFFFFFF;
            ASSERT_EQ(kxGetLe32(disk + 4 * i), want) << "disk form of " << bn * 1024 + i;
        }
    }
}

// Chains made, grown, cut, moved and freed as the engine does, with bad
// clusters among them and, now and then, chain ends cross-linked into
// another chain (up to four links to one cluster).
TEST_P(FatBlocks, AnswersLikeAPlainModel) {
    const u32 n = 4000;  // four blocks, the last one short
    FAT_BLOCKS* f = NewFat(FAT_TYPE_32, n);
    EXPECT_EQ(f->useRunLists != 0, runs());
    Model m(n);
    auto set = [&](u32 c, u32 value) {
        f->SetNextCluster(c, value, 0);
        m.v[c] = value > 0x0FFFFFF6 ? value & 0x0FFFFFFF : value;
    };
    std::mt19937 rng(7);
    std::vector<std::vector<u32>> chains;
    auto freeCluster = [&](u32 near) -> u32 {
        for (u32 k = 0; k < n; ++k) {
            u32 c = 2 + (near + k) % (n - 2);
            if (m.v[c] == 0) return c;
        }
        return 0;
    };
    for (int step = 0; step < 1500; ++step) {
        const int op = static_cast<int>(rng() % 7);
        if (op <= 1 || chains.empty()) {  // a new chain, mostly contiguous
            std::vector<u32> ch;
            u32 at = static_cast<u32>(rng() % n), len = 1 + rng() % 40;
            for (u32 k = 0; k < len; ++k) {
                u32 c = freeCluster(rng() % 5 ? at + 1 : static_cast<u32>(rng()));
                if (!c) break;
                set(c, FAT_EOC);
                if (!ch.empty()) set(ch.back(), c);
                ch.push_back(c);
                at = c;
            }
            if (!ch.empty()) chains.push_back(ch);
        } else if (op == 2) {  // free a chain
            size_t i = rng() % chains.size();
            for (u32 c : chains[i]) set(c, 0);
            chains.erase(chains.begin() + static_cast<long>(i));
        } else if (op == 3) {  // cut a chain in two
            std::vector<u32>& ch = chains[rng() % chains.size()];
            if (ch.size() < 2) continue;
            size_t at = 1 + rng() % (ch.size() - 1);
            set(ch[at - 1], FAT_EOC);
            std::vector<u32> tail(ch.begin() + static_cast<long>(at), ch.end());
            ch.resize(at);
            chains.push_back(tail);
        } else if (op == 4) {  // move one cluster of a chain elsewhere
            std::vector<u32>& ch = chains[rng() % chains.size()];
            size_t at = rng() % ch.size();
            u32 to = freeCluster(static_cast<u32>(rng()));
            if (!to) continue;
            set(to, m.v[ch[at]]);
            if (at > 0) set(ch[at - 1], to);
            set(ch[at], 0);
            ch[at] = to;
        } else if (op == 6) {  // cross-links: ends of chains into one cluster of another
            const std::vector<u32>& into = chains[rng() % chains.size()];
            u32 target = into[rng() % into.size()];
            for (u32 k = 0, links = 1 + rng() % 4; k < links; ++k) {
                const std::vector<u32>& from = chains[rng() % chains.size()];
                if (m.v[from.back()] >= FAT_MARK_FIRST) set(from.back(), target);
            }
        } else {  // a free cluster goes bad, or a bad one is cleared
            u32 c = 2 + static_cast<u32>(rng() % (n - 2));
            if (m.v[c] == 0) set(c, FAT_BAD);
            else if (m.Bad(c)) set(c, 0);
        }
        if (step % 100 == 0) {
            ExpectSame(*f, m, "during the walk");
            if (HasFatalFailure()) break;
        }
    }
    ExpectSame(*f, m, "at the end");
    // GetPrevCluster finds a link wherever there is one, and nothing else.
    const auto preds = m.Preds();
    for (u32 c = 2; c < n; ++c) {
        const u32 p = f->GetPrevCluster(c);
        if (preds[c].empty())
            ASSERT_EQ(p, 0u) << c;
        else
            ASSERT_NE(std::find(preds[c].begin(), preds[c].end(), p), preds[c].end()) << c << " from " << p;
    }
    delete f;
}

// Given one of two entries that name a cluster, GetPrevCluster answers as
// its search of the blocks does (c's block, those below it from the nearest
// down, then those above); a wrong or useless guess changes nothing.
TEST_P(FatBlocks, AKnownPredecessorGivesTheAnswerOfTheSearch) {
    struct Case {
        const char* name;
        std::vector<std::pair<u32, u32>> links;
        u32 c, either, expected;
    };
    const std::vector<Case> cases = {
        {"both in c's block, the later one known", {{1500, 1600}, {1550, 1600}}, 1600, 1550, 1500},
        {"both in c's block, the earlier one known", {{1500, 1600}, {1550, 1600}}, 1600, 1500, 1500},
        {"two blocks below: the nearer one first", {{10, 2500}, {1100, 2500}}, 2500, 10, 1100},
        {"below before above", {{3500, 1500}, {100, 1500}}, 1500, 3500, 100},
        {"c's block before the one above", {{2100, 1200}, {1300, 1200}}, 1200, 2100, 1300},
        {"both above: the lower one first", {{3500, 100}, {2500, 100}}, 100, 3500, 2500},
        {"the known one does not name c", {{1500, 1600}, {1550, 1600}, {1700, 1701}}, 1600, 1700, 1500},
        {"the known one is c's only link", {{1500, 1600}}, 1600, 1500, 1500},
        {"three name c", {{3000, 1600}, {1550, 1600}, {1500, 1600}}, 1600, 3000, 1500},
        {"nothing names c", {{1600, 1601}}, 1600, 1500, 0},
        {"no guess", {{1500, 1600}, {1550, 1600}}, 1600, 0, 1500},
        {"a guess past the FAT", {{1500, 1600}, {1550, 1600}}, 1600, 4000, 1500},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FAT_BLOCKS* f = NewFat(FAT_TYPE_32, 4000);
        for (auto [from, to] : k.links) {
            if (f->GetNextCluster(to) == 0) f->SetNextCluster(to, FAT_EOC, 0);
            f->SetNextCluster(from, to, 0);
        }
        const u32 guessed = f->GetPrevCluster(k.c, k.either);
        EXPECT_EQ(f->GetPrevCluster(k.c), k.expected);
        EXPECT_EQ(guessed, k.expected);
        delete f;
    }
}

TEST_P(FatBlocks, BlocksOfAFatOf2050Entries) {
    FAT_BLOCKS* f = NewFat(FAT_TYPE_16, 2050);
    const u32 sizes[] = {1024, 1024, 2};
    for (u32 bn = 0; bn < 3; ++bn) {
        SYS_BLOCK_ENTRY* e = nullptr;
        ASSERT_EQ(f->FindBlock(bn, &e), KX_OK);
        EXPECT_EQ(e->entries, sizes[bn]);
        EXPECT_TRUE(e->flags & SBE_ALL_ZERO);
    }
    SYS_BLOCK_ENTRY* none = nullptr;
    EXPECT_EQ(f->FindBlock(3, &none), FAT_ERR_BLOCK_NOT_FOUND);
    f->SetNextCluster(2049, 7, 0);
    EXPECT_EQ(f->GetNextCluster(2049), 7u);
    f->SetNextCluster(2050, 7, 0);  // past the FAT: refused
    EXPECT_EQ(f->GetNextCluster(2050), 0u);
    EXPECT_EQ(f->GetNextFreeCluster(2050), 0xFFFFFFFFu);
    EXPECT_EQ(f->CountUsedClusters(2, 0xFFFFFFFF), 1u);
    delete f;
}

TEST_P(FatBlocks, MarksReadWithTheTopBitsSet) {
    FAT_BLOCKS* f = NewFat(FAT_TYPE_16, 3000);
    f->SetNextCluster(100, 0xFFFFFFF7, 0);
    f->SetNextCluster(101, 0x0FFFFFF8, 0);
    f->SetNextCluster(102, 0xFFFFFFFF, 0);
    EXPECT_EQ(f->GetNextCluster(100), FAT_BAD);
    EXPECT_EQ(f->GetNextCluster(101), 0xFFFFFFF8u);
    EXPECT_EQ(f->GetNextCluster(102), FAT_EOC);
    f->targetType = FAT_TYPE_16;
    u8 disk[2048];
    ASSERT_EQ(f->GetBlockData(0, disk, sizeof disk), KX_OK);
    EXPECT_EQ(kxGetLe16(disk + 200), 0xFFF7) << "written back as a 16-bit bad mark";
    EXPECT_EQ(kxGetLe16(disk + 204), 0xFFFF);
    EXPECT_EQ(f->GetNextBadCluster(2), 100u);
    EXPECT_FALSE(f->startMap->IsSet(100)) << "a bad cluster starts no chain";
    delete f;
}

TEST_P(FatBlocks, ABlockWhoseLastEntryIsClearedHoldsNothing) {
    FAT_BLOCKS* f = NewFat(FAT_TYPE_32, 5000);
    f->SetNextCluster(3000, 3001, 0);
    f->SetNextCluster(3001, FAT_EOC, 0);
    EXPECT_EQ(f->highestBlock, 2u);
    f->SetNextCluster(3000, 0, 0);
    f->SetNextCluster(3001, 0, 0);
    SYS_BLOCK_ENTRY* e = nullptr;
    ASSERT_EQ(f->FindBlock(2, &e), KX_OK);
    EXPECT_TRUE(e->flags & SBE_ALL_ZERO);
    EXPECT_EQ(e->data, nullptr);
    EXPECT_EQ(f->highestBlock, 0u);
    EXPECT_EQ(f->GetNextCluster(3001), 0u);
    EXPECT_TRUE(e->flags & SBE_CHANGED) << "the zeros still have to reach the disk";
    f->SetNextCluster(3001, 5, 0);  // and the block takes entries again
    EXPECT_EQ(f->GetNextCluster(3001), 5u);
    delete f;
}

// Starts of chains as the engine makes and changes them.
TEST_P(FatBlocks, ChainStartsStayExact) {
    FAT_BLOCKS* f = NewFat(FAT_TYPE_32, 300);
    auto chain = [&](std::vector<u32> cs) {  // allocate then link, as LinkNewClust does
        for (size_t i = 0; i < cs.size(); ++i) {
            f->SetNextCluster(cs[i], FAT_EOC, 0);
            if (i) f->SetNextCluster(cs[i - 1], cs[i], 0);
        }
    };
    chain({2, 3, 4});
    chain({50, 40, 60});
    EXPECT_EQ(f->CountClustChains(), 2u);
    EXPECT_EQ(f->GetNextStartingCluster(0), 2u);
    EXPECT_EQ(f->GetNextStartingCluster(3), 50u);
    f->SetNextCluster(3, FAT_EOC, 0);  // cut: 4 heads a chain of its own
    EXPECT_EQ(f->GetNextStartingCluster(3), 4u);
    EXPECT_EQ(f->CountClustChains(), 3u);
    f->SetNextCluster(60, 4, 0);  // join it behind 60
    EXPECT_EQ(f->CountClustChains(), 2u);
    f->SetNextCluster(100, FAT_BAD, 0);
    EXPECT_EQ(f->CountClustChains(), 2u) << "a bad cluster is no chain";
    f->SetNextCluster(50, 0, 0);  // free the head: 40 heads the rest
    EXPECT_EQ(f->GetNextStartingCluster(5), 40u);
    // Entries 0 and 1 hold the media byte and flags (or, during a
    // protected update, the type byte): never links.
    f->SetNextCluster(1, 0x06, 0);
    f->SetNextCluster(6, FAT_EOC, 0);
    EXPECT_TRUE(f->startMap->IsSet(6));
    EXPECT_EQ(f->GetPrevCluster(6), 0u);
    EXPECT_EQ(f->GetPrevCluster(4), 60u);
    delete f;
}

TEST_P(FatBlocks, ReservedClustersAreNeverFree) {
    FAT_BLOCKS* f = NewFat(FAT_TYPE_16, 3000);
    f->SetNextCluster(10, FAT_EOC, 0);
    f->ReserveClusters(5, 20);
    EXPECT_EQ(f->GetNextFreeCluster(2), 2u);
    EXPECT_EQ(f->GetNextFreeCluster(5), 21u);
    EXPECT_EQ(f->CountFreeClusters(2, 29), 28u - 16u + 0u) << "reserved and used clusters are not free";
    EXPECT_EQ(f->CountUsedClusters(2, 29), 1u);
    f->FreeReservedClusters(5, 9);
    EXPECT_EQ(f->GetNextFreeCluster(5), 5u);
    EXPECT_EQ(f->GetNextUsedCluster(2), 10u);
    f->ReserveClusters(30, 29);  // an empty range
    EXPECT_EQ(f->GetNextFreeCluster(30), 30u);
    f->ReserveClusters(2, 2999);
    EXPECT_EQ(f->GetNextFreeCluster(2), 0xFFFFFFFFu);
    EXPECT_EQ(f->CountFreeClusters(0, 0xFFFFFFFF), 0u);
    delete f;
}

TEST_P(FatBlocks, GrowsByFreeEntries) {
    FAT_BLOCKS* f = NewFat(FAT_TYPE_32, 1500);
    for (u32 c = 1030; c < 1499; ++c) f->SetNextCluster(c, c + 1, 0);  // a value run to the end
    f->SetNextCluster(1499, FAT_EOC, 0);
    ASSERT_EQ(f->IncreaseClusters(2000), KX_OK);
    EXPECT_EQ(f->entryCount, 3500u);
    SYS_BLOCK_ENTRY* e = nullptr;
    ASSERT_EQ(f->FindBlock(1, &e), KX_OK);
    EXPECT_EQ(e->entries, 1024);
    ASSERT_EQ(f->FindBlock(3, &e), KX_OK);
    EXPECT_EQ(e->entries, 3500 - 3072);
    EXPECT_EQ(f->GetNextCluster(1499), FAT_EOC);
    EXPECT_EQ(f->GetNextCluster(1500), 0u);
    EXPECT_EQ(f->GetNextFreeCluster(1499), 1500u);
    EXPECT_EQ(f->CountFreeClusters(2, 3499), 3498u - 470u);
    f->SetNextCluster(3499, 7, 0);
    EXPECT_EQ(f->GetNextCluster(3499), 7u);
    // Links made before and after the growth both lead back.
    EXPECT_EQ(f->GetPrevCluster(1499), 1498u);
    f->SetNextCluster(1499, 3000, 0);
    f->SetNextCluster(3000, FAT_EOC, 0);
    EXPECT_EQ(f->GetPrevCluster(3000), 1499u);
    EXPECT_EQ(f->IncreaseClusters(0), KX_OK);
    delete f;
}

// A relocation map keeps destinations, which are not chains: with the loose
// start map GetPrevCluster still answers for a cluster that holds nothing.
TEST_P(FatBlocks, LooseMapAnswersForEmptyDestinations) {
    FAT_BLOCKS* strict = NewFat(FAT_TYPE_16, 3000);
    FAT_BLOCKS* loose = new FAT_BLOCKS(FAT_TYPE_16, 3000);
    ASSERT_EQ(loose->MakeNewFat(1), KX_OK);
    for (FAT_BLOCKS* f : {strict, loose}) f->SetNextCluster(10, 2500, 0);
    EXPECT_EQ(strict->GetPrevCluster(2500), 0u);
    EXPECT_EQ(loose->GetPrevCluster(2500), 10u);
    delete strict;
    delete loose;
}

TEST_P(FatBlocks, NothingIsSetBeforeTheFatIsThere) {
    FAT_BLOCKS f(FAT_TYPE_16, 3000);
    f.SetNextCluster(5, 6, 0);
    EXPECT_EQ(f.GetNextCluster(5), 0u);
    EXPECT_EQ(f.GetPrevCluster(6), 0u);
    EXPECT_EQ(f.GetNextBadCluster(2), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Forms, FatBlocks, ::testing::Values(Form::Plain, Form::Runs),
                         [](const auto& p) { return p.param == Form::Plain ? "Plain" : "RunLists"; });

// The run-list edits, with the runs of a block looked at directly.
class RunLists : public ::testing::Test {
protected:
    void SetUp() override {
        kxMemSetUseVirtual();
        KX_MEMORY_FIGURES tiny{1024, 1024, 1024};
        kxSetMemoryFigures(&tiny);
        fat = new FAT_BLOCKS(FAT_TYPE_16, 4000);
        ASSERT_TRUE(fat->useRunLists);
        ASSERT_EQ(fat->MakeNewFat(0), KX_OK);
    }
    void TearDown() override {
        delete fat;
        kxSetMemoryFigures(nullptr);
        kxMemResetForTests();
    }
    std::vector<std::vector<u32>> Runs(u32 bn) {
        SYS_BLOCK_ENTRY* e = nullptr;
        EXPECT_EQ(fat->FindBlock(bn, &e), KX_OK);
        EXPECT_TRUE(e->flags & SBE_RUN_LIST);
        std::vector<std::vector<u32>> out;
        const FAT_RUN* r = static_cast<const FAT_RUN*>(e->data);
        for (u32 i = 0; i < e->runs; ++i) out.push_back({r[i].start, r[i].length, r[i].first});
        return out;
    }
    using R = std::vector<std::vector<u32>>;
    FAT_BLOCKS* fat = nullptr;
};

TEST_F(RunLists, SplitAndJoin) {
    fat->SetNextCluster(1024 + 5, 6, 0);
    EXPECT_EQ(Runs(1), (R{{0, 5, 0}, {5, 1, 6}, {6, 1018, 0}}));
    fat->SetNextCluster(1024 + 6, 7, 0);
    EXPECT_EQ(Runs(1), (R{{0, 5, 0}, {5, 2, 6}, {7, 1017, 0}}));
    fat->SetNextCluster(1024 + 7, 9, 0);  // not 8: no join
    EXPECT_EQ(Runs(1), (R{{0, 5, 0}, {5, 2, 6}, {7, 1, 9}, {8, 1016, 0}}));
    fat->SetNextCluster(1024 + 7, 8, 0);  // now it continues the run before
    EXPECT_EQ(Runs(1), (R{{0, 5, 0}, {5, 3, 6}, {8, 1016, 0}}));
    fat->SetNextCluster(1024 + 6, 0, 0);  // a hole inside the run
    EXPECT_EQ(Runs(1), (R{{0, 5, 0}, {5, 1, 6}, {6, 1, 0}, {7, 1, 8}, {8, 1016, 0}}));
    for (u32 i : {5u, 7u}) fat->SetNextCluster(1024 + i, 0, 0);
    SYS_BLOCK_ENTRY* e = nullptr;
    ASSERT_EQ(fat->FindBlock(1, &e), KX_OK);
    EXPECT_TRUE(e->flags & SBE_ALL_ZERO) << "every run joined back into nothing";
}

TEST_F(RunLists, AZeroRunIsNeverExtendedByAValue) {
    fat->SetNextCluster(1024 + 10, 2000, 0);
    EXPECT_EQ(Runs(1), (R{{0, 10, 0}, {10, 1, 2000}, {11, 1013, 0}}));
    fat->SetNextCluster(1034, 10, 0);
    EXPECT_EQ(Runs(1), (R{{0, 10, 0}, {10, 1, 10}, {11, 1013, 0}}));
    EXPECT_EQ(fat->GetNextCluster(1034), 10u);
}

TEST_F(RunLists, EndMarksDoNotRunIntoFreeEntries) {
    // A FAT16 end mark widens to 0xFFFFFFFF; one past it wraps to 0 and
    // must not make the free entry behind it part of the run.
    fat->SetNextCluster(1024 + 20, 0xFFFFFFFF, 0);
    fat->SetNextCluster(1024 + 19, 0x0FFFFFF6, 0);
    EXPECT_EQ(Runs(1), (R{{0, 19, 0}, {19, 1, 0x0FFFFFF6}, {20, 1, 0x0FFFFFFF}, {21, 1003, 0}}));
    EXPECT_EQ(fat->GetNextCluster(1024 + 21), 0u);
    EXPECT_EQ(fat->CountUsedClusters(1024, 2047), 2u);
}

TEST_F(RunLists, ManyRunsGrowTheList) {
    for (u32 i = 0; i < 1024; i += 2) fat->SetNextCluster(1024 + i, 0x0FFFFFFF, 0);
    SYS_BLOCK_ENTRY* e = nullptr;
    ASSERT_EQ(fat->FindBlock(1, &e), KX_OK);
    EXPECT_EQ(e->runs, 1024);
    EXPECT_GE(e->dataSize, 1024 * 8);
    for (u32 i = 0; i < 1024; ++i) EXPECT_EQ(fat->GetNextCluster(1024 + i), i % 2 ? 0u : FAT_EOC) << i;
}

}  // namespace

namespace {

TEST(BlockTable, KeepsDescriptorsSorted) {
    BLOCK_TABLE t(4);
    ASSERT_TRUE(t.Valid());
    SYS_BLOCK_ENTRY* e = nullptr;
    EXPECT_EQ(t.FindEntry(0, &e), FAT_ERR_BLOCK_NOT_FOUND) << "empty";
    for (u32 n : {10u, 30u, 20u}) {
        SYS_BLOCK_ENTRY d{};
        d.blockNumber = n;
        ASSERT_EQ(t.AddEntry(&d), KX_OK);
    }
    SYS_BLOCK_ENTRY dup{};
    dup.blockNumber = 20;
    EXPECT_EQ(t.AddEntry(&dup), FAT_ERR_BLOCK_PRESENT);
    dup.blockNumber = 5;
    ASSERT_EQ(t.AddEntry(&dup), KX_OK);
    dup.blockNumber = 40;
    EXPECT_EQ(t.AddEntry(&dup), FAT_ERR_TABLE_FULL);
    EXPECT_EQ(t.lowest, 5u);
    EXPECT_EQ(t.highest, 30u);
    for (u32 i = 0; i + 1 < t.count; ++i) EXPECT_LT(t.entries[i].blockNumber, t.entries[i + 1].blockNumber);
    for (u32 n : {30u, 5u, 20u, 10u, 20u}) {
        ASSERT_EQ(t.FindEntry(n, &e), KX_OK);
        EXPECT_EQ(e->blockNumber, n);
    }
    EXPECT_EQ(t.FindEntry(15, &e), FAT_ERR_BLOCK_NOT_FOUND);
    EXPECT_EQ(t.FindEntry(31, &e), FAT_ERR_BLOCK_NOT_FOUND);
}

// More blocks than one index table holds.
TEST(BlockStore, FatsSpanSeveralIndexTables) {
    const u32 n = 1500 * 1024 + 7;
    FAT_BLOCKS f(FAT_TYPE_32, n);
    ASSERT_TRUE(f.Valid());
    ASSERT_EQ(f.MakeNewFat(0), KX_OK);
    EXPECT_EQ(f.GetBlockCount(), 1501u);
    for (u32 c : {2u, 999u * 1024, 1000u * 1024 + 5, 1400u * 1024, n - 1}) f.SetNextCluster(c, FAT_EOC, 0);
    for (u32 c : {2u, 999u * 1024, 1000u * 1024 + 5, 1400u * 1024, n - 1}) EXPECT_EQ(f.GetNextCluster(c), FAT_EOC) << c;
    EXPECT_EQ(f.CountUsedClusters(2, n - 1), 5u);
    EXPECT_EQ(f.GetNextUsedCluster(1000 * 1024), 1000u * 1024 + 5);
    EXPECT_EQ(f.highestBlock, 1500u);
    SYS_BLOCK_ENTRY* e = nullptr;
    ASSERT_EQ(f.FindBlock(1500, &e), KX_OK);
    EXPECT_EQ(e->entries, 7);
}

// Lookups between additions, an addition that shifts descriptors inside
// their table, and numbers too far apart for a direct index.
TEST(BlockStore, FindsEveryBlockHoweverItCame) {
    SYSTEM_BLOCKS s;
    s.SetBlockSize(4);
    std::vector<u32> added;
    auto add = [&](u32 n) {
        u8 data[4] = {static_cast<u8>(n), static_cast<u8>(n >> 8), static_cast<u8>(n >> 16), 1};
        ASSERT_EQ(s.AddBlock(n, data, 0, 1, 0, nullptr), KX_OK);
        added.push_back(n);
    };
    auto expectAll = [&](const char* when) {
        SCOPED_TRACE(when);
        for (u32 n : added) {
            u8 got[4] = {};
            ASSERT_EQ(s.GetBlockData(n, got, sizeof got), KX_OK) << n;
            EXPECT_EQ(got[0] | got[1] << 8 | got[2] << 16, static_cast<int>(n));
        }
    };
    SYS_BLOCK_ENTRY* e = nullptr;
    EXPECT_EQ(s.FindBlock(0, &e), FAT_ERR_BLOCK_NOT_FOUND) << "empty";
    for (u32 n : {10u, 30u}) add(n);
    expectAll("in order");
    add(20);  // between the two: the descriptor of 30 moves up
    expectAll("after an insertion");
    EXPECT_EQ(s.FindBlock(25, &e), FAT_ERR_BLOCK_NOT_FOUND);
    EXPECT_EQ(s.FindBlock(31, &e), FAT_ERR_BLOCK_NOT_FOUND);
    add(5000000);
    expectAll("one far away");
    EXPECT_EQ(s.FindBlock(4999999, &e), FAT_ERR_BLOCK_NOT_FOUND);
}

}  // namespace

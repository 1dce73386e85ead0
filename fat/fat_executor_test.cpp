// The cluster relocation executor on volumes made by mkfs.fat and filled by
// mtools: random move maps of every shape (chains, cycles longer than a job
// queue squeezed through the memory figures, destinations all busy) are
// carried out, and afterwards fsck.fat finds nothing, every file reads what
// mtools put in and every moved cluster holds its source's old data. Maps
// that cannot be carried out are refused before any write; a run cut short
// by a failing write or a cancel leaves a volume that only has lost
// clusters.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <utility>

#include "core/kxpartedit.h"
#include "fat/fat_executor.h"
#include "fat/fat_move.h"
#include "fat/fat_move_map.h"
#include "fat_move_fixture.h"

namespace fatmove {
namespace {

using Moves = std::vector<std::pair<u32, u32>>;

enum class Shape {
    Mixed,       // sources to sources and to free clusters: chains and cycles as they come
    Cycles,      // cycles of 2, 3 and several times the queue
    Chains,      // chains of 1 up to several times the queue, each ending in a free cluster
    Busy,        // every destination is itself a source
    TwoCycles,   // `count` swaps of two clusters
    EdgeChains,  // chains ending at the edges of the free clusters left: no room for temporaries
    WholeFiles,  // every cluster of whole files, to the lowest free clusters
};

class Executor : public MoveVolume {
protected:
    // Data clusters in use (not bad); free ones among them and a little
    // beyond, the rest of the volume staying free; all free ones.
    std::vector<u32> used, freeLow, freeAll;
    std::set<u32> dirClusters;

    void Survey() {
        FAT_VARS* v = vol->vars;
        used.clear(), freeLow.clear(), freeAll.clear();
        u32 lastUsed = 2;
        for (u32 c = 2; c <= v->GetLastClust(); ++c) {
            u32 e = v->fat->GetNextCluster(c);
            if (e != 0 && !FatIsBad(e)) used.push_back(c), lastUsed = c;
        }
        for (u32 c = 2; c <= v->GetLastClust(); ++c) {
            if (v->fat->GetNextCluster(c) != 0) continue;
            freeAll.push_back(c);
            if (c < lastUsed + 300 && c < v->GetLastClust()) freeLow.push_back(c);
        }
        ASSERT_EQ(vol->BuildDirTable(), KX_OK);
        dirClusters.clear();
        for (u32 i = 0; i < vol->dirTable->count; ++i) dirClusters.insert(vol->dirTable->entries[i].dirClust);
    }

    static std::vector<u32> Pick(std::vector<u32> from, std::size_t n, std::mt19937& rng) {
        std::shuffle(from.begin(), from.end(), rng);
        from.resize(std::min(n, from.size()));
        return from;
    }

    Moves Plan(Shape shape, std::uint32_t seed, u32 count, u32 queue) {
        std::mt19937 rng(seed);
        Moves m;
        u32 q = queue ? queue : 8;
        auto ring = [&](const std::vector<u32>& c) {
            for (std::size_t i = 0; i < c.size(); ++i) m.push_back({c[i], c[(i + 1) % c.size()]});
        };
        auto chain = [&](const std::vector<u32>& c, u32 end) {
            for (std::size_t i = 0; i < c.size(); ++i) m.push_back({c[i], i + 1 < c.size() ? c[i + 1] : end});
        };
        switch (shape) {
            case Shape::Mixed: {
                std::vector<u32> sources = Pick(used, count, rng);
                // On FAT32 the root directory's first cluster moves too.
                u32 root = vol->vars->fatType == FAT_TYPE_32 ? vol->vars->rootClust : 0;
                if (root && std::find(sources.begin(), sources.end(), root) == sources.end()) sources[0] = root;
                std::vector<u32> pool = sources, extra = Pick(freeLow, count / 2, rng);
                pool.insert(pool.end(), extra.begin(), extra.end());
                std::shuffle(pool.begin(), pool.end(), rng);
                for (std::size_t i = 0; i < sources.size(); ++i) m.push_back({sources[i], pool[i]});
                break;
            }
            case Shape::Cycles:
            case Shape::Chains: {
                std::vector<u32> lengths = shape == Shape::Cycles ? std::vector<u32>{2, 2, 3, q + 1, 2 * q + 3, 5 * q}
                                                                  : std::vector<u32>{1, 4, q + 2, 3 * q, 6 * q};
                u32 need = 0;
                for (u32 l : lengths) need += l;
                std::vector<u32> pool = Pick(used, need, rng), ends = Pick(freeLow, lengths.size(), rng);
                std::size_t at = 0;
                for (std::size_t i = 0; i < lengths.size(); ++i) {
                    std::vector<u32> c(pool.begin() + at, pool.begin() + at + lengths[i]);
                    at += lengths[i];
                    if (shape == Shape::Cycles)
                        ring(c);
                    else
                        chain(c, ends[i]);
                }
                break;
            }
            case Shape::Busy: {
                std::vector<u32> sources = Pick(used, count, rng), dests = sources;
                std::shuffle(dests.begin(), dests.end(), rng);
                for (std::size_t i = 0; i < sources.size(); ++i) m.push_back({sources[i], dests[i]});
                break;
            }
            case Shape::TwoCycles: {
                if (used.size() < 2 * count) {
                    ADD_FAILURE() << "only " << used.size() << " clusters in use";
                    return m;
                }
                std::vector<u32> pool = Pick(used, 2 * count, rng);
                for (u32 i = 0; i < count; ++i) ring({pool[2 * i], pool[2 * i + 1]});
                break;
            }
            case Shape::EdgeChains: {
                // From the lowest free cluster (everything below it is in
                // use) to a high one, above which the rest is held back.
                u32 high = freeAll[freeAll.size() / 2];
                vol->vars->ReserveClusts(high + 1, vol->vars->GetLastClust());
                std::vector<u32> pool = Pick(used, 3 * q + 7, rng);
                chain(std::vector<u32>(pool.begin(), pool.begin() + 3 * q), freeAll.front());
                chain(std::vector<u32>(pool.begin() + 3 * q, pool.end()), high);
                break;
            }
            case Shape::WholeFiles: {
                FAT_VARS* v = vol->vars;
                std::size_t next = 0;
                for (u32 c : used) {
                    if (m.size() >= count) break;
                    if (dirClusters.count(c) || v->fat->GetPrevCluster(c) != 0) continue;
                    std::vector<u32> file;
                    for (u32 x = c; x && file.size() <= v->clusters; x = vol->NextChainClust(x)) file.push_back(x);
                    if (file.size() < 2 || next + file.size() > freeLow.size()) continue;
                    for (u32 x : file) m.push_back({x, freeLow[next++]});
                }
                break;
            }
        }
        return m;
    }

    void Install(const Moves& m) {
        FAT_VARS* v = vol->vars;
        delete v->moveMap;
        v->moveMap = new MOVE_MAP(v->clusters + 2);
        ASSERT_TRUE(v->moveMap && v->moveMap->Valid());
        for (auto [s, d] : m) v->moveMap->SetNextCluster(s, d);
    }

    int Run(const Moves& m, u32 queue, int safe = 1) {
        Install(m);
        if (queue) SqueezeQueue(queue);
        int r;
        if (safe) {
            r = vol->ExecuteMap();
        } else {
            EXECUTOR_FAT x;
            r = x.Init(vol);
            if (r == KX_OK) r = x.Execute(0);
            x.UnInit();
            if (r == KX_OK) r = vol->WriteFat(0);
        }
        kxSetMemoryFigures(nullptr);
        return r;
    }

    void DropMap() {
        delete vol->vars->moveMap;
        vol->vars->moveMap = nullptr;
    }

    // Every moved cluster that is no directory holds its source's old data.
    void ExpectPlaced(const Moves& m) {
        u32 wrong = 0;
        for (auto [s, d] : m) {
            if (dirClusters.count(s)) continue;
            if (ClusterOf(img, d) != ClusterOf(pristine, s) && ++wrong <= 5) ADD_FAILURE() << s << " -> " << d;
        }
        EXPECT_EQ(wrong, 0u);
    }

    Bytes Image() { return ReadImage(img); }
};

struct RandomCase {
    const char* name;
    int bits;
    std::uint32_t sectors;
    int spc;
    u32 queue;  // 0: as memory allows
    Shape shape;
    u32 count;
    int safe;
};

TEST_F(Executor, RandomMapsLeaveCleanVolumesWithTheirFiles) {
    const RandomCase cases[] = {
        {"fat12, mixed map, full queue", 12, 16002, 4, 0, Shape::Mixed, 150, 1},
        {"fat12, cycles, queue of 3", 12, 16002, 4, 3, Shape::Cycles, 0, 1},
        {"fat16, mixed map, queue of 4", 16, 32067, 1, 4, Shape::Mixed, 300, 1},
        {"fat16, cycles longer than the queue", 16, 32067, 1, 4, Shape::Cycles, 0, 1},
        {"fat16, chains, queue of 3", 16, 32067, 1, 3, Shape::Chains, 0, 1},
        {"fat16, every destination busy", 16, 32067, 2, 5, Shape::Busy, 120, 1},
        {"fat16, chains with no room for temporaries", 16, 32067, 1, 8, Shape::EdgeChains, 0, 1},
        {"fat16, 499 swaps broken through a queue of 1", 16, 32067, 1, 1, Shape::TwoCycles, 499, 1},
        {"fat16, unsafe mode with the FAT written after", 16, 32067, 1, 4, Shape::Mixed, 200, 0},
        {"fat32, mixed map, queue of 4", 32, 80262, 1, 4, Shape::Mixed, 300, 1},
        {"fat32, cycles, queue of 3", 32, 80262, 1, 3, Shape::Cycles, 0, 1},
    };
    std::uint32_t seed = 1;
    for (const RandomCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++seed;
        Make(c.bits, c.sectors, c.spc);
        Fill(seed, c.shape == Shape::TwoCycles ? 160 : 60, 20000);
        SaveImage();
        Mount();
        Survey();
        Moves m = Plan(c.shape, seed, c.count, c.queue);
        ASSERT_FALSE(m.empty());
        ASSERT_EQ(Run(m, c.queue, c.safe), KX_OK);
        EXPECT_EQ(vol->vars->moveMap->CountUsedClusters(2, vol->vars->GetLastClust()), 0u) << "the map is empty";
        DropMap();
        Close();
        ExpectPlaced(m);
        EXPECT_EQ(FsckFindings(false), "");
        EXPECT_EQ(TreeDifference(), "");
    }
}

// A protected run writes in the order its recovery reads: no FAT write
// shares a flush with anything else written before it (the moved data, the
// hidden type, the directories naming the new places before the FAT frees
// the old ones), and one note of the type serves every step of the run.
TEST_F(Executor, ProtectedStepsFlushEverythingBeforeEachFatWrite) {
    Make(16, 32067, 1);
    Fill(41, 60, 20000);
    SaveImage();
    Mount("\n[power]\nlog = 1");
    Survey();
    const Moves m = Plan(Shape::Mixed, 41, 300, 4);
    const u32 fat0 = START + vol->vars->reservedSects, spf = vol->vars->sectsPerFat;
    const fs::path logPath = tmp.path() / "state" / "power.log";
    fs::remove(logPath);
    vol->protectFat = 1;
    win32::OutputDebugStringCapture(true);
    ASSERT_EQ(Run(m, 4), KX_OK);
    const std::string trace = win32::OutputDebugStringCapture(true);

    std::istringstream log(ReadText(logPath));
    std::vector<std::string> pending, late;
    u32 noteWrites = 0, tableWrites = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.rfind("flush", 0) == 0) {
            pending.clear();
            continue;
        }
        std::istringstream w(line);
        std::string n, disk;
        u32 sector = 0, count = 0;
        w >> n >> disk >> sector >> count;
        const bool fat = sector >= fat0 && sector < fat0 + 2 * spf;
        if (fat && count == 1 && (sector == fat0 || sector == fat0 + spf)) ++noteWrites;
        if (sector == 0) ++tableWrites;
        if (fat && count > 1)
            for (const std::string& before : pending)
                if (before != "fat" && late.size() < 5) late.push_back(line + " after " + before + " unflushed");
        pending.push_back(fat ? "fat" : line);
    }
    EXPECT_EQ(late, std::vector<std::string>{});
    EXPECT_EQ(noteWrites, 4u) << "the note and its clearing, in both copies, once each";
    std::size_t steps = 0;
    for (std::size_t at = trace.find("Execute - Clusters Moved"); at != std::string::npos;
         at = trace.find("Execute - Clusters Moved", at + 1))
        ++steps;
    EXPECT_GE(steps, 2u) << trace;
    EXPECT_GE(tableWrites, 2 * steps) << "the type hidden and given back at every step";
    DropMap();
    Close();
    EXPECT_NE(testsupport::read_bytes(img, 0x1BE + 4, 1)[0], FAT_MARKER_TYPE) << "the type is back";
    ExpectPlaced(m);
    EXPECT_EQ(FsckFindings(false), "");
    EXPECT_EQ(TreeDifference(), "");
}

TEST_F(Executor, MapsThatCannotBeCarriedOutWriteNothing) {
    Make(16, 32067, 1);
    Fill(21, 220, 12000);
    struct Case {
        const char* name;
        KXRESULT result;
        u32 queue;
        std::function<Moves()> moves;
        std::function<void()> prepare;
    };
    auto none = [] {};
    // The clusters outside the span of the used ones are held back, so no
    // temporary can be had outside a map's destinations.
    auto holdBack = [this] {
        vol->vars->ReserveClusts(2, used.front() - 1);
        vol->vars->ReserveClusts(used.back() + 1, vol->vars->GetLastClust());
    };
    const Case cases[] = {
        {"destination past the last cluster", FAT_ERR_BAD_MOVE_MAP, 0,
         [this] { return Moves{{used[0], vol->vars->GetLastClust() + 1}}; }, none},
        {"destination 1", FAT_ERR_BAD_MOVE_MAP, 0, [this] { return Moves{{used[0], 1}}; }, none},
        {"two sources, one destination", FAT_ERR_BAD_MOVE_MAP, 0,
         [this] { return Moves{{used[0], freeLow[0]}, {used[1], freeLow[0]}}; }, none},
        {"destination holds data that stays", FAT_ERR_BAD_MOVE_MAP, 0,
         [this] { return Moves{{used[0], freeLow[0]}, {used[3], used[7]}}; }, none},
        {"free source", FAT_ERR_BAD_MOVE_MAP, 0, [this] { return Moves{{freeLow[0], freeLow[1]}}; }, none},
        {"bad source", FAT_ERR_BAD_MOVE_MAP, 0, [this] { return Moves{{freeLow[0], freeLow[1]}}; },
         [this] { vol->vars->fat->SetNextCluster(freeLow[0], FAT_BAD, 0); }},
        {"a 500th cycle to break", FAT_ERR_BAD_MOVE_MAP, 1,
         [this] { return Plan(Shape::TwoCycles, 5, 500, 1); }, none},
        {"a cycle too long for the queue and no free cluster outside it", FAT_ERR_NO_FREE_CLUSTER, 2,
         [this] { return Moves{{used[0], used[5]}, {used[5], used.back()}, {used.back(), used[0]}}; },
         holdBack},
        {"a cycle with fewer temporaries than moves", FAT_ERR_MAP_STUCK, 0,
         [this] { return Moves{{used.front(), used[used.size() / 2]}, {used[used.size() / 2], used.back()}, {used.back(), used.front()}}; },
         [this] {
             // Two free clusters just above the last used one stay to be had.
             vol->vars->ReserveClusts(2, used.front() - 1);
             vol->vars->ReserveClusts(used.back() + 3, vol->vars->GetLastClust());
         }},
        {"a swap with nowhere to wait", FAT_ERR_MAP_STUCK, 0,
         [this] { return Moves{{used[0], used.back()}, {used.back(), used[0]}}; }, holdBack},
        {"record sector size other than the volume's", KX_ERR_NOT_SUPPORTED, 0,
         [this] { return Moves{{used[0], freeLow[0]}}; },
         [this] { pi->sectorMultiplier = 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mount();
        Survey();
        ASSERT_GE(used.size(), 1000u);
        std::vector<u8> before = Image();
        c.prepare();
        win32::OutputDebugStringCapture(true);
        EXPECT_EQ(Run(c.moves(), c.queue), c.result);
        std::string trace = win32::OutputDebugStringCapture(true);
        if (c.result == FAT_ERR_MAP_STUCK) {
            EXPECT_NE(trace.find("Execute - There are " + std::to_string(c.moves().size()) + " entries still in the move map\n"),
                      std::string::npos)
                << trace;
        }
        DropMap();
        Close();
        EXPECT_TRUE(Image() == before) << "the disk was written";
    }
}

TEST_F(Executor, EmptyMapDoesNothing) {
    Make(16, 32067, 1);
    Fill(22, 20, 5000);
    Mount();
    std::vector<u8> before = Image();
    win32::OutputDebugStringCapture(true);
    EXPECT_EQ(Run({}, 0), KX_OK);
    std::string trace = win32::OutputDebugStringCapture(true);
    EXPECT_NE(trace.find("Execute - Total Clusters to be Moved = 0\n"), std::string::npos);
    EXPECT_EQ(trace.find("Execute - QueueSize"), std::string::npos) << "no mover was made";
    DropMap();
    Close();
    EXPECT_TRUE(Image() == before);
}

// Writes of the executor are in turn made to fail (through the fault map,
// at the first write of a changed sector), and the user cancels at several
// points: what is left on disk is a volume whose files all read as before.
// A FAT copy written halfway is outside that promise, since each step is
// consistent once its FAT write is complete: the sectors of the first FAT
// copy are therefore not among the failing ones. Moving whole files puts a
// chain's head and its successor into one pass, and failing each directory
// write then stops the run between the FAT that names the new places and
// the entries that would.
TEST_F(Executor, InterruptedRunsLeaveConsistentVolumes) {
    struct Scenario {
        const char* name;
        Shape shape;
        u32 count;
        bool sampled;  // 24 changed sectors and three cancels; else every changed directory sector
    };
    const Scenario scenarios[] = {
        {"mixed map", Shape::Mixed, 120, true},
        {"whole files moved down", Shape::WholeFiles, 150, false},
    };
    const u32 queue = 3;
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        Make(16, 32067, 1);
        Fill(31, 60, 15000);
        Thin(3);
        SaveImage();
        Mount();
        Survey();
        Moves m = Plan(sc.shape, 31, sc.count, queue);
        ASSERT_GE(m.size(), 40u);
        const u32 fat0 = vol->vars->reservedSects, fat1 = fat0 + vol->vars->sectsPerFat;
        std::set<u32> dirSectors;
        for (u32 s = fat1 + vol->vars->sectsPerFat; s < vol->vars->FirstDataSect(); ++s) dirSectors.insert(s);
        for (auto [src, dst] : m)
            if (dirClusters.count(src)) dirClusters.insert(dst);
        for (u32 c : dirClusters)
            for (u32 i = 0; c && i < vol->vars->sectsPerClust; ++i) dirSectors.insert(vol->vars->ClustToSect(c) + i);
        bridge.clear();
        ASSERT_EQ(Run(m, queue), KX_OK);
        const long progressCalls = static_cast<long>(bridge.progress.size());
        DropMap();
        Close();

        Bytes done = Image(), before = ReadImage(pristine);
        std::vector<u32> changed;
        for (u32 s = 0; s < partSectors; ++s) {
            if (s >= fat0 && s < fat1) continue;
            if (!sc.sampled && !dirSectors.count(s)) continue;
            auto at = (std::uint64_t{START} + s) * 512;
            if (!std::equal(done.begin() + at, done.begin() + at + 512, before.begin() + at)) changed.push_back(s);
        }
        ASSERT_GT(changed.size(), sc.sampled ? 40u : 5u);
        struct Stop {
            std::string fault;
            long cancelAfter;
        };
        std::vector<Stop> stops;
        std::size_t points = sc.sampled ? 24 : changed.size();
        for (std::size_t i = 0; i < points; ++i) {
            u32 s = sc.sampled ? changed[i * (changed.size() - 1) / (points - 1)] : changed[i];
            stops.push_back({"disk1.write." + std::to_string(START + s) + " = 29", -1});
        }
        if (sc.sampled) {
            ASSERT_GT(progressCalls, 20);
            for (long n : {progressCalls / 10, progressCalls / 2, progressCalls * 9 / 10}) stops.push_back({"", n});
        }
        for (const Stop& stop : stops) {
            SCOPED_TRACE(stop.fault.empty() ? "cancel after " + std::to_string(stop.cancelAfter) : stop.fault);
            RestoreImage();
            Mount(stop.fault);
            bridge.cancelAfterProgressCalls = stop.cancelAfter;
            bridge.clear();
            int r = Run(m, queue);
            bridge.cancelAfterProgressCalls = -1;
            if (stop.fault.empty()) {
                EXPECT_EQ(r, KX_ERR_CANCELLED);
            } else {
                EXPECT_NE(r, KX_OK);
            }
            DropMap();
            Close();
            EXPECT_EQ(FsckFindings(true), "");
            EXPECT_EQ(TreeDifference(), "");
        }
    }
}

}  // namespace
}  // namespace fatmove

// The sector mover over a simulated disk: every sector of the disk is
// compared with a model of the moves, requests are seen through the traces
// of failing transfers, and the job count follows the memory figures.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxmem.h"
#include "core/mover.h"
#include "kxtest_engine.h"

#if defined(__SANITIZE_ADDRESS__)
#define MOVER_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOVER_TEST_ASAN 1
#endif
#endif
#ifdef MOVER_TEST_ASAN
// From the sanitizer's run-time; GCC ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kxtest {
namespace {

constexpr u32 MiB = 1024 * 1024;
constexpr u32 P = S;                    // the data partition's first sector on disk 1
constexpr u32 PART_SECTORS = 10 * C - S;

struct Job {
    u32 source, destination, temporary;
};

// Bytes the heap has handed out and not had back.
std::size_t HeapBytes() {
#ifdef MOVER_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

u64 SectorHash(const u8* p) {
    u64 h = 1469598103934665603ull;
    for (u32 i = 0; i < SECTOR_SIZE; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::vector<u8> ReadDisk(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::vector<u8> out(std::filesystem::file_size(p));
    f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return out;
}

std::vector<u64> Hashes(const std::vector<u8>& disk) {
    std::vector<u64> out(disk.size() / SECTOR_SIZE);
    for (std::size_t s = 0; s < out.size(); ++s) out[s] = SectorHash(disk.data() + s * SECTOR_SIZE);
    return out;
}

// The first disk sector whose content differs, or -1.
long FirstDifference(const std::vector<u8>& want, const std::vector<u8>& got) {
    std::vector<u64> a = Hashes(want), b = Hashes(got);
    if (a.size() != b.size()) return 0;
    for (std::size_t s = 0; s < a.size(); ++s)
        if (a[s] != b[s]) return static_cast<long>(s);
    return -1;
}

class Mover : public EngineTest {
protected:
    Image sys = systemDisk();
    Image data = image(1, 10);
    partition_info_tag* pi = nullptr;
    u32 handle = 99;
    u32 multiplier = 1;
    std::vector<u8> before;

    void SetUp() override {
        EngineTest::SetUp();
        data.table(0, {{0x4D, P, PART_SECTORS}});
        fill();
        setMemory(70 * MiB);  // 64 MiB available
    }

    // Every sector different from every other.
    void fill() {
        std::vector<u8> all(data.sectors() * SECTOR_SIZE);
        u64 x = 0x9E3779B97F4A7C15ull;
        for (std::size_t i = 0; i < all.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(all.data() + i, &x, 8);
        }
        std::vector<u8> mbr = data.read(0);
        std::memcpy(all.data(), mbr.data(), SECTOR_SIZE);
        testsupport::write_file(data.path(), all);
    }

    void TearDown() override {
        kxMemFailAfter(0xFFFFFFFFu);
        kxSetMemoryFigures(nullptr);
        EngineTest::TearDown();
    }

    void setMemory(u32 total) {
        KX_MEMORY_FIGURES f{total, total, total};
        kxSetMemoryFigures(&f);
    }

    void openMachine(const std::string& faults = "") {
        ASSERT_EQ(open({fixed(0, sys), fixed(1, data)}, faults), KX_OK);
        pi = kxFindPart(GetDi(1)->firstPi, P, P, FIND_PRIMARY);
        ASSERT_TRUE(pi);
        pi->sectorMultiplier = static_cast<u16>(multiplier);
        ASSERT_EQ(kxLogOpen(pi, &handle), KX_OK);
        before = ReadDisk(data.path());
    }

    // The disk as it must look after the jobs: every read happens before any
    // write, temporary places are written before destinations.
    std::vector<u8> model(const std::vector<Job>& jobs, u32 unitSectors, bool temporaries) const {
        std::vector<u8> want = before;
        u64 unitBytes = u64{unitSectors} * multiplier * SECTOR_SIZE;
        auto put = [&](u32 from, u32 to) {
            u64 src = (P + u64{from} * multiplier) * SECTOR_SIZE, dst = (P + u64{to} * multiplier) * SECTOR_SIZE;
            std::memcpy(want.data() + dst, before.data() + src, unitBytes);
        };
        if (temporaries)
            for (const Job& j : jobs)
                if (j.temporary) put(j.source, j.temporary);
        for (const Job& j : jobs)
            if (j.destination) put(j.source, j.destination);
        return want;
    }

    // A sector of the disk as it was, in the handle's sectors of the partition.
    std::vector<u8> original(u32 sector, u32 count = 1) const {
        auto at = before.begin() + (P + u64{sector} * multiplier) * SECTOR_SIZE;
        return std::vector<u8>(at, at + u64{count} * multiplier * SECTOR_SIZE);
    }

    void queue(MOVER& m, const std::vector<Job>& jobs) {
        for (const Job& j : jobs) ASSERT_EQ(m.QueueJob(j.source, j.destination, j.temporary), 1);
    }

    std::string trace() { return win32::OutputDebugStringCapture(true); }
};

struct MoveCase {
    const char* name;
    u32 multiplier;
    u32 unitSectors;  // in the handle's sectors
    bool temporaries;
    std::vector<Job> jobs;
};

std::vector<Job> Run(u32 first, u32 units, u32 unit, long shift) {
    std::vector<Job> jobs;
    for (u32 i = 0; i < units; ++i) {
        u32 s = first + i * unit;
        jobs.push_back({s, static_cast<u32>(static_cast<long>(s) + shift), 0});
    }
    return jobs;
}

std::vector<Job> Reversed(std::vector<Job> jobs) { return {jobs.rbegin(), jobs.rend()}; }

// A contiguous run of sources to a contiguous run of destinations in the
// opposite order: the units of each destination run lie apart in the buffer.
std::vector<Job> Mirrored(u32 first, u32 units, u32 unit, u32 to) {
    std::vector<Job> jobs;
    for (u32 i = 0; i < units; ++i) jobs.push_back({first + i * unit, to + (units - 1 - i) * unit, 0});
    return jobs;
}

const std::vector<MoveCase> kMoves = {
    {"contiguous run up by less than its length", 1, 64, false, Run(800, 10, 64, 96)},
    {"contiguous run down by less than its length, queued backwards", 1, 64, false,
     Reversed(Run(2000, 12, 64, -100))},
    {"contiguous run up past its end", 1, 64, false, Run(800, 4, 64, 5000)},
    // Gaps of 36 and 100 are read through, 101 and more are not; the
    // destinations interleave with the sources.
    {"scattered units up and down, queued out of order", 1, 64, false,
     {{1100, 4000, 0}, {900, 1164, 0}, {1264, 4064, 0}, {3000, 800, 0}, {1428, 4128, 0}, {2000, 3064, 0},
      {800, 5000, 0}}},
    {"a swap through temporaries beside direct and park-only jobs", 1, 64, true,
     {{1000, 2000, 9000}, {2000, 1000, 9064}, {3000, 3200, 0}, {4000, 0, 9200}, {5000, 5064, 9300}}},
    {"a run written in the opposite order of its sources", 1, 64, false, Mirrored(1000, 40, 64, 5000)},
    // 140 units of 32 KiB: gathered in pieces of 128 and 12 units.
    {"a long mirrored run onto itself", 1, 64, false, Mirrored(1000, 140, 64, 1000)},
    {"1024-byte sectors: contiguous run up by less than its length", 2, 32, false, Run(400, 10, 32, 48)},
    {"1024-byte sectors: scattered units queued out of order", 2, 32, false,
     {{600, 2000, 0}, {450, 632, 0}, {1500, 400, 0}, {732, 2032, 0}, {400, 2500, 0}}},
    {"1024-byte sectors: a swap through temporaries", 2, 32, true,
     {{500, 1000, 4500}, {1000, 500, 4532}, {2000, 0, 4600}}},
};

TEST_F(Mover, MovesLeaveEveryOtherSectorAlone) {
    for (const MoveCase& c : kMoves) {
        SCOPED_TRACE(c.name);
        multiplier = c.multiplier;
        openMachine();
        u32 unitBytes = c.unitSectors * c.multiplier * SECTOR_SIZE;
        {
            MOVER m(handle, unitBytes);
            ASSERT_EQ(m.Init(static_cast<u32>(c.jobs.size())), KX_OK);
            queue(m, c.jobs);
            ASSERT_EQ(m.ExecuteRead(), 0);
            if (c.temporaries) {
                ASSERT_EQ(m.ExecuteTempWrite(), 0);
            }
            ASSERT_EQ(m.ExecuteWrite(), 0);
            m.ClearJobQueue();
            EXPECT_EQ(m.GetAvailableJobs(), c.jobs.size());
        }
        long diff = FirstDifference(model(c.jobs, c.unitSectors, c.temporaries), ReadDisk(data.path()));
        EXPECT_EQ(diff, -1) << "first wrong disk sector";
        TearDown();
        SetUp();
    }
}

TEST_F(Mover, TheQueueTakesNoMoreThanItsJobs) {
    openMachine();
    MOVER m(handle, 64 * SECTOR_SIZE);
    ASSERT_EQ(m.Init(3), KX_OK);
    std::vector<Job> jobs = {{800, 3000, 0}, {1000, 3064, 0}, {1200, 3128, 0}};
    queue(m, jobs);
    EXPECT_EQ(m.QueueJob(1400, 3192, 0), 0);
    EXPECT_EQ(m.GetAvailableJobs(), 0u);
    ASSERT_EQ(m.ExecuteRead(), 0);
    ASSERT_EQ(m.ExecuteWrite(), 0);
    EXPECT_EQ(FirstDifference(model(jobs, 64, false), ReadDisk(data.path())), -1);
}

// The request a failing transfer was part of shows in its trace line.
struct ReadShape {
    const char* name;
    std::vector<u32> sources;  // queued in this order, 64-sector units
    u32 badSector;             // relative to the partition
    int result;
    std::vector<std::string> requests;  // "first count" of failing requests, absolute
    std::vector<u32> places = {};       // destinations in queue order; none: 4000 past each source
    std::vector<u32> temporaries = {};  // none: no temporaries
};

const std::vector<ReadShape> kReads = {
    {"three neighbours are one request", {928, 800, 864}, 991, 50, {"863 192"}},
    {"a gap of 136 is not read", {1000, 800}, 900, 0, {}},
    {"the far unit is a request of its own", {1000, 800}, 1063, 50, {"1063 64"}},
    {"a gap of 36 is read through", {900, 800}, 880, 0, {"863 164"}},
    {"a gap of 100 is read through", {964, 800}, 900, 0, {"863 228"}},
    {"a gap of 101 is not", {965, 800}, 900, 0, {}},
    {"a failure inside a unit of a merged read is reported", {800, 900}, 950, 50, {"863 164", "963 64"}},
    // One write takes both units: their data must lie side by side, so the
    // gap is not read.
    {"a gap between sources whose places follow is not read", {900, 800}, 880, 0, {}, {5064, 5000}},
    {"nor one between sources whose temporaries follow", {900, 800}, 880, 0, {}, {7000, 5000}, {9064, 9000}},
    {"a gap is read where only the places after it follow", {800, 900, 964}, 880, 0, {"863 228"}, {5000, 6000, 6064}},
};

TEST_F(Mover, ReadsMergeNeighboursAndReportOnlyFailuresInTheirUnits) {
    for (const ReadShape& c : kReads) {
        SCOPED_TRACE(c.name);
        openMachine("disk1.read." + std::to_string(P + c.badSector) + " = 30\n");
        std::vector<Job> jobs;
        for (std::size_t k = 0; k < c.sources.size(); ++k) {
            const u32 s = c.sources[k];
            jobs.push_back({s, k < c.places.size() ? c.places[k] : s + 4000, k < c.temporaries.size() ? c.temporaries[k] : 0});
        }
        MOVER m(handle, 64 * SECTOR_SIZE);
        ASSERT_EQ(m.Init(10), KX_OK);
        queue(m, jobs);
        trace();
        EXPECT_EQ(m.ExecuteRead(), c.result);
        std::string t = trace();
        std::string failed;
        for (std::size_t at = t.find("phyRead: 1884 "); at != std::string::npos; at = t.find("phyRead: 1884 ", at + 1))
            failed += t.substr(at + 14, t.find('\n', at) - at - 14) + ";";
        std::string want;
        for (const std::string& r : c.requests) want += r + ";";
        EXPECT_EQ(failed, want);
        if (c.result == 0) {
            ASSERT_EQ(m.ExecuteWrite(), 0);
            EXPECT_EQ(FirstDifference(model(jobs, 64, false), ReadDisk(data.path())), -1);
        }
        TearDown();
        SetUp();
    }
}

// Reads of one queue before its writes: data a read left in its bounce
// buffer must outlive the next read, which reuses or replaces that buffer.
struct ReadAgain {
    const char* name;
    bool temporaries;
    std::vector<std::vector<Job>> reads;  // queued and read in turn, then written
    u32 totalPhys = 0;                    // 0: the fixture's
};

const std::vector<ReadAgain> kReadsAgain = {
    {"a wider read through gaps after one", false,
     {{{800, 5000, 0}, {900, 5064, 0}}, {{2000, 6000, 0}, {2100, 6064, 0}, {2200, 6128, 0}}}},
    {"a narrower read through gaps after one", false,
     {{{800, 5000, 0}, {900, 5064, 0}, {1000, 5128, 0}}, {{2000, 6000, 0}, {2064, 6064, 0}, {2164, 6128, 0}}}},
    {"a read through gaps between two of neighbours", false,
     {{{800, 5000, 0}, {864, 5064, 0}}, {{1200, 5128, 0}, {1300, 5192, 0}}, {{3000, 7000, 0}, {3064, 7064, 0}}}},
    // 2 MiB available: a bounce buffer of 1 MiB. The second read spans more,
    // so it is copied out of that buffer, which still holds the first's data.
    {"a read over more than the bounce buffer after one kept in place", false,
     {{{800, 5000, 0}, {900, 5064, 0}}, {{3000, 6000, 0}, {3100, 6064, 0}, {5200, 7000, 0}}}, 8 * MiB},
    // The same with places apart, so that the reads go through the gaps.
    {"a wider read through gaps after one, places apart", false,
     {{{800, 5000, 0}, {900, 5100, 0}}, {{2000, 6000, 0}, {2100, 6100, 0}, {2200, 6200, 0}}}},
    {"a narrower read through gaps after one, places apart", false,
     {{{800, 5000, 0}, {900, 5100, 0}, {1000, 5200, 0}}, {{2000, 6000, 0}, {2064, 6064, 0}, {2164, 6200, 0}}}},
    {"a read through gaps between two of neighbours, places apart", false,
     {{{800, 5000, 0}, {864, 5064, 0}}, {{1200, 5200, 0}, {1300, 5300, 0}}, {{3000, 7000, 0}, {3064, 7064, 0}}}},
    {"a read over more than the bounce buffer after one kept in place, places apart", false,
     {{{800, 5000, 0}, {900, 5100, 0}}, {{3000, 6000, 0}, {3100, 6100, 0}, {5200, 7000, 0}}}, 8 * MiB},
    {"temporaries of jobs read in turn", true,
     {{{1000, 2000, 9000}, {1100, 2064, 9064}}, {{2000, 1000, 9200}, {2100, 1100, 9264}}}},
};

TEST_F(Mover, EveryReadOfOneQueueKeepsItsData) {
    for (const ReadAgain& c : kReadsAgain) {
        SCOPED_TRACE(c.name);
        openMachine();
        if (c.totalPhys) setMemory(c.totalPhys);
        std::vector<Job> all;
        {
            MOVER m(handle, 64 * SECTOR_SIZE);
            ASSERT_EQ(m.Init(10), KX_OK);
            for (const std::vector<Job>& jobs : c.reads) {
                queue(m, jobs);
                ASSERT_EQ(m.ExecuteRead(), 0);
                all.insert(all.end(), jobs.begin(), jobs.end());
            }
            const Job& firstJob = c.reads.front().front();
            u8* p = m.GetJobMemory(c.temporaries ? firstJob.temporary : firstJob.destination, 63);
            ASSERT_TRUE(p);
            std::vector<u8> want = original(firstJob.source + 63);
            EXPECT_EQ(std::vector<u8>(p, p + want.size()), want) << "the last sector of the first job's unit";
            if (c.temporaries) {
                ASSERT_EQ(m.ExecuteTempWrite(), 0);
            }
            ASSERT_EQ(m.ExecuteWrite(), 0);
        }
        EXPECT_EQ(FirstDifference(model(all, 64, c.temporaries), ReadDisk(data.path())), -1) << "first wrong disk sector";
        TearDown();
        SetUp();
    }
}

TEST_F(Mover, WritesMergeRunsAndStopAtTheFirstFailure) {
    // Destinations 5000..5191 form one run, 6000 another; the run at 6000 fails.
    openMachine("disk1.write." + std::to_string(P + 6010) + " = 29\n");
    std::vector<Job> jobs = {{900, 6000, 0}, {800, 5128, 0}, {1000, 5000, 0}, {1200, 5064, 0}};
    MOVER m(handle, 64 * SECTOR_SIZE);
    ASSERT_EQ(m.Init(10), KX_OK);
    queue(m, jobs);
    ASSERT_EQ(m.ExecuteRead(), 0);
    trace();
    EXPECT_EQ(m.ExecuteWrite(), 49);
    std::string t = trace();
    EXPECT_NE(t.find("phyWrite: 2193 " + std::to_string(P + 6000) + " 64\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("phyWrite: 2193 " + std::to_string(P + 5000)), std::string::npos) << "the first run was written";
    // The run written before the failure stays; the failed one moved the
    // sectors before its bad one.
    std::vector<u8> want = model({jobs[1], jobs[2], jobs[3]}, 64, false);
    std::vector<u8> part = original(900, 10);
    std::memcpy(want.data() + (P + 6000) * u64{SECTOR_SIZE}, part.data(), part.size());
    EXPECT_EQ(FirstDifference(want, ReadDisk(data.path())), -1);

    // A failing temporary write is reported the same way.
    MOVER t2(handle, 64 * SECTOR_SIZE);
    ASSERT_EQ(t2.Init(1), KX_OK);
    ASSERT_EQ(t2.QueueJob(800, 3000, 6000), 1);
    ASSERT_EQ(t2.ExecuteRead(), 0);
    EXPECT_EQ(t2.ExecuteTempWrite(), 49);
}

// A run of destinations whose units lie apart in the buffer is still one
// request, and one that fails leaves what it wrote before its bad sector.
TEST_F(Mover, GatheredRunsAreOneRequestAndStopAtTheirBadSector) {
    openMachine("disk1.write." + std::to_string(P + 5100) + " = 29\n");
    std::vector<Job> jobs = {{1000, 5000, 0}, {800, 5064, 0}, {1200, 5128, 0}, {1400, 7000, 0}};
    MOVER m(handle, 64 * SECTOR_SIZE);
    ASSERT_EQ(m.Init(10), KX_OK);
    queue(m, jobs);
    ASSERT_EQ(m.ExecuteRead(), 0);
    trace();
    EXPECT_EQ(m.ExecuteWrite(), 49);
    std::string t = trace();
    EXPECT_NE(t.find("phyWrite: 2193 " + std::to_string(P + 5000) + " 192\n"), std::string::npos) << t;
    std::vector<u8> want = before;
    for (u32 k = 0; k < 100; ++k) {
        const Job& j = jobs[k / 64];
        std::vector<u8> sector = original(j.source + k % 64);
        std::memcpy(want.data() + (P + 5000 + u64{k}) * SECTOR_SIZE, sector.data(), SECTOR_SIZE);
    }
    EXPECT_EQ(FirstDifference(want, ReadDisk(data.path())), -1) << "the run at 7000 is not written";
}

// Every write request of a pass is one run of contiguous places, sorted,
// whatever the gap to the next run: what lies between runs is never written,
// so a change the volume makes there after the batch read its sources stays.
struct WriteShape {
    const char* name;
    u32 multiplier;
    u32 unitSectors;
    bool temporaries;
    std::vector<Job> jobs;
    std::vector<std::string> requests;  // "first count" in the handle's sectors, in the order written
    u32 changed;                        // a sector the volume rewrites after the reads; 0: none
};

const std::vector<WriteShape> kWrites = {
    {"three runs 36 apart are three requests", 1, 64, false, {{1200, 5200, 0}, {1000, 5000, 0}, {1100, 5100, 0}},
     {"5000 64", "5100 64", "5200 64"}, 5080},
    {"neighbouring places queued out of order are one request", 1, 64, false,
     {{1000, 5064, 0}, {1200, 5000, 0}, {1100, 5128, 0}}, {"5000 192"}, 0},
    {"a gap of one sector splits a run", 1, 64, false, {{1000, 5000, 0}, {1064, 5065, 0}}, {"5000 64", "5065 64"},
     5064},
    {"runs of several units with small gaps", 1, 64, false,
     {{1000, 5000, 0}, {1064, 5064, 0}, {1200, 5150, 0}, {1300, 5300, 0}, {1364, 5364, 0}, {1500, 5440, 0}},
     {"5000 128", "5150 64", "5300 128", "5440 64"}, 5130},
    {"temporary places first, then destinations", 1, 64, true,
     {{1000, 3000, 9000}, {1100, 0, 9064}, {1200, 3500, 9200}}, {"9000 128", "9200 64", "3000 64", "3500 64"}, 9150},
    {"a temporary place between destinations keeps the source's data", 1, 64, true,
     {{1000, 5000, 0}, {1100, 5164, 5064}, {1200, 5328, 0}}, {"5064 64", "5000 64", "5164 64", "5328 64"}, 5300},
    {"a source read through its gap changes nothing there", 1, 64, false, {{1000, 1200, 0}, {1100, 1300, 0}},
     {"1200 64", "1300 64"}, 1070},
    {"1024-byte sectors", 2, 32, false, {{400, 2000, 0}, {450, 2032, 0}, {500, 2100, 0}, {600, 2140, 0}},
     {"2000 64", "2100 32", "2140 32"}, 2070},
};

TEST_F(Mover, WritesAreTheContiguousRunsAlone) {
    const std::filesystem::path log = tmp.path() / "state" / "power.log";
    for (const WriteShape& c : kWrites) {
        SCOPED_TRACE(c.name);
        multiplier = c.multiplier;
        openMachine("\n[power]\nlog = 1\n");
        const u32 unitBytes = c.unitSectors * c.multiplier * SECTOR_SIZE;
        MOVER m(handle, unitBytes);
        ASSERT_EQ(m.Init(10), KX_OK);
        queue(m, c.jobs);
        ASSERT_EQ(m.ExecuteRead(), 0);
        std::vector<u8> want = model(c.jobs, c.unitSectors, c.temporaries);
        if (c.changed) {
            std::vector<u8> fresh(c.multiplier * SECTOR_SIZE, 0xA5);
            ASSERT_EQ(kxFatWrite(handle, c.changed, fresh.data(), 1), KX_OK);
            std::memcpy(want.data() + (P + u64{c.changed} * c.multiplier) * SECTOR_SIZE, fresh.data(), fresh.size());
        }
        std::filesystem::remove(log);
        if (c.temporaries) {
            ASSERT_EQ(m.ExecuteTempWrite(), 0);
        }
        ASSERT_EQ(m.ExecuteWrite(), 0);
        std::vector<std::string> seen;
        const std::vector<u8> listed = testsupport::read_file(log);
        std::istringstream lines(std::string(listed.begin(), listed.end()));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream f(line);
            std::string n, disk;
            u64 first = 0, count = 0;
            f >> n >> disk >> first >> count;
            if (n == "flush") continue;
            seen.push_back(std::to_string((first - P) / c.multiplier) + " " + std::to_string(count / c.multiplier));
        }
        EXPECT_EQ(seen, c.requests);
        EXPECT_EQ(FirstDifference(want, ReadDisk(data.path())), -1) << "first wrong disk sector";
        TearDown();
        SetUp();
    }
}

TEST_F(Mover, BufferedDataIsFoundByDestinationOrTemporary) {
    multiplier = 2;
    openMachine();
    MOVER m(handle, 32 * 1024);  // 32 sectors of 1024 bytes
    ASSERT_EQ(m.Init(10), KX_OK);
    queue(m, {{700, 3000, 0}, {500, 2000, 4000}, {900, 1000, 0}});
    ASSERT_EQ(m.ExecuteRead(), 0);
    ASSERT_EQ(m.ExecuteTempWrite(), 0);
    ASSERT_EQ(m.ExecuteWrite(), 0);
    std::vector<u8> want = original(501);
    u8* p = m.GetJobMemory(2000, 1);
    ASSERT_TRUE(p);
    EXPECT_EQ(std::vector<u8>(p, p + want.size()), want) << "the second sector of the unit from 500";
    p = m.GetJobMemory(4000, 31);
    ASSERT_TRUE(p);
    want = original(531);
    EXPECT_EQ(std::vector<u8>(p, p + want.size()), want);
    p = m.GetJobMemory(3000, 0);
    ASSERT_TRUE(p);
    want = original(700);
    EXPECT_EQ(std::vector<u8>(p, p + want.size()), want);
    EXPECT_EQ(m.GetJobMemory(3000, 32), nullptr) << "offset of a whole unit";
    EXPECT_EQ(m.GetJobMemory(700, 0), nullptr) << "sources are not looked up";
    EXPECT_EQ(m.GetJobMemory(0, 0), nullptr) << "0 is no temporary";
}

TEST_F(Mover, CancelStopsBetweenRunsAndKeepsWhatWasWritten) {
    openMachine();
    std::vector<Job> jobs = {{800, 5000, 0}, {1000, 6000, 0}};
    MOVER m(handle, 64 * SECTOR_SIZE);
    ASSERT_EQ(m.Init(10), KX_OK);
    queue(m, jobs);
    ASSERT_EQ(m.ExecuteRead(), 0);
    // The scope's start and the end of the sort pass; the first run's report is cancelled.
    bridge.cancelAfterProgressCalls = static_cast<long>(bridge.progress.size()) + 2;
    EXPECT_EQ(m.ExecuteWrite(), KX_ERR_CANCELLED);
    EXPECT_EQ(FirstDifference(model({jobs[0]}, 64, false), ReadDisk(data.path())), -1);
}

struct JobCount {
    const char* name;
    u32 totalPhys;
    u32 unitBytes;
    u32 wanted;
    u32 multiplier;
    int result;
    u32 jobs;
};

// kxQueryCoreAvail is the physical memory less 6 MiB, at least 2 MiB.
const std::vector<JobCount> kCounts = {
    {"64 MiB, 32 KiB units: capped at 1000", 70 * MiB, 32768, 5000, 1, 0, 1000},
    {"16 MiB, 32 KiB units: half the memory", 22 * MiB, 32768, 5000, 1, 0, 256},
    {"fewer wanted than fit", 22 * MiB, 32768, 100, 1, 0, 100},
    {"the 2 MiB floor", 8 * MiB, 32768, 5000, 1, 0, 32},
    {"64 KiB units", 22 * MiB, 65536, 5000, 1, 0, 128},
    {"one-sector units", 70 * MiB, 512, 5000, 1, 0, 1000},
    {"memory counts bytes, not sectors", 22 * MiB, 32768, 5000, 2, 0, 256},
    {"a unit of no whole sector", 70 * MiB, 1536, 10, 2, KX_ERR_BAD_ARGUMENT, 0},
    {"a unit of no bytes", 70 * MiB, 0, 10, 1, KX_ERR_BAD_ARGUMENT, 0},
    {"a unit larger than half the memory", 8 * MiB, 2 * MiB, 10, 1, KX_ERR_NO_MEMORY, 0},
};

TEST_F(Mover, JobCountFollowsTheMemoryFigures) {
    for (const JobCount& c : kCounts) {
        SCOPED_TRACE(c.name);
        multiplier = c.multiplier;
        openMachine();
        setMemory(c.totalPhys);
        MOVER m(handle, c.unitBytes);
        EXPECT_EQ(m.Init(c.wanted), c.result);
        EXPECT_EQ(m.GetMaxJobs(), c.jobs);
        EXPECT_EQ(m.GetAvailableJobs(), c.jobs);
        TearDown();
        SetUp();
    }
}

TEST_F(Mover, AllocationFailuresGiveThreeAndLeakNothing) {
    openMachine();
    MOVER m(handle, 64 * SECTOR_SIZE);
    for (u32 okBefore : {0u, 1u}) {
        kxMemFailAfter(okBefore);  // the buffer, then the job array
        EXPECT_EQ(m.Init(10), KX_ERR_NO_MEMORY);
        kxMemFailAfter(0xFFFFFFFFu);
        EXPECT_EQ(m.GetMaxJobs(), 0u);
        EXPECT_EQ(m.QueueJob(800, 3000, 0), 0);
    }
    ASSERT_EQ(m.Init(10), KX_OK);
    ASSERT_EQ(m.Init(10), KX_OK) << "a second Init releases the first";
    // One run of destinations whose units lie the other way round in the buffer.
    queue(m, {{800, 3064, 0}, {1200, 3000, 0}});
    kxMemFailAfter(0);
    EXPECT_EQ(m.ExecuteRead(), KX_ERR_NO_MEMORY) << "bounce buffer";
    kxMemFailAfter(0xFFFFFFFFu);
    ASSERT_EQ(m.ExecuteRead(), 0);
    kxMemFailAfter(0);
    EXPECT_EQ(m.ExecuteWrite(), KX_ERR_NO_MEMORY) << "the buffer a run is gathered in";
    kxMemFailAfter(0xFFFFFFFFu);
    EXPECT_EQ(FirstDifference(before, ReadDisk(data.path())), -1);
}

// Sources far apart are read one group at a time: the buffer they pass
// through holds a group, not the span from the first source to the last,
// however much memory the machine has.
TEST_F(Mover, SourcesFarApartAskForNoMoreThanTheirGroups) {
    // A disk wider than the buffer a batch read in place gets.
    constexpr u32 CYLINDERS = 40;
    data = image(1, CYLINDERS);
    data.table(0, {{0x4D, P, CYLINDERS * C - S}});
    fill();
    openMachine();
    setMemory(0xF0000000u);
    MOVER m(handle, 8 * SECTOR_SIZE);
    ASSERT_EQ(m.Init(10), KX_OK);
    const std::vector<Job> jobs = {{100, 2000, 0}, {150, 2008, 0}, {30000, 2016, 0}, {38000, 2024, 0}};
    ASSERT_GT(u64{jobs.back().source - jobs.front().source} * SECTOR_SIZE, u64{MOVER_IN_PLACE_BYTES});
    queue(m, jobs);
    const std::size_t held = HeapBytes();
    ASSERT_EQ(m.ExecuteRead(), 0);
    EXPECT_LT(HeapBytes() - held, std::size_t{MOVER_IN_PLACE_BYTES}) << "the buffer follows the span of the sources";
    ASSERT_EQ(m.ExecuteWrite(), 0);
    EXPECT_EQ(FirstDifference(model(jobs, 8, false), ReadDisk(data.path())), -1);
}

TEST_F(Mover, AHandleWithoutAPartitionIsRefused) {
    openMachine();
    MOVER m(7, 64 * SECTOR_SIZE);
    EXPECT_EQ(m.Init(10), KX_ERR_BAD_HANDLE);
    pi->sectorMultiplier = 0;
    MOVER n(handle, 64 * SECTOR_SIZE);
    EXPECT_EQ(n.Init(10), 1) << "no usable sector size";
}

}  // namespace
}  // namespace kxtest

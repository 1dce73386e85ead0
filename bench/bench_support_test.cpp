// The benchmarks' own bookkeeping, where a wrong figure or a leftover image
// would go unnoticed: the peak memory a step or a layout child reports, and
// the folders a failed run leaves.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "testsupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Spawned {
    int status = -1;
    std::string out;
    long maxrssKiB = 0;  // what wait4 says of the child
};

// The program started by posix_spawn, as bench_layout starts its children,
// with `extraEnv` added to this process's environment.
Spawned SpawnWith(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> argv = args, env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    for (auto& e : env) cenv.push_back(e.data());
    cargv.push_back(nullptr);
    cenv.push_back(nullptr);
    Spawned r;
    int pipefd[2];
    if (::pipe(pipefd) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipefd[1]);
    if (started == 0) {
        char buf[4096];
        for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipefd[0]);
    if (started != 0) return r;
    int status = 0;
    rusage ru{};
    if (::wait4(pid, &status, 0, &ru) != pid) return r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.maxrssKiB = ru.ru_maxrss;
    return r;
}

// A child started from a parent that has touched far more memory than the
// child ever does reports its own peak, not the parent's.
TEST(LayoutChild, ReportsItsOwnPeakMemory) {
    constexpr std::size_t PARENT_BYTES = 256u << 20;
    std::vector<char> big(PARENT_BYTES);
    std::memset(big.data(), 1, big.size());
    testsupport::TempDir tmp;
    // No machine there: the engine does not start, and the child still reports.
    const Spawned r = SpawnWith({LAYOUT_CHILD_OURS, (tmp.path() / "no-machine").string(), "63", "1000"}, {});
    ASSERT_EQ(r.status, 100) << r.out;
    const std::size_t at = r.out.rfind("syncs=");
    ASSERT_NE(at, std::string::npos) << r.out;
    unsigned long syncs = 0;
    unsigned long long written = 0;
    double apply = 0;
    long hwm = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "syncs=%lu written=%llu apply=%lf hwm=%ld", &syncs, &written, &apply, &hwm), 4)
        << r.out;
    EXPECT_GT(hwm, 0);
    EXPECT_LT(hwm, static_cast<long>(PARENT_BYTES / 2 / 1024)) << "the child reported the parent's peak";
    // What the child's own figure replaces: the kernel keeps the parent's
    // peak as the child's. Where it no longer does, this test shows nothing.
    EXPECT_GE(r.maxrssKiB, static_cast<long>(PARENT_BYTES / 1024)) << "wait4 no longer carries the parent's peak";
    EXPECT_EQ(big[PARENT_BYTES - 1], 1);
}

// A step measured after a larger one reports its own peak once the mark is
// reset, not the larger one's. Mapped directly: a freed heap block may stay
// resident in the allocator.
TEST(PeakMemory, ResetLeavesAnEarlierPeakBehind) {
    constexpr std::size_t BYTES = 128u << 20;
    void* p = ::mmap(nullptr, BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    std::memset(p, 1, BYTES);
    const long during = bench::PeakRssKiB();
    ::munmap(p, BYTES);
    const long before = bench::PeakRssKiB();
    ASSERT_GT(during, static_cast<long>(BYTES / 1024));
    ASSERT_TRUE(bench::ResetPeakRss());
    const long after = bench::PeakRssKiB();
    EXPECT_GT(after, 0);
    EXPECT_LT(after, before - static_cast<long>(BYTES / 2 / 1024));
}

// A run that fails part way leaves no folder behind in the temporary
// directory (64 KiB clusters make too few for FAT32 of 512 MiB: a failure
// after the case's machine is made).
TEST(LayoutBench, FailedRunRemovesItsFolders) {
    testsupport::TempDir tmp;
    const Spawned r = SpawnWith({BENCH_LAYOUT, "512"}, {"TMPDIR=" + tmp.path().string(), "BENCH_CLUSTER=65536",
                                                        "BENCH_LAYOUTS=split"});
    ASSERT_EQ(r.status, 1) << r.out;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp.path())) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left.front());
}

// A plain copy onto an overlapping extent leaves the source's bytes whole at
// the destination in either direction, with requests smaller or larger than
// the distance and a last one shorter than the rest; nothing outside the
// destination is written.
TEST(PlainCopy, OverlappingExtentsArriveWhole) {
    struct Case {
        const char* what;
        std::uint32_t from, to, sectors, chunkSectors;
    };
    const Case cases[] = {
        {"up by less than a request", 4, 7, 20, 8},
        {"up by more than a request", 4, 11, 20, 2},
        {"up with a short last request", 0, 5, 13, 4},
        {"down by less than a request", 10, 7, 20, 8},
        {"down by more than a request", 20, 3, 30, 4},
        {"apart, up", 0, 40, 10, 3},
        {"apart, down", 40, 0, 10, 3},
        {"onto itself", 9, 9, 12, 5},
    };
    constexpr std::uint32_t DISK = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> disk(DISK * 512);
        for (std::size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<std::uint8_t>(i / 512 * 7 + i % 251);
        const std::vector<std::uint8_t> before = disk;
        auto io = [&](bool write) {
            return [&disk, write](std::uint32_t at, std::uint8_t* buf, std::uint32_t n) {
                if (at + n > DISK) return false;
                std::uint8_t* p = disk.data() + std::size_t{at} * 512;
                write ? std::memcpy(p, buf, std::size_t{n} * 512) : std::memcpy(buf, p, std::size_t{n} * 512);
                return true;
            };
        };
        ASSERT_GE(bench::PlainCopy(c.from, c.to, std::uint64_t{c.sectors} * 512, c.chunkSectors * 512, io(false), io(true)), 0);
        for (std::uint32_t s = 0; s < DISK; ++s) {
            const bool inside = s >= c.to && s < c.to + c.sectors;
            const std::uint32_t want = inside ? c.from + (s - c.to) : s;
            EXPECT_EQ(0, std::memcmp(disk.data() + std::size_t{s} * 512, before.data() + std::size_t{want} * 512, 512))
                << "sector " << s << " holds the wrong bytes";
        }
    }
}

// A request that fails ends the copy with a negative time, not a figure.
TEST(PlainCopy, FailedRequestIsNoTime) {
    int reads = 0;
    auto read = [&](std::uint32_t, std::uint8_t*, std::uint32_t) { return ++reads < 3; };
    auto write = [](std::uint32_t, std::uint8_t*, std::uint32_t) { return true; };
    EXPECT_LT(bench::PlainCopy(0, 100, 10 * 512, 512, read, write), 0);
    EXPECT_EQ(reads, 3) << "the copy went on after the failed request";
}

}  // namespace

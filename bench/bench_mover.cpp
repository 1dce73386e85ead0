// The sector mover relocating 500 MiB of clusters scattered over a 1 GiB
// FAT32 image into other scattered clusters, beside a plain sequential copy
// of as many bytes through the same partition handle. Each source cluster is
// stamped with its number, so every destination is checked afterwards. The
// image is allocated whole and synced before each timed step, so every step
// rewrites allocated bytes in the page cache and no writeback of an earlier
// step runs during it.
//
// The steps run twice: first with the image cached as it was written (large
// requests, so the host holds it in large pages), then with its cache read
// back one small page at a time. A host file system may spend far more on a
// small write into a large cached page than on the copy itself; the second
// round shows what the mover costs when the host does not.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

#include "bench_support.h"
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "core/mover.h"

namespace {

using namespace bench;

constexpr std::uint64_t VOLUME_BYTES = 1024 * MiB;
constexpr std::uint64_t MOVED_BYTES = 500 * MiB;

// Every data cluster gets its own number in its first 4 bytes and a filler
// after, written straight to the image so that reads hit real data.
void Stamp(const Machine& m, const FatGeometry& g) {
    int fd = ::open(m.Image().c_str(), O_WRONLY);
    if (fd < 0) Fail("cannot open the image");
    const std::uint32_t perChunk = static_cast<std::uint32_t>(8 * MiB / g.ClustBytes());
    std::vector<std::uint8_t> buf(std::size_t{perChunk} * g.ClustBytes(), 0xA5);
    for (std::uint32_t c = 2; c < g.clusters + 2; c += perChunk) {
        const std::uint32_t n = std::min(perChunk, g.clusters + 2 - c);
        for (std::uint32_t i = 0; i < n; ++i) kxPutLe32(&buf[std::size_t{i} * g.ClustBytes()], c + i);
        const off_t at = static_cast<off_t>((std::uint64_t{PART_START} + g.ClustSect(c)) * 512);
        const std::size_t len = std::size_t{n} * g.ClustBytes();
        if (::pwrite(fd, buf.data(), len, at) != static_cast<ssize_t>(len)) Fail("cannot fill the image");
    }
    ::fsync(fd);
    ::close(fd);
}

// Read and write system calls of the process so far: the requests that
// reached the image.
struct Calls {
    std::uint64_t reads = 0, writes = 0;
};
Calls SysCalls() {
    Calls c;
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "syscr:") c.reads = value;
        if (key == "syscw:") c.writes = value;
    }
    return c;
}

// Batches of as many jobs as the mover holds: all reads, then all writes.
double Relocate(std::uint32_t handle, const FatGeometry& g, const std::vector<std::uint32_t>& from,
                const std::vector<std::uint32_t>& to, std::uint32_t* jobs, Calls* calls) {
    MOVER mover(handle, g.ClustBytes());
    if (int r = mover.Init(MOVER_MAX_JOBS)) Fail("MOVER::Init answered " + std::to_string(r));
    *jobs = mover.GetMaxJobs();
    const Calls before = SysCalls();
    Stopwatch clock;
    for (std::size_t i = 0; i < from.size();) {
        while (i < from.size() && mover.QueueJob(g.ClustSect(from[i]), g.ClustSect(to[i]), 0)) ++i;
        if (int r = mover.ExecuteRead()) Fail("ExecuteRead answered " + std::to_string(r));
        if (int r = mover.ExecuteWrite()) Fail("ExecuteWrite answered " + std::to_string(r));
        mover.ClearJobQueue();
    }
    const double seconds = clock.Seconds();
    const Calls after = SysCalls();
    *calls = {after.reads - before.reads, after.writes - before.writes};
    return seconds;
}

// The image's cache dropped and read back without readahead, so the host
// holds it in pages of its smallest size.
void RecacheInSmallPages(const Machine& m) {
    int fd = ::open(m.Image().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) Fail("cannot sync the image");
    if (::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM) != 0)
        Fail("cannot advise the host on the image");
    std::vector<std::uint8_t> buf(64 * 1024);
    for (off_t at = 0;; at += static_cast<off_t>(buf.size())) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n < 0) Fail("cannot read the image back");
        if (n == 0) break;
    }
    ::close(fd);
}

void Verify(const Machine& m, const FatGeometry& g, const std::vector<std::uint32_t>& from,
            const std::vector<std::uint32_t>& to) {
    int fd = ::open(m.Image().c_str(), O_RDONLY);
    if (fd < 0) Fail("cannot open the image");
    for (std::size_t i = 0; i < from.size(); ++i) {
        std::uint8_t stamp[4];
        const off_t at = static_cast<off_t>((std::uint64_t{PART_START} + g.ClustSect(to[i])) * 512);
        if (::pread(fd, stamp, 4, at) != 4 || kxGetLe32(stamp) != from[i])
            Fail("cluster " + std::to_string(to[i]) + " does not hold cluster " + std::to_string(from[i]));
    }
    ::close(fd);
}

}  // namespace

int main() {
    Machine m;
    m.MakeFat(VOLUME_BYTES, 0x0C, {"-F", "32", "-s", "8"});
    const FatGeometry g = ReadGeometry(m);
    const std::uint32_t n = static_cast<std::uint32_t>(MOVED_BYTES / g.ClustBytes());
    if (std::uint64_t{n} * 2 > g.clusters) Fail("the volume is too small for the moves");
    Stamp(m, g);
    AllocateImage(m.Image());

    // Sources and destinations: two disjoint random halves of the clusters.
    std::vector<std::uint32_t> all(g.clusters);
    for (std::uint32_t i = 0; i < g.clusters; ++i) all[i] = i + 2;
    std::mt19937 rng(20261221);
    std::shuffle(all.begin(), all.end(), rng);
    std::vector<std::uint32_t> from(all.begin(), all.begin() + n), to(all.begin() + n, all.begin() + 2 * n);
    std::sort(from.begin(), from.end());
    std::sort(to.begin(), to.end());

    partition_info_tag* pi = m.Open();
    std::uint32_t h = 0;
    if (kxLogOpen(pi, &h) != KX_OK) Fail("no partition handle");

    std::printf("bench_mover: %u clusters of %u bytes (%.0f MiB) scattered over a %.0f MiB FAT32 volume\n", n,
                g.ClustBytes(), static_cast<double>(MOVED_BYTES) / MiB, static_cast<double>(g.clusters) * g.ClustBytes() / MiB);
    std::vector<std::uint32_t> shuffled = to;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    const std::uint32_t first = g.ClustSect(2);
    for (const bool smallPages : {false, true}) {
        if (smallPages) {
            // The sequential copy overwrote half the stamped clusters.
            Stamp(m, g);
            RecacheInSmallPages(m);
        }
        std::uint32_t jobs = 0;
        SyncImage(m.Image());
        Calls orderedCalls, randomCalls;
        const double ordered = Relocate(h, g, from, to, &jobs, &orderedCalls);
        Verify(m, g, from, to);
        SyncImage(m.Image());
        const double random = Relocate(h, g, from, shuffled, &jobs, &randomCalls);
        Verify(m, g, from, shuffled);
        SyncImage(m.Image());
        const double sequential = SequentialCopy(h, first, first + n * g.sectsPerClust, MOVED_BYTES, jobs * g.ClustBytes());
        if (sequential < 0) Fail("the sequential copy failed");

        std::printf("  mover batches of %u jobs (%u KiB buffer); the image allocated and in the page cache, %s\n", jobs,
                    jobs * g.ClustBytes() / 1024,
                    smallPages ? "read back in small pages" : "as written (large requests)");
        Report("mover, destinations in source order", ordered, MOVED_BYTES);
        Report("mover, destinations in random order", random, MOVED_BYTES);
        Report("sequential copy, same buffer size", sequential, MOVED_BYTES);
        std::printf("  requests: %llu reads and %llu writes (source order), %llu and %llu (random order)\n",
                    static_cast<unsigned long long>(orderedCalls.reads), static_cast<unsigned long long>(orderedCalls.writes),
                    static_cast<unsigned long long>(randomCalls.reads), static_cast<unsigned long long>(randomCalls.writes));
        std::printf("  ratio mover / sequential: %.2f (source order), %.2f (random order)\n", ordered / sequential,
                    random / sequential);
    }
    std::printf("  every destination cluster checked; peak RSS %ld KiB\n", PeakRssKiB());
    kxLogClose(h);
    return 0;
}

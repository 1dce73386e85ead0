// Every file of a 1 GiB NTFS volume read through the engine (the volume
// opened once, each file found by its path and read in 1 MiB pieces) beside
// ntfscat reading the same files one run each, as a user of ntfs-3g's tools
// reads them. The files are written by libntfs-3g: large ones, small ones in
// clusters and ones that stay inside their records, hundreds of names in the
// root. Both readers must see the same bytes.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "machine/disk.h"
#include "machine/ntfs_files.h"
#include "ntfs/ntfs_volume.h"

namespace {

using namespace bench;

constexpr std::uint64_t VOLUME_BYTES = 1024 * MiB;
constexpr std::uint32_t PIECE = MiB;

struct Group {
    const char* prefix;
    std::uint32_t count;
    std::uint32_t bytes;
};
// Together the groups come to 576 MiB of large files and about 2.3 MiB of the others, which leaves
// room on the 1 GiB volume.
constexpr Group kGroups[] = {{"LARGE", 96, 6 * MiB}, {"SMALL", 400, 6000}, {"TINY", 60, 300}};

// The running value goes in and comes out, so hashing a file piece by piece gives the same result
// as hashing it whole, as long as both start from the same value. The multiplication wraps modulo
// 2^64, and an empty range returns h unchanged.
std::uint64_t Hash(std::uint64_t h, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

struct File {
    std::string name;
    std::uint32_t bytes;
    std::uint64_t hash;
};

// Returns what each file should read back as. The partition holds a bare pointer to the disk, so
// the disk has to outlive every write; it is released on return, before main syncs the image and
// opens it.
std::vector<File> Fill(const Machine& m) {
    machine::DiskConfig cfg;
    cfg.path = m.Image();
    std::unique_ptr<machine::Disk> disk = machine::Disk::open(cfg, {}, m.Image().string());
    machine::ntfs::Partition part{disk.get(), PART_START, m.PartSectors()};
    std::vector<File> files;
    std::uint32_t seed = 0;
    for (const Group& g : kGroups)
        for (std::uint32_t i = 0; i < g.count; ++i) {
            std::string name = std::string(g.prefix) + std::to_string(1000 + i) + ".BIN";
            // The seed runs on across the groups, from 1 to 556, so no two files are made from the
            // same one.
            std::vector<std::uint8_t> data = Content(g.bytes, ++seed);
            machine::FileStatus s = machine::ntfs::write_file(part, {'X', {name}}, data, 0);
            if (!s.ok()) Fail(name + ": " + s.message);
            // Only the hash is kept, so the contents of earlier files do not pile up in memory.
            files.push_back({name, g.bytes, Hash(14695981039346656037ull, data.data(), data.size())});
        }
    return files;
}

}  // namespace

int main() {
    Machine m;
    m.MakeNtfs(VOLUME_BYTES);
    std::vector<File> files = Fill(m);
    std::uint64_t total = 0;
    for (const File& f : files) total += f.bytes;
    SyncImage(m.Image());
    std::printf("bench_ntfs_read: %zu files, %.1f MiB, on a %.0f MiB NTFS 1.2 volume\n", files.size(),
                static_cast<double>(total) / MiB, static_cast<double>(m.PartSectors() * 512) / MiB);

    partition_info_tag* pi = m.Open();
    std::vector<std::uint8_t> piece(PIECE);
    std::string wrong;
    ResetPeakRss();
    // The clock covers opening the volume as well as the reads, and also closing it, since the
    // block below ends before the time is taken.
    Stopwatch engine;
    {
        NTFS_VOLUME v(pi);
        if (int r = v.Init(0, 0, 0)) Fail("the engine cannot open the volume: " + std::to_string(r));
        for (const File& f : files) {
            NTFS_FILE_TAG* h = nullptr;
            if (int r = v.OpenFile(("\\" + f.name).c_str(), &h)) Fail(f.name + ": open " + std::to_string(r));
            std::uint64_t hash = 14695981039346656037ull;
            // A file of 6 MiB takes six reads, one of 6000 bytes a single short one, and an empty
            // file none. No offset is passed: successive reads continue through the same handle.
            for (std::uint32_t left = v.GetFileSize(h); left;) {
                std::uint32_t n = left < PIECE ? left : PIECE;
                if (int r = v.Read(h, piece.data(), n)) Fail(f.name + ": read " + std::to_string(r));
                hash = Hash(hash, piece.data(), n);
                left -= n;
            }
            v.CloseFile(h);
            // Only the first mismatch is kept, and the run goes on so that both timings are still
            // printed before the failure at the end.
            if (hash != f.hash && wrong.empty()) wrong = "the engine read " + f.name + " wrong";
        }
    }
    double engineSeconds = engine.Seconds();
    // Taken before the ntfscat runs, whose captured output would otherwise raise this process's
    // peak.
    const long engineKiB = PeakRssKiB();
    m.Close();

    // Copying and syncing come before the second clock starts, so ntfscat is not charged for them.
    fs::path part = PartitionCopy(m);
    SyncImage(part);
    Stopwatch tools;
    for (const File& f : files) {
        auto r = testsupport::run({"/usr/bin/ntfscat", "-f", part.string(), f.name});
        // The output may hold megabytes of file content, so the message takes just its start.
        if (r.status != 0) Fail("ntfscat " + f.name + ": " + r.out.substr(0, 200));
        auto hash = Hash(14695981039346656037ull, reinterpret_cast<const std::uint8_t*>(r.out.data()), r.out.size());
        if (hash != f.hash && wrong.empty()) wrong = "ntfscat read " + f.name + " wrong";
    }
    double toolSeconds = tools.Seconds();
    Report("engine: open once, every file by path", engineSeconds, total);
    Report("ntfscat: one run per file", toolSeconds, total);
    // Below 1 the engine was the faster; 0.50 means it took half the time.
    std::printf("  engine time / ntfscat time: %.2f; peak memory %ld KiB\n",
                toolSeconds > 0 ? engineSeconds / toolSeconds : 0.0, engineKiB);
    if (!wrong.empty()) Fail(wrong);
    return 0;
}

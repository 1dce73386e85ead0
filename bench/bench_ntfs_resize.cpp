// NTFS shrinks of a 1 GiB and a 4 GiB 1.2 volume of our formatter, its
// files written by libntfs-3g behind a filler that is removed again, so
// that the shrink moves them: ntfsResize beside ntfsresize on a copy of the
// same partition, both to ntfsresize's smallest size and a tenth. The
// floor is a plain copy of the bytes that had to move. Every step starts
// from data synced to the host disk; the ratios are ours over theirs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/kxhandle.h"
#include "diskfixture.h"
#include "machine/disk.h"
#include "machine/ntfs_files.h"
#include "ntfs/ntfs_resize.h"
#include "ntfs/ntfs_volume.h"

namespace {

using namespace bench;

constexpr std::uint32_t FILE_BYTES = 8 * MiB;

// A filler over the lower 40 %, files over the next 30 %, the filler gone
// again: the files lie where the shrink cuts.
void Fill(const Machine& m) {
    machine::DiskConfig cfg;
    cfg.path = m.Image();
    std::unique_ptr<machine::Disk> disk = machine::Disk::open(cfg, {}, m.Image().string());
    machine::ntfs::Partition part{disk.get(), PART_START, m.PartSectors()};
    const std::uint64_t bytes = m.PartSectors() * 512;
    const std::uint64_t fillers = bytes * 40 / 100 / FILE_BYTES, files = bytes * 30 / 100 / FILE_BYTES;
    const std::vector<std::uint8_t> filler(FILE_BYTES, 0x5A);
    for (std::uint64_t i = 0; i < fillers; ++i) {
        machine::FileStatus s = machine::ntfs::write_file(part, {'X', {"FILL" + std::to_string(i)}}, filler, 0);
        if (!s.ok()) Fail("filler: " + s.message);
    }
    for (std::uint64_t i = 0; i < files; ++i) {
        machine::FileStatus s = machine::ntfs::write_file(part, {'X', {"DATA" + std::to_string(i) + ".BIN"}},
                                                          Content(FILE_BYTES, static_cast<std::uint32_t>(i)), 0);
        if (!s.ok()) Fail("file: " + s.message);
    }
    for (std::uint64_t i = 0; i < fillers; ++i) {
        machine::FileStatus s = machine::ntfs::remove_file(part, {'X', {"FILL" + std::to_string(i)}});
        if (!s.ok()) Fail("remove: " + s.message);
    }
}

// The floor: the moved bytes read and written once within the image.
double CopyFloor(const Machine& m, std::uint64_t bytes) {
    int fd = ::open(m.Image().c_str(), O_RDWR);
    if (fd < 0) Fail("cannot open the image");
    std::vector<std::uint8_t> buf(16 * MiB);
    const off_t from = static_cast<off_t>(PART_START * 512 + m.PartSectors() * 512 / 2);
    const off_t to = static_cast<off_t>(PART_START * 512 + m.PartSectors() * 512 / 8);
    Stopwatch clock;
    for (std::uint64_t at = 0; at < bytes; at += buf.size()) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), bytes - at));
        if (::pread(fd, buf.data(), n, from + static_cast<off_t>(at)) != static_cast<ssize_t>(n) ||
            ::pwrite(fd, buf.data(), n, to + static_cast<off_t>(at)) != static_cast<ssize_t>(n))
            Fail("cannot copy within the image");
    }
    ::fdatasync(fd);
    const double s = clock.Seconds();
    ::close(fd);
    return s;
}

struct Result {
    double ours = 0, theirs = 0, floor = 0;
    std::uint64_t moved = 0;
};

Result Run(std::uint64_t bytes) {
    Machine m;
    m.MakeNtfs(bytes);
    Fill(m);
    Result res;
    const fs::path peer = PartitionCopy(m);
    SyncImage(peer);
    auto info = testsupport::run({testsupport::sbin("ntfsresize"), "--info", "-f", peer.string()});
    std::smatch match;
    if (info.status != 0 || !std::regex_search(info.out, match, std::regex("resize at ([0-9]+) bytes")))
        Fail("ntfsresize --info: " + info.out);
    const std::uint64_t cylinder = 16065;
    std::uint64_t newSectors = std::stoull(match[1]) * 11 / 10 / 512;
    newSectors = ((PART_START + newSectors) / cylinder + 1) * cylinder - PART_START;
    {
        Stopwatch clock;
        auto r = testsupport::run({testsupport::sbin("ntfsresize"), "-f", "-f", "-s",
                                   std::to_string(newSectors * 512), peer.string()});
        res.theirs = clock.Seconds();
        if (r.status != 0) Fail("ntfsresize: " + r.out);
    }
    fs::remove(peer);

    SyncImage(m.Image());
    partition_info_tag* pi = m.Open();
    {
        NTFS_VOLUME v(pi);
        if (v.Init(0, 0, 0) != KX_OK) Fail("cannot open the volume");
        const std::uint64_t cut = newSectors / v.sectorsPerCluster;
        for (std::uint64_t c = cut; c < v.totalClusters; ++c)
            if (!v.volumeBitmap->IsClear(static_cast<u32>(c))) res.moved += v.bytesPerCluster;
        pi->freeSectors = v.CountFreeClusts() * v.sectorsPerCluster;
    }
    u32 handle = 0;
    if (kxLogOpen(pi, &handle) != KX_OK || kxLogLock(handle) != KX_OK) Fail("cannot lock the partition");
    {
        Stopwatch clock;
        int r = ntfsResize(pi, static_cast<u32>(newSectors), 0);
        SyncImage(m.Image());
        res.ours = clock.Seconds();
        if (r != KX_OK) Fail("ntfsResize: " + std::to_string(r));
    }
    kxLogUnlock(handle, 0);
    kxLogClose(handle);
    m.Close();
    const fs::path after = PartitionCopy(m);
    auto check = testsupport::run({testsupport::sbin("ntfsresize"), "--check", "-f", after.string()});
    if (check.status != 0) Fail("the shrunk volume is not clean: " + check.out);
    fs::remove(after);
    res.floor = CopyFloor(m, res.moved);
    return res;
}

}  // namespace

int main() {
    std::printf("NTFS 1.2 shrink to ntfsresize's smallest size and a tenth, files behind a removed filler\n");
    for (std::uint64_t gib : {1, 4}) {
        const Result r = Run(gib * 1024 * MiB);
        std::printf("  %llu GiB: %.0f MiB moved; ntfsResize %7.2f s, ntfsresize %7.2f s, ratio %.2f; copy floor %.2f s\n",
                    static_cast<unsigned long long>(gib), static_cast<double>(r.moved) / MiB, r.ours, r.theirs,
                    r.theirs > 0 ? r.ours / r.theirs : 0, r.floor);
    }
    return 0;
}

// A shrink of a 1 GiB FAT32 volume holding 500 MiB of files scattered over
// the whole volume, its end included, and then a change of its cluster size,
// each through FAT_VOLUME::ChangeGeometry, beside a sequential copy of as
// many bytes as the change wrote. The image is allocated whole and synced
// before each timed step, so the change and the copy both rewrite allocated
// bytes and no writeback of earlier work runs during either. The peak
// resident memory shows whether the work is held to buffers or grows with
// the volume.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "bench_support.h"
#include "core/kxerrormgr.h"
#include "core/kxhandle.h"
#include "core/limits.h"
#include "diskfixture.h"
#include "fat/fat_blocks.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

using namespace bench;

constexpr std::uint64_t VOLUME_BYTES = 1024 * MiB;
constexpr std::uint32_t FILES = 1000;  // of FILE_BYTES each, half of them deleted again
// One cluster over 1 MiB: the files kept start on clusters of either parity,
// so a doubled cluster finds half of them out of line.
constexpr std::uint32_t FILE_BYTES = MiB + 4096;
constexpr std::uint64_t SHRUNK_BYTES = 600 * MiB;
constexpr std::uint32_t COPY_CHUNK = 4 * MiB;

// The content of every file: no two of its clusters alike.
std::vector<std::uint8_t> FileData() { return bench::FileData(FILE_BYTES, 12345); }

// Every 40th file (all kept ones), read back by mtools: "" when all match.
std::string CheckFiles(const Machine& m) {
    const std::vector<std::uint8_t> want = FileData();
    const fs::path out = m.Folder() / "back.bin";
    for (std::uint32_t i = 0; i < FILES; i += 40) {
        char name[16];
        std::snprintf(name, sizeof name, "F%04u.BIN", i);
        fs::remove(out);
        auto r = m.Mtools({"mcopy", std::string("::/") + (i ? name : "ONE.BIN"), out.string()});
        if (r.status != 0) return std::string(name) + ": " + r.out;
        if (testsupport::read_file(out) != want) return std::string(name) + " differs";
    }
    fs::remove(out);
    return "";
}

// 1000 files fill the volume; two of every four are deleted, which leaves
// 500 MiB in 2 MiB pieces from its start to its end.
void Fill(const Machine& m) {
    const fs::path host = m.Folder() / "files";
    fs::create_directories(host);
    testsupport::write_file(host / "ONE.BIN", FileData());
    std::vector<std::string> copy{"mcopy"}, del{"mdel"};
    for (std::uint32_t i = 0; i < FILES; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%04u.BIN", i);
        // Links: one host file under every name keeps the temporary folder small.
        if (i) fs::create_hard_link(host / "ONE.BIN", host / name);
        copy.push_back((host / (i ? name : "ONE.BIN")).string());
        if (i % 4 >= 2) del.push_back(std::string("::/") + (i ? name : "ONE.BIN"));
    }
    copy.push_back("::/");
    auto r = m.Mtools(copy);
    if (r.status != 0) Fail("mcopy: " + r.out);
    r = m.Mtools(del);
    if (r.status != 0) Fail("mdel: " + r.out);
    fs::remove_all(host);
}

// Used clusters from `first` on, by the volume's FAT.
std::uint64_t UsedFrom(FAT_VOLUME& vol, std::uint32_t first) {
    std::uint64_t n = 0;
    for (std::uint32_t c = first; c <= vol.vars->GetLastClust(); ++c)
        if (vol.vars->fat->GetNextCluster(c) != 0) ++n;
    return n;
}

// fsck.fat -n on a copy of the partition (it has no offset option).
std::string Fsck(const Machine& m, std::uint64_t sectors) {
    const fs::path part = m.Folder() / "part.img";
    int in = ::open(m.Image().c_str(), O_RDONLY);
    int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || ::ftruncate(out, static_cast<off_t>(sectors * 512)) != 0) Fail("cannot copy the partition");
    std::vector<char> buf(8 * MiB);
    for (std::uint64_t at = 0; at < sectors * 512;) {
        const ssize_t n = ::pread(in, buf.data(), std::min<std::uint64_t>(buf.size(), sectors * 512 - at),
                                  static_cast<off_t>(PART_START * 512 + at));
        if (n <= 0 || ::pwrite(out, buf.data(), static_cast<std::size_t>(n), static_cast<off_t>(at)) != n) break;
        at += static_cast<std::uint64_t>(n);
    }
    ::close(in);
    ::close(out);
    auto r = testsupport::run({testsupport::sbin("fsck.fat"), "-n", part.string()});
    fs::remove(part);
    return r.status == 0 ? "clean" : "status " + std::to_string(r.status) + ": " + r.out.substr(0, 400);
}

// Read and write system calls of the process so far.
std::pair<std::uint64_t, std::uint64_t> SysCalls() {
    std::pair<std::uint64_t, std::uint64_t> c;
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "syscr:") c.first = value;
        if (key == "syscw:") c.second = value;
    }
    return c;
}

struct Step {
    Step(const char* n, const char* what) : name(n), movedWhat(what) {}
    const char* name;
    const char* movedWhat;  // what `moved` counts
    int result = -1;
    double seconds = 0, sequential = 0;
    std::uint64_t moved = 0;
    IoBytes io;  // what ChangeGeometry read and wrote
    std::uint64_t reads = 0, writes = 0;  // in how many requests
    Flushes flushes;                      // the change's own
    long rssKiB = 0;
};

// One layout change as the engine runs it: the volume locked, the error list
// set up for a resize, then ChangeGeometry with the chosen limits.
void Change(const Machine& m, partition_info_tag* pi, Step* s,
            const std::function<bool(FAT_VOLUME&, FAT_LIMITS&)>& choose) {
    std::uint32_t h = 0;
    if (kxLogOpen(pi, &h) != KX_OK) Fail("no partition handle");
    if (kxLogLock(h) != KX_OK) Fail("the volume could not be locked");
    if (G_pErrorList) G_pErrorList->SetupErrorList(100, 1, KX_SEV_ERROR);
    {
        FAT_VOLUME vol(pi);
        if (int r = vol.Init()) Fail("FAT_VOLUME::Init answered " + std::to_string(r));
        FAT_LIMITS limits;
        if (int r = vol.GetGeometryLimits(&limits, 0)) Fail("GetGeometryLimits answered " + std::to_string(r));
        if (!choose(vol, limits)) Fail(std::string(s->name) + ": the volume offers no such layout");
        // Bytes in use that the change must move (the shrink) or may move (the cluster change).
        const std::uint32_t spc = vol.vars->sectsPerClust;
        std::uint64_t first = 2;
        if (limits.GetSize() < vol.vars->totalSects)
            first = 2 + (limits.GetSize() - vol.vars->FirstDataSect()) / spc;
        s->moved = UsedFrom(vol, static_cast<std::uint32_t>(first)) * spc * 512;
        SyncImage(m.Image());
        const IoBytes before = ProcessIo();
        const auto callsBefore = SysCalls();
        const Flushes flushesBefore = DiskFlushes();
        ResetPeakRss();
        Stopwatch clock;
        s->result = vol.ChangeGeometry(&limits, 0);
        s->seconds = clock.Seconds();
        const Flushes flushesAfter = DiskFlushes();
        s->flushes = {flushesAfter.count - flushesBefore.count, flushesAfter.seconds - flushesBefore.seconds};
        const auto callsAfter = SysCalls();
        const IoBytes after = ProcessIo();
        s->reads = callsAfter.first - callsBefore.first;
        s->writes = callsAfter.second - callsBefore.second;
        s->io = {after.read - before.read, after.written - before.written};
    }
    s->rssKiB = PeakRssKiB();  // of the change alone, when it ran
    kxLogUnlock(h, 0);
    kxLogClose(h);
}

}  // namespace

int main() {
    Machine m;
    m.MakeFat(VOLUME_BYTES, 0x0C, {"-F", "32", "-s", "8"});
    Fill(m);
    AllocateImage(m.Image());
    const FatGeometry g = ReadGeometry(m);
    std::printf("bench_resize: %.0f MiB FAT32 volume, %u clusters of %u bytes, %u files of %u KiB, two of every four slots\n",
                static_cast<double>(m.PartSectors()) * 512 / MiB, g.clusters, g.ClustBytes(), FILES / 2, FILE_BYTES / 1024);
    std::printf("  peak RSS before the engine starts: %ld KiB\n", PeakRssKiB());

    partition_info_tag* pi = m.Open();
    Step shrink{"shrink to 600 MiB", "in use past the new end"}, cluster{"cluster 4 KiB -> 8 KiB", "in use"};
    // The size alone: the limits would move the cluster size along with it.
    Change(m, pi, &shrink, [](FAT_VOLUME&, FAT_LIMITS& l) {
        const u32 clusterBytes = l.GetClustSize();
        l.AnchorLeftEdge();
        l.SetSize(static_cast<u32>(SHRUNK_BYTES / 512));
        l.SetClustSize(clusterBytes);
        return l.GetSize() < l.initialSize && l.GetClustSize() == clusterBytes;
    });
    // On the shrunk volume, or on the whole one when the shrink failed.
    Change(m, pi, &cluster, [](FAT_VOLUME&, FAT_LIMITS& l) {
        l.SetClustSize(8192);
        return l.GetClustSize() == 8192;
    });

    std::uint32_t h = 0;
    if (kxLogOpen(pi, &h) != KX_OK) Fail("no partition handle");
    int status = 0;
    for (Step* s : {&shrink, &cluster}) {
        if (s->result != 0) {
            std::printf("  %-28s FAILED: ChangeGeometry answered %d%s (%.1f MiB %s)\n", s->name, s->result,
                        s->result == 1 ? ", not supported: the layout change is not built" : "",
                        static_cast<double>(s->moved) / MiB, s->movedWhat);
            status = 1;
            continue;
        }
        // As many bytes as the change wrote, read and written back in place
        // through the handle in one sequential run, which leaves the volume
        // as it is.
        const std::uint32_t first = g.ClustSect(2);
        const std::uint64_t bytes = s->io.written / 512 * 512;
        SyncImage(m.Image());
        s->sequential = SequentialCopy(h, first, first, bytes, COPY_CHUNK);
        Report(std::string(s->name) + " (ChangeGeometry)", s->seconds, bytes);
        Report("  sequential copy of as many bytes", s->sequential, bytes);
        std::printf("    %.1f MiB %s; the change read %.1f MiB and wrote %.1f MiB; ratio %.2f; peak RSS %ld KiB\n",
                    static_cast<double>(s->moved) / MiB, s->movedWhat, static_cast<double>(s->io.read) / MiB,
                    static_cast<double>(s->io.written) / MiB, s->sequential > 0 ? s->seconds / s->sequential : 0.0,
                    s->rssKiB);
        std::printf("    in %llu read and %llu write requests; %llu flushes took %.3f s of it\n",
                    static_cast<unsigned long long>(s->reads), static_cast<unsigned long long>(s->writes),
                    static_cast<unsigned long long>(s->flushes.count), s->flushes.seconds);
    }
    kxLogClose(h);
    const std::uint64_t sectors = pi->sectorCount;  // the records go with the library
    m.Close();
    if (shrink.result == 0 || cluster.result == 0)
    {
        const std::string fsck = Fsck(m, sectors);
        std::printf("  fsck.fat -n after the changes: %s\n", fsck.c_str());
        if (fsck != "clean") status = 1;
        const std::string files = CheckFiles(m);
        std::printf("  every 40th file read back by mtools: %s\n", files.empty() ? "as written" : files.c_str());
        if (!files.empty()) status = 1;
    }
    std::printf("  peak RSS at the end: %ld KiB\n", PeakRssKiB());
    return status;
}

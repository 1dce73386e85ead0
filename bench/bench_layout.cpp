// FAT layout changes beside libparted's file-system resize and the copy
// floor, on FAT32 volumes of 512 MiB to 16 GiB, half full, their data
// reaching 97 % of the volume: split (files in pieces over holes of a few
// clusters) and unsplit (files of 1 MiB in one piece each). Each volume has
// the cluster size the engine gives a new FAT32 volume of its size (4 KiB
// up to 8 GiB), larger where its shrunk form could not hold the clusters.
//
// Each contender runs in a process of its own on a fresh, allocated copy of
// the same image, synced first: ours as a queued operation through the
// builder and the batch executor, libparted with and without its fsyncs.
// The floor is dd of the bytes that had to move (those past the new end),
// with and without a closing fsync. Three rounds interleave the contenders;
// medians and ratios are printed, with CPU time, peak resident memory and
// fsync calls. After every run fsck.fat -n checks the volume and every file
// is copied out by mtools and its hash compared.
//
//   bench_layout [SIZE...]       sizes in MiB, default 512 1024 4096 16384;
//                                SIZE:n gives that size n rounds
//   bench_layout --plan [SIZE...] the sizes, cluster sizes and counts only
//   BENCH_ROUNDS=n               rounds (default 3)
//   BENCH_LAYOUTS=split,unsplit  layouts (default both)
//   BENCH_CLUSTER=bytes          a cluster size in place of the engine's
//                                choice (the larger sizes' road on a small volume)
//
// Ours and libparted each run twice per round, with their fsyncs and with
// them left out. A case needs its master image (sparse, without the files'
// content, which each copy makes again) and one allocated copy of it in the
// temporary directory (about 16.5 GiB for 16 GiB) and up to 512 MiB of
// copied-out files in /dev/shm; one that does not fit is skipped with a
// message.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_layout.h"
#include "bench_support.h"
#include "core/limits.h"
#include "fat/fat_types.h"
#include "fat/fat_volume.h"
#include "diskfixture.h"

extern char** environ;

namespace {

using namespace bench;

constexpr std::uint32_t CYL = 255 * 63;
// Cylinder 8: its byte offset is a whole number of 4 KiB blocks, so the
// checks can cut the image down to the partition in place.
constexpr std::uint32_t START = 8 * CYL;
constexpr double SPAN = 0.97;
constexpr double SHRINK_TO = 0.60;

struct Sample {
    double wall = 0, cpu = 0, apply = 0;
    long rssKiB = -1;  // the child's own peak; -1 when it did not say
    unsigned long syncs = 0;
    std::uint64_t written = 0;
    bool ok = false;
};

// The child's closing line: "syncs=N written=B apply=S hwm=K". The peak
// memory is the child's word for it: wait4's ru_maxrss would be this
// program's, whose memory posix_spawn runs the child in until its exec.
void ParseChildLine(const std::string& out, Sample* s) {
    const std::size_t at = out.rfind("syncs=");
    if (at == std::string::npos) return;
    unsigned long long w = 0;
    long hwm = -1;
    if (std::sscanf(out.c_str() + at, "syncs=%lu written=%llu apply=%lf hwm=%ld", &s->syncs, &w, &s->apply, &hwm) < 4)
        hwm = -1;
    s->written = w;
    s->rssKiB = hwm;
}

// A run of one side ("--ours" or "--parted" and its arguments) by that
// side's own program beside this one; wall time, CPU time and peak memory of
// that process alone.
Sample Spawn(const std::vector<std::string>& args, bool noFsync, std::string* output) {
    // BENCH_WRAP="perf record -g --": our runs under a profiler.
    std::vector<std::string> argv;
    const char* wrap = std::getenv("BENCH_WRAP");
    if (wrap && args[0] == "--ours") {
        for (std::string w, all = wrap; !all.empty();) {
            const std::size_t sp = all.find(' ');
            w = all.substr(0, sp);
            all = sp == std::string::npos ? "" : all.substr(sp + 1);
            if (!w.empty()) argv.push_back(w);
        }
    }
    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    argv.push_back((here / (args[0] == "--ours" ? "layout_child_ours" : "layout_child_parted")).string());
    argv.insert(argv.end(), args.begin() + 1, args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "BENCH_NO_FSYNC=", 15) != 0) env.emplace_back(*e);
    if (noFsync) env.emplace_back("BENCH_NO_FSYNC=1");
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int pipefd[2];
    if (::pipe(pipefd) != 0) Fail("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    Stopwatch clock;
    pid_t pid = 0;
    if (posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) Fail("cannot start a run");
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipefd[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) output->append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    rusage ru{};
    if (::wait4(pid, &status, 0, &ru) != pid) Fail("wait4");
    Sample s;
    s.wall = clock.Seconds();
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    s.cpu = sec(ru.ru_utime) + sec(ru.ru_stime);
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ParseChildLine(*output, &s);
    return s;
}

// Bytes of the file on the disk (a sparse file's holes take none).
std::uint64_t AllocatedBytes(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? std::uint64_t(st.st_blocks) * 512 : 0;
}

// A fresh copy of the master, allocated whole; its holes stay out of the
// timed runs' way.
void CopyImage(const fs::path& master, const ImageVolume& vol, const fs::path& to) {
    CopyFatImage(master, vol, to);
    struct stat st {};
    if (::stat(to.c_str(), &st) != 0 || AllocatedBytes(to) < static_cast<std::uint64_t>(st.st_size))
        Fail("the copy of " + master.string() + " has holes");
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Series {
    std::vector<double> wall, cpu, apply;
    long rssKiB = 0;
    bool rssUnknown = false;
    unsigned long syncs = 0;
    std::uint64_t written = 0;
    int failed = 0;
    void Add(const Sample& s) {
        if (!s.ok) {
            ++failed;
            return;
        }
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
        apply.push_back(s.apply);
        rssKiB = std::max(rssKiB, s.rssKiB);
        rssUnknown = rssUnknown || s.rssKiB < 0;
        syncs = s.syncs;
        written = s.written;
    }
    // The highest peak of the runs in MiB; "-" when a run did not say.
    std::string Rss() const {
        if (wall.empty() || rssUnknown) return "-";
        char t[32];
        std::snprintf(t, sizeof t, "%.1f", static_cast<double>(rssKiB) / 1024);
        return t;
    }
    std::string Text(bool withCpu) const {
        if (wall.empty()) return "failed";
        char t[96];
        if (withCpu)
            std::snprintf(t, sizeof t, "%.2f s (%.2f s CPU)", Median(wall), Median(cpu));
        else
            std::snprintf(t, sizeof t, "%.2f s", Median(wall));
        return t;
    }
};

// The dd of the floor: `bytes` from the end of the data down to the start
// of the volume's data, in 4 MiB blocks, on the same image.
Sample Floor(const fs::path& image, std::uint64_t from, std::uint64_t to, std::uint64_t bytes, bool fsync) {
    const std::vector<std::string> cmd{"dd", "if=" + image.string(), "of=" + image.string(), "bs=4M",
                                       "iflag=skip_bytes,count_bytes", "oflag=seek_bytes",
                                       fsync ? "conv=notrunc,fsync" : "conv=notrunc",
                                       "skip=" + std::to_string(from), "seek=" + std::to_string(to),
                                       "count=" + std::to_string(bytes), "status=none"};
    Sample s;
    Stopwatch clock;
    auto r = testsupport::run(cmd);
    s.wall = clock.Seconds();
    s.ok = r.status == 0;
    if (!s.ok) std::fprintf(stderr, "dd: %s\n", r.out.c_str());
    return s;
}

struct Case {
    std::uint64_t mib;
    Layout layout;
};

std::string LayoutName(Layout l) { return l == Layout::SPLIT ? "split" : "unsplit"; }

// A volume of about `mib`, whole cylinders, and its shrunk size.
std::uint32_t SectorsFor(std::uint64_t mib) { return static_cast<std::uint32_t>((mib * MiB / 512 + CYL / 2) / CYL * CYL); }
std::uint32_t ShrunkFor(std::uint32_t sectors) { return static_cast<std::uint32_t>(sectors * SHRINK_TO / CYL) * CYL; }

// The cluster-size change of a volume: twice its clusters, FAT16 where
// FAT32 cannot hold so few.
struct ClusterChange {
    std::uint32_t bytes;
    std::uint8_t fatType;
};
ClusterChange ClusterChangeFor(std::uint32_t sectors, std::uint32_t clusterBytes) {
    const std::uint32_t bytes = clusterBytes * 2;
    return {bytes, Fat32Clusters(sectors, bytes) != 0 ? FAT_LIMITS_FAT32 : FAT_LIMITS_FAT16};
}

std::string KiB(std::uint32_t bytes) { return std::to_string(bytes / 1024) + " KiB"; }

struct Row {
    std::string what;
    Series ours, oursNoSync, parted, partedSync, floor, floorSync, cluster, clusterNoSync, clusterFloor;
    Series grow, growNoSync, growParted, growPartedSync, growFloor, growFloorSync;
    Series root, rootNoSync, rootFloor, toFat32, toFat32NoSync, toFat32Floor;
    std::uint64_t mustMove = 0, growMove = 0, rootMove = 0, rootRewrite = 0;
    std::string fat16What, fat16Volume;
    std::size_t files = 0;
    std::string clusterWhat;
    std::string roundsNote;
};

// One contender's run on a fresh copy; the checks after it.
Sample RunAndCheck(const fs::path& pristine, const fs::path& work, const std::vector<std::string>& args, bool noFsync,
                   std::uint32_t sectors, const ImageVolume& vol, const fs::path& scratch, const std::string& name) {
    CopyImage(pristine, vol, work);
    std::string out;
    Sample s = Spawn(args, noFsync, &out);
    if (!s.ok) {
        std::printf("    %s failed:\n%s\n", name.c_str(), out.c_str());
        return s;
    }
    const std::string check = CheckVolume(work, START, sectors, vol, scratch);
    if (!check.empty()) {
        std::printf("    %s: the volume after the run: %s\n", name.c_str(), check.c_str());
        s.ok = false;
    }
    return s;
}

// Free bytes of the file system holding `dir`.
std::uint64_t FreeBytes(const fs::path& dir) {
    struct statvfs v {};
    if (::statvfs(dir.c_str(), &v) != 0) return 0;
    return std::uint64_t{v.f_bavail} * v.f_frsize;
}

// Room for the master (the FATs and folders: under 3 % of the volume) and
// the allocated working copy, with a margin.
bool RoomFor(std::uint64_t mib) {
    const fs::path tmp = fs::temp_directory_path();
    const std::uint64_t need = mib * MiB + mib * MiB * 3 / 100 + 256 * MiB, have = FreeBytes(tmp);
    std::printf("  %llu MiB: needs about %.1f GiB free in %s, has %.1f GiB\n", static_cast<unsigned long long>(mib),
                static_cast<double>(need) / (1024.0 * MiB), tmp.c_str(), static_cast<double>(have) / (1024.0 * MiB));
    if (have >= need) return true;
    std::printf("  %llu MiB skipped: not enough room\n", static_cast<unsigned long long>(mib));
    return false;
}

// The grow with moves: the volume made at the shrunk size on a disk with
// room for the whole, then grown to the whole. Its FATs grow into the data
// area; the floor is dd of the clusters in use under the grown FATs.
void RunGrow(const Case& c, int rounds, const fs::path& machine, const fs::path& pristine, const fs::path& scratch,
             std::uint32_t clusterBytes, Row* row) {
    const fs::path work = machine / "disks" / "disk1.img";
    const std::uint32_t sectors = SectorsFor(c.mib), small = ShrunkFor(sectors);
    fs::remove(work);
    fs::remove(pristine);
    const ImageVolume vol = BuildFatImage(pristine, START, small, {clusterBytes, 32}, c.layout, SPAN, START + sectors);
    const std::uint64_t firstData = vol.firstData;
    const std::uint32_t grownData = LayFat32(sectors, clusterBytes).firstData;
    for (std::uint32_t cl : vol.used)
        if (firstData + std::uint64_t{cl - 2} * (clusterBytes / 512) < grownData) row->growMove += clusterBytes;
    std::printf("  grow %u -> %u sectors: %zu files; data start %llu -> %u; %.1f MiB in use under the grown FATs\n", small,
                sectors, vol.files.size(), static_cast<unsigned long long>(firstData), grownData,
                static_cast<double>(row->growMove) / MiB);
    std::fflush(stdout);
    const std::vector<std::string> ours{"--ours", machine.string(), std::to_string(START), std::to_string(sectors),
                                        std::to_string(clusterBytes), std::to_string(FAT_LIMITS_FAT32)};
    const std::vector<std::string> parted{"--parted", work.string(), std::to_string(START), std::to_string(sectors)};
    const std::uint64_t from = (START + firstData) * 512, to = std::uint64_t{START + small} * 512;
    for (int round = 0; round < rounds; ++round) {
        row->grow.Add(RunAndCheck(pristine, work, ours, false, sectors, vol, scratch, "grow"));
        row->growNoSync.Add(RunAndCheck(pristine, work, ours, true, sectors, vol, scratch, "grow without fsync"));
        row->growParted.Add(RunAndCheck(pristine, work, parted, true, sectors, vol, scratch, "libparted grow without fsync"));
        row->growPartedSync.Add(RunAndCheck(pristine, work, parted, false, sectors, vol, scratch, "libparted grow"));
        CopyImage(pristine, vol, work);
        row->growFloor.Add(Floor(work, from, to, row->growMove, false));
        SyncImage(work);
        row->growFloorSync.Add(Floor(work, from, to, row->growMove, true));
        std::printf("    grow round %d: ours %.2f / %.2f s, libparted %.2f / %.2f s\n", round + 1,
                    row->grow.wall.empty() ? 0 : row->grow.wall.back(), row->growNoSync.wall.empty() ? 0 : row->growNoSync.wall.back(),
                    row->growParted.wall.empty() ? 0 : row->growParted.wall.back(),
                    row->growPartedSync.wall.empty() ? 0 : row->growPartedSync.wall.back());
        std::fflush(stdout);
    }
}

// FAT16 volumes of the size, in the engine's FAT16 cluster size, root of
// 512 entries: the root grown to the most entries (the clusters under the
// grown root move and every cluster is numbered anew, so the floor is dd of
// those in use, the FATs, the root and the folders), and the change to
// FAT32 in the engine's FAT32 cluster size (beside dd of as many bytes as
// it wrote). libparted does neither.
void RunFat16(const Case& c, int rounds, const fs::path& machine, const fs::path& pristine, const fs::path& scratch,
              Row* row) {
    const fs::path work = machine / "disks" / "disk1.img";
    const std::uint32_t sectors = SectorsFor(c.mib);
    u8 spc = 0;
    if (FAT_VOLUME::SelectClustSize(sectors, &spc) != KX_OK) {
        std::printf("  no FAT16 of %u sectors: the root and FAT16 -> FAT32 changes left out\n", sectors);
        return;
    }
    const std::uint32_t clusterBytes = spc * 512u, fat32Bytes = ClusterBytesFor(sectors, sectors);
    fs::remove(work);
    fs::remove(pristine);
    const ImageVolume vol = BuildFatImage(pristine, START, sectors, {clusterBytes, 16, 512}, c.layout, SPAN);
    const std::uint32_t grownRoot = (FAT_MAX_ROOT_ENTRIES - 512) * 32 / 512;
    for (std::uint32_t cl : vol.used)
        if (std::uint64_t{cl - 2} * spc < grownRoot) row->rootMove += clusterBytes;
    row->rootRewrite = row->rootMove + vol.metaBytes;
    row->fat16What = "FAT16 " + KiB(clusterBytes) + " -> FAT32 " + KiB(fat32Bytes);
    row->fat16Volume = std::to_string(c.mib) + " MiB, FAT16 " + KiB(clusterBytes) + ", " + LayoutName(c.layout) + row->roundsNote;
    std::printf("  FAT16, %s: %u clusters, %zu files; root 512 -> %u entries: %.2f MiB in use under it, %.2f MiB with the FATs and folders\n",
                KiB(clusterBytes).c_str(), vol.clusters, vol.files.size(), FAT_MAX_ROOT_ENTRIES,
                static_cast<double>(row->rootMove) / MiB, static_cast<double>(row->rootRewrite) / MiB);
    std::fflush(stdout);
    const std::vector<std::string> root{"--ours", machine.string(), std::to_string(START), "0", std::to_string(clusterBytes),
                                        std::to_string(FAT_LIMITS_FAT16), std::to_string(FAT_MAX_ROOT_ENTRIES)};
    const std::vector<std::string> toFat32{"--ours", machine.string(), std::to_string(START), "0",
                                           std::to_string(fat32Bytes), std::to_string(FAT_LIMITS_FAT32)};
    const std::uint64_t dataAt = (START + std::uint64_t{vol.firstData}) * 512;
    for (int round = 0; round < rounds; ++round) {
        row->root.Add(RunAndCheck(pristine, work, root, false, sectors, vol, scratch, "root size change"));
        row->rootNoSync.Add(RunAndCheck(pristine, work, root, true, sectors, vol, scratch, "root size change without fsync"));
        CopyImage(pristine, vol, work);
        row->rootFloor.Add(Floor(work, dataAt, dataAt, row->rootRewrite, false));
        Sample s = RunAndCheck(pristine, work, toFat32, false, sectors, vol, scratch, "FAT16 -> FAT32");
        row->toFat32.Add(s);
        row->toFat32NoSync.Add(RunAndCheck(pristine, work, toFat32, true, sectors, vol, scratch, "FAT16 -> FAT32 without fsync"));
        if (s.ok) {
            CopyImage(pristine, vol, work);
            row->toFat32Floor.Add(Floor(work, dataAt, dataAt, s.written / 4096 * 4096, false));
        }
        std::printf("    FAT16 round %d: root %.2f / %.2f s, to FAT32 %.2f / %.2f s\n", round + 1,
                    row->root.wall.empty() ? 0 : row->root.wall.back(), row->rootNoSync.wall.empty() ? 0 : row->rootNoSync.wall.back(),
                    row->toFat32.wall.empty() ? 0 : row->toFat32.wall.back(),
                    row->toFat32NoSync.wall.empty() ? 0 : row->toFat32NoSync.wall.back());
        std::fflush(stdout);
    }
}

Row RunCase(const Case& c, int rounds, int usualRounds) {
    testsupport::TempDir tmp;
    const FailCleanup tmpCleanup(tmp.path());
    const fs::path machine = tmp.path() / "m";
    auto r = testsupport::run({testsupport::ntsim_bin(), "create", machine.string(), "--layout", "fat"});
    if (r.status != 0) Fail("ntsim create: " + r.out);
    {
        std::FILE* ini = std::fopen((machine / "machine.ini").c_str(), "a");
        std::fprintf(ini, "\n[disk1]\npath = disks/disk1.img\nmedia = fixed\ngeometry = auto\n");
        std::fclose(ini);
    }
    const fs::path work = machine / "disks" / "disk1.img";
    const fs::path pristine = tmp.path() / "pristine.img";
    const fs::path scratch = fs::exists("/dev/shm") ? fs::path("/dev/shm") / tmp.path().filename() : tmp.path() / "scratch";
    fs::create_directories(scratch);
    const FailCleanup scratchCleanup(scratch);

    const std::uint32_t sectors = SectorsFor(c.mib), shrunk = ShrunkFor(sectors);
    const char* forced = std::getenv("BENCH_CLUSTER");
    std::uint32_t clusterBytes = ClusterBytesFor(sectors, shrunk);
    if (forced && *forced) {
        clusterBytes = static_cast<std::uint32_t>(std::stoul(forced));
        if (Fat32Clusters(sectors, clusterBytes) == 0 || Fat32Clusters(shrunk, clusterBytes) == 0) clusterBytes = 0;
    }
    if (clusterBytes == 0) Fail("no FAT32 cluster size holds " + std::to_string(sectors) + " and " + std::to_string(shrunk) + " sectors");
    Stopwatch made;
    const ImageVolume vol = BuildFatImage(pristine, START, sectors, {clusterBytes, 32}, c.layout, SPAN);
    Row row;
    char what[64];
    // A size run with rounds of its own says so in every table.
    row.roundsNote = rounds == usualRounds ? "" : ", " + std::to_string(rounds) + (rounds == 1 ? " round" : " rounds");
    std::snprintf(what, sizeof what, "%llu MiB, %s, %s%s", static_cast<unsigned long long>(c.mib), KiB(clusterBytes).c_str(),
                  LayoutName(c.layout).c_str(), row.roundsNote.c_str());
    row.what = what;
    row.files = vol.files.size();

    // What must move: the clusters in use that lie past the new end.
    const std::uint64_t firstData = vol.firstData;
    for (std::uint32_t cl : vol.used)
        if (firstData + std::uint64_t{cl - 1} * (clusterBytes / 512) > shrunk) row.mustMove += clusterBytes;
    std::printf("  %s: %u sectors, %u clusters, %zu files, %.0f MiB in use up to cluster %u; made in %.1f s (%.0f MiB on the disk); %.0f MiB past the new end (%u sectors)\n",
                row.what.c_str(), sectors, vol.clusters, vol.files.size(), static_cast<double>(vol.dataBytes) / MiB,
                vol.lastUsed, made.Seconds(), static_cast<double>(AllocatedBytes(pristine)) / MiB,
                static_cast<double>(row.mustMove) / MiB, shrunk);
    std::fflush(stdout);
    {
        Stopwatch copied;
        CopyImage(pristine, vol, work);
        const double copySeconds = copied.Seconds();
        Stopwatch checked;
        const std::string check = CheckVolume(work, START, sectors, vol, scratch);
        if (!check.empty()) Fail("the image as made: " + check);
        std::printf("  an allocated copy of it takes %.1f s, the checks after a run %.1f s\n", copySeconds, checked.Seconds());
        std::fflush(stdout);
    }

    const std::vector<std::string> ours{"--ours", machine.string(), std::to_string(START), std::to_string(shrunk),
                                        std::to_string(clusterBytes), std::to_string(FAT_LIMITS_FAT32)};
    const std::vector<std::string> parted{"--parted", work.string(), std::to_string(START), std::to_string(shrunk)};
    const ClusterChange change = ClusterChangeFor(sectors, clusterBytes);
    row.clusterWhat = change.fatType == FAT_LIMITS_FAT16 ? "FAT32 " + KiB(clusterBytes) + " -> FAT16 " + KiB(change.bytes)
                                                         : KiB(clusterBytes) + " -> " + KiB(change.bytes);
    const std::vector<std::string> cluster{"--ours", machine.string(), std::to_string(START), "0",
                                           std::to_string(change.bytes), std::to_string(change.fatType)};
    for (int round = 0; round < rounds; ++round) {
        row.ours.Add(RunAndCheck(pristine, work, ours, false, shrunk, vol, scratch, "ours"));
        row.oursNoSync.Add(RunAndCheck(pristine, work, ours, true, shrunk, vol, scratch, "ours without fsync"));
        row.parted.Add(RunAndCheck(pristine, work, parted, true, shrunk, vol, scratch, "libparted without fsync"));
        row.partedSync.Add(RunAndCheck(pristine, work, parted, false, shrunk, vol, scratch, "libparted"));
        CopyImage(pristine, vol, work);
        const std::uint64_t to = (std::uint64_t{START} + firstData) * 512;
        const std::uint64_t from = std::uint64_t{START + shrunk} * 512;
        row.floor.Add(Floor(work, from, to, row.mustMove, false));
        SyncImage(work);
        row.floorSync.Add(Floor(work, from, to, row.mustMove, true));
        if (c.layout == Layout::SPLIT) {
            Sample s = RunAndCheck(pristine, work, cluster, false, sectors, vol, scratch, "cluster size change");
            row.cluster.Add(s);
            row.clusterNoSync.Add(RunAndCheck(pristine, work, cluster, true, sectors, vol, scratch,
                                              "cluster size change without fsync"));
            if (s.ok) {
                CopyImage(pristine, vol, work);
                row.clusterFloor.Add(Floor(work, to, to, s.written / 4096 * 4096, false));
            }
        }
        std::printf("    round %d: ours %.2f / %.2f s, libparted %.2f / %.2f s, floor %.2f / %.2f s%s\n", round + 1,
                    row.ours.wall.empty() ? 0 : row.ours.wall.back(),
                    row.oursNoSync.wall.empty() ? 0 : row.oursNoSync.wall.back(), row.parted.wall.empty() ? 0 : row.parted.wall.back(),
                    row.partedSync.wall.empty() ? 0 : row.partedSync.wall.back(),
                    row.floor.wall.empty() ? 0 : row.floor.wall.back(),
                    row.floorSync.wall.empty() ? 0 : row.floorSync.wall.back(),
                    row.cluster.wall.empty() ? "" : (", cluster change " + row.cluster.Text(true)).c_str());
        std::fflush(stdout);
    }
    RunGrow(c, rounds, machine, pristine, scratch, clusterBytes, &row);
    RunFat16(c, rounds, machine, pristine, scratch, &row);
    fs::remove_all(scratch);
    return row;
}

std::string Ratio(const Series& a, const Series& b) {
    if (a.wall.empty() || b.wall.empty() || Median(b.wall) <= 0) return "-";
    char t[32];
    std::snprintf(t, sizeof t, "%.2f", Median(a.wall) / Median(b.wall));
    return t;
}

// The tables so far; 1 when one of our runs failed.
int PrintTables(const std::vector<Row>& rows) {
    int status = 0;
    std::printf("\n| volume | files | to move | ours | ours, no fsync | ours: Apply alone | libparted, no fsync | libparted (fsyncs) | floor: dd, no fsync / fsync | ours / floor with fsync | ours / libparted (both with fsyncs) | ours / libparted (neither) | peak RSS ours / libparted | ours' fsyncs |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        std::printf("| %s | %zu | %.0f MiB | %s | %s | %.2f s | %s | %s (%lu) | %s / %s | %s | %s | %s | %s / %s MiB | %lu |\n",
                    row.what.c_str(), row.files, static_cast<double>(row.mustMove) / MiB, row.ours.Text(true).c_str(),
                    row.oursNoSync.Text(false).c_str(), Median(row.ours.apply), row.parted.Text(true).c_str(),
                    row.partedSync.Text(false).c_str(), row.partedSync.syncs, row.floor.Text(false).c_str(),
                    row.floorSync.Text(false).c_str(), Ratio(row.ours, row.floorSync).c_str(),
                    Ratio(row.ours, row.partedSync).c_str(), Ratio(row.oursNoSync, row.parted).c_str(),
                    row.ours.Rss().c_str(), row.parted.Rss().c_str(), row.ours.syncs);
        if (row.ours.failed || row.oursNoSync.failed) status = 1;
    }
    std::printf("\n| volume | grown from | in use under the grown FATs | ours | ours, no fsync | ours: Apply alone | bytes written | libparted, no fsync | libparted (fsyncs) | floor: dd, no fsync / fsync | ours / libparted (both with fsyncs) | ours / libparted (neither) | peak RSS ours / libparted |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        if (row.grow.wall.empty() && !row.grow.failed) continue;
        std::printf("| %s | %.0f %% | %.1f MiB | %s | %s | %.2f s | %.0f MiB | %s | %s (%lu) | %s / %s | %s | %s | %s / %s MiB |\n",
                    row.what.c_str(), SHRINK_TO * 100, static_cast<double>(row.growMove) / MiB, row.grow.Text(true).c_str(),
                    row.growNoSync.Text(false).c_str(), Median(row.grow.apply), static_cast<double>(row.grow.written) / MiB,
                    row.growParted.Text(true).c_str(), row.growPartedSync.Text(false).c_str(), row.growPartedSync.syncs,
                    row.growFloor.Text(false).c_str(), row.growFloorSync.Text(false).c_str(),
                    Ratio(row.grow, row.growPartedSync).c_str(), Ratio(row.growNoSync, row.growParted).c_str(),
                    row.grow.Rss().c_str(), row.growParted.Rss().c_str());
        if (row.grow.failed || row.growNoSync.failed) status = 1;
    }
    bool anyFat16 = false;
    for (const Row& row : rows) anyFat16 = anyFat16 || !row.root.wall.empty() || row.root.failed;
    if (anyFat16) {
        std::printf("\n| volume | root 512 -> %u entries: ours | ours, no fsync | bytes written | in use under the grown root | with the FATs and folders | dd of that, no fsync | ratio (no fsync) | FAT16 -> FAT32 | ours | ours, no fsync | bytes written | dd of as many bytes, no fsync | ratio (no fsync) | peak RSS root / to FAT32 |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n",
                    FAT_MAX_ROOT_ENTRIES);
        for (const Row& row : rows) {
            if (row.root.wall.empty() && !row.root.failed) continue;
            std::printf("| %s | %s | %s | %.1f MiB | %.2f MiB | %.2f MiB | %s | %s | %s | %s | %s | %.0f MiB | %s | %s | %s / %s MiB |\n",
                        row.fat16Volume.c_str(), row.root.Text(true).c_str(), row.rootNoSync.Text(false).c_str(),
                        static_cast<double>(row.root.written) / MiB, static_cast<double>(row.rootMove) / MiB,
                        static_cast<double>(row.rootRewrite) / MiB,
                        row.rootFloor.Text(false).c_str(), Ratio(row.rootNoSync, row.rootFloor).c_str(), row.fat16What.c_str(),
                        row.toFat32.Text(true).c_str(), row.toFat32NoSync.Text(false).c_str(),
                        static_cast<double>(row.toFat32.written) / MiB, row.toFat32Floor.Text(false).c_str(),
                        Ratio(row.toFat32NoSync, row.toFat32Floor).c_str(), row.root.Rss().c_str(), row.toFat32.Rss().c_str());
            if (row.root.failed || row.rootNoSync.failed || row.toFat32.failed || row.toFat32NoSync.failed) status = 1;
        }
    }
    bool anyCluster = false;
    for (const Row& row : rows) anyCluster = anyCluster || !row.cluster.wall.empty() || row.cluster.failed;
    if (anyCluster) {
        std::printf("\n| volume | cluster size change | ours | ours, no fsync | bytes written | dd of as many bytes, no fsync | ratio (no fsync) | peak RSS |\n|---|---|---|---|---|---|---|---|\n");
        for (const Row& row : rows) {
            if (row.cluster.wall.empty() && !row.cluster.failed) continue;
            std::printf("| %s | %s | %s | %s | %.0f MiB | %s | %s | %s MiB |\n", row.what.c_str(), row.clusterWhat.c_str(),
                        row.cluster.Text(true).c_str(), row.clusterNoSync.Text(false).c_str(),
                        static_cast<double>(row.cluster.written) / MiB, row.clusterFloor.Text(false).c_str(),
                        Ratio(row.clusterNoSync, row.clusterFloor).c_str(), row.cluster.Rss().c_str());
            if (row.cluster.failed || row.clusterNoSync.failed) status = 1;
        }
    }
    return status;
}

// What each size gets, without building anything.
int PrintPlan(const std::vector<std::uint64_t>& sizes) {
    int status = 0;
    std::printf("| volume | sectors | shrunk to | cluster size | clusters | clusters shrunk | cluster change |\n|---|---|---|---|---|---|---|\n");
    for (std::uint64_t mib : sizes) {
        const std::uint32_t sectors = SectorsFor(mib), shrunk = ShrunkFor(sectors);
        const std::uint32_t bytes = ClusterBytesFor(sectors, shrunk);
        if (bytes == 0) {
            std::printf("| %llu MiB | %u | %u | none fits | | | |\n", static_cast<unsigned long long>(mib), sectors, shrunk);
            status = 1;
            continue;
        }
        const ClusterChange change = ClusterChangeFor(sectors, bytes);
        std::printf("| %llu MiB | %u | %u | %s | %u | %u | %s %s |\n", static_cast<unsigned long long>(mib), sectors, shrunk,
                    KiB(bytes).c_str(), Fat32Clusters(sectors, bytes), Fat32Clusters(shrunk, bytes),
                    change.fatType == FAT_LIMITS_FAT16 ? "FAT16" : "FAT32", KiB(change.bytes).c_str());
    }
    return status;
}

// A size on the command line, "MiB" or "MiB:rounds" (0: BENCH_ROUNDS).
struct Size {
    std::uint64_t mib = 0;
    int rounds = 0;
};

std::vector<Size> Sizes(int argc, char** argv, int first) {
    std::vector<Size> sizes;
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        const std::size_t colon = a.find(':');
        Size s;
        char* end = nullptr;
        s.mib = std::strtoull(a.c_str(), &end, 10);
        if (colon != std::string::npos && end == a.c_str() + colon) s.rounds = static_cast<int>(std::strtol(end + 1, &end, 10));
        if (s.mib == 0 || s.rounds < 0 || s.rounds > 100 || *end != 0) Fail("not a size: " + a);
        sizes.push_back(s);
    }
    if (sizes.empty()) sizes = {{512, 0}, {1024, 0}, {4096, 0}, {16384, 0}};
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Size> sizes = Sizes(argc, argv, argc >= 2 && std::string(argv[1]) == "--plan" ? 2 : 1);
    if (argc >= 2 && std::string(argv[1]) == "--plan") {
        std::vector<std::uint64_t> mibs;
        for (const Size& s : sizes) mibs.push_back(s.mib);
        return PrintPlan(mibs);
    }
    const char* r = std::getenv("BENCH_ROUNDS");
    const int rounds = r && std::atoi(r) > 0 ? std::atoi(r) : 3;
    const char* l = std::getenv("BENCH_LAYOUTS");
    const std::string layouts = l ? l : "split,unsplit";

    std::printf("bench_layout: FAT32, half full up to %.0f %%, shrink to %.0f %%; %d rounds\n",
                SPAN * 100, SHRINK_TO * 100, rounds);
    std::vector<Row> rows;
    int status = 0;
    bool skipped = false;
    auto wanted = [&](Layout x) { return ("," + layouts + ",").find("," + LayoutName(x) + ",") != std::string::npos; };
    for (const Size& size : sizes)
        for (Layout layout : {Layout::SPLIT, Layout::UNSPLIT})
            if (wanted(layout)) {
                if (!RoomFor(size.mib)) {
                    skipped = true;
                    continue;
                }
                rows.push_back(RunCase({size.mib, layout}, size.rounds ? size.rounds : rounds, rounds));
                // The tables again after every case: a long run cut short
                // keeps what it measured; the last ones hold everything.
                status = PrintTables(rows);
            }
    return status != 0 || skipped ? 1 : 0;
}

// Moves and a copy of a 1 GiB FAT32 partition holding 500 MiB of files, each
// beside a plain copy of its own bytes from its source to its destination. A
// round moves the partition up by half its size, onto half of its own extent,
// copies it into the free space after it (the engine call a queued copy
// makes), deletes the copy and moves the partition back down. The image is
// allocated whole and on the host disk before each timed step, so every write
// rewrites allocated bytes and no earlier writeback runs meanwhile. The
// volume's check is timed alone first; the moves then skip their own first
// check and run the one after, which is shown apart from the data transfer.
// After every step fsck.fat -n checks the volume at its new place and every
// file is read back by mtools.
//
// The plain copy beside a move copies the span of the volume that holds used
// clusters (the files lie in one run) from where the move reads to where it
// writes, in the move's direction, on the disk as the move finds it just
// before; the copy back that puts the volume where it was is not timed, and
// the volume is checked there again before the step reads it.
//
//   BENCH_ROUNDS=n   rounds (default 3); medians are printed
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "bench_support.h"
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "diskfixture.h"
#include "engine/enapi.h"
#include "engine/enapi_fixups.h"
#include "engine/enmove.h"
#include "recording_bridge.h"

namespace {

using namespace bench;

constexpr std::uint64_t VOLUME_BYTES = 1024 * MiB;
constexpr std::uint32_t FILES = 500;  // of 1 MiB each
constexpr std::uint32_t CHECK_BATCH = 100;  // files copied out by one mcopy
constexpr std::uint32_t CYL = 255 * 63;
constexpr std::uint32_t COPY_CHUNK = 4 * MiB;
// The move's and the copy's window: 16 MiB, less than either move's distance.
constexpr std::uint32_t MOVE_WINDOW = 16 * MiB;
constexpr u32 TEXT_MOVING_DATA = 1022, TEXT_COPYING_DATA = 1016;

// When the move's "Moving data" bar (a copy's "Copying data") first and last
// showed: the data transfer, apart from the table changes and the check
// around it.
class PhaseBridge : public testsupport::RecordingBridge {
public:
    int Progress(progress_info_tag* record, u32) override {
        // The record is packed: its texts are copied out, not bound by reference.
        u32 texts[std::size(progress_info_tag{}.levelText)];
        std::memcpy(texts, record->levelText, sizeof texts);
        bool moving = false;
        for (u32 text : texts) moving = moving || text == TEXT_MOVING_DATA || text == TEXT_COPYING_DATA;
        if (moving) {
            const double t = clock_.Seconds();
            if (first_ < 0) first_ = t;
            last_ = t;
        }
        return 0;
    }
    void Start() { clock_ = Stopwatch(); first_ = last_ = -1; }
    // Seconds from the start to the first report, and between the first and the last.
    double Before() const { return first_; }
    double Transfer() const { return first_ < 0 ? -1 : last_ - first_; }

private:
    Stopwatch clock_;
    double first_ = -1, last_ = -1;
};

std::vector<std::uint8_t> FileData() { return bench::FileData(MiB, 54321); }

std::string Name(std::uint32_t i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04u.BIN", i);
    return name;
}

void Fill(const Machine& m) {
    const fs::path host = m.Folder() / "files";
    fs::create_directories(host);
    testsupport::write_file(host / Name(0), FileData());
    std::vector<std::string> copy{"mcopy"};
    for (std::uint32_t i = 0; i < FILES; ++i) {
        // One host file under every name keeps the temporary folder small.
        if (i) fs::create_hard_link(host / Name(0), host / Name(i));
        copy.push_back((host / Name(i)).string());
    }
    copy.push_back("::/");
    auto r = m.Mtools(copy);
    if (r.status != 0) Fail("mcopy: " + r.out);
    fs::remove_all(host);
}

std::string At(const Machine& m, std::uint32_t start) {
    return m.Image().string() + "@@" + std::to_string(std::uint64_t{start} * 512);
}

// Every file read back by mtools from `start`, a batch at a time into
// `scratch`: "" when all match.
std::string CheckFiles(const Machine& m, std::uint32_t start, const fs::path& scratch) {
    const std::vector<std::uint8_t> want = FileData();
    const fs::path out = scratch / "back";
    for (std::uint32_t first = 0; first < FILES; first += CHECK_BATCH) {
        fs::remove_all(out);
        fs::create_directories(out);
        std::vector<std::string> cmd{"mcopy", "-n", "-i", At(m, start)};
        for (std::uint32_t i = first; i < std::min(FILES, first + CHECK_BATCH); ++i) cmd.push_back("::/" + Name(i));
        cmd.push_back(out.string());
        auto r = testsupport::run(cmd);
        if (r.status != 0) return "mcopy: " + r.out.substr(0, 400);
        for (std::uint32_t i = first; i < std::min(FILES, first + CHECK_BATCH); ++i)
            if (!fs::exists(out / Name(i)) || testsupport::read_file(out / Name(i)) != want) return Name(i) + " differs";
    }
    fs::remove_all(out);
    return "";
}

// fsck.fat -n over the partition at `start`, copied out into `scratch`.
std::string Fsck(const Machine& m, std::uint32_t start, std::uint64_t sectors, const fs::path& scratch) {
    const fs::path part = scratch / "part.img";
    const int in = ::open(m.Image().c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) Fail("cannot copy the partition out");
    // Read and written: the scratch may be another file system, which
    // copy_file_range does not cross.
    std::vector<char> buf(COPY_CHUNK);
    const off_t from = static_cast<off_t>(start) * 512;
    for (off_t done = 0, bytes = static_cast<off_t>(sectors * 512); done < bytes;) {
        const ssize_t n = ::pread(in, buf.data(), static_cast<std::size_t>(std::min<off_t>(bytes - done, COPY_CHUNK)), from + done);
        if (n <= 0 || ::pwrite(out, buf.data(), static_cast<std::size_t>(n), done) != n) Fail("cannot copy the partition out");
        done += n;
    }
    ::close(in);
    ::close(out);
    auto r = testsupport::run({testsupport::sbin("fsck.fat"), "-n", part.string()});
    fs::remove(part);
    return r.status == 0 ? "" : "fsck.fat status " + std::to_string(r.status) + ": " + r.out.substr(0, 400);
}

// Sectors from the partition's start to the end of its last used cluster:
// the bytes a move carries when the used clusters form one run, which is
// said otherwise.
std::uint64_t UsedSpan(const Machine& m) {
    const FatGeometry g = ReadGeometry(m);
    const auto fat = testsupport::read_bytes(m.Image(), (std::uint64_t{PART_START} + g.reserved) * g.bytesPerSect,
                                             std::uint64_t{g.sectsPerFat} * g.bytesPerSect);
    const std::uint32_t entries = std::min<std::uint32_t>(g.clusters + 2, static_cast<std::uint32_t>(fat.size() / 4));
    std::uint32_t last = 0, used = 0;
    for (std::uint32_t c = 2; c < entries; ++c)
        if (kxGetLe32(&fat[std::size_t{c} * 4]) & 0x0FFFFFFF) last = c, ++used;
    if (last == 0) Fail("the volume holds no cluster");
    if (used != last - 1)
        std::printf("  the used clusters do not form one run (%u of clusters 2 to %u): the plain copies carry free ones too\n",
                    used, last);
    return g.ClustSect(last) + g.sectsPerClust;
}

// The partition (not free space) starting at `start` on disk 1.
partition_info_tag* PartitionAt(std::uint32_t start) {
    disk_info_tag* di = GetDi(1);
    for (partition_info_tag* p = di ? di->firstPi : nullptr; p; p = p->next)
        if (p->startSector == start && !kxIsFree(p) && !kxIsLink(p)) return p;
    Fail("no partition at sector " + std::to_string(start));
}

// The first free space of disk 1 at or after `from`.
partition_info_tag* FreeFrom(std::uint32_t from) {
    disk_info_tag* di = GetDi(1);
    for (partition_info_tag* p = di ? di->firstPi : nullptr; p; p = p->next)
        if (kxIsFree(p) && kxPiEnd(p) > from) return p;
    Fail("no free space after sector " + std::to_string(from));
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One kind of timed step over the rounds.
struct Step {
    std::vector<double> whole, transfer, before, user, system, flushSeconds, plain, window, plainSync;
    std::uint64_t written = 0, read = 0, flushes = 0, hostSyncs = 0, plainBytes = 0;
};

struct Bench {
    Machine& m;
    std::uint64_t span;  // sectors of the volume the plain copies carry
    fs::path scratch;
    PhaseBridge bridge;
    int status = 0;

    // The volume at `start` after `what`: clean and every file as written.
    void Verify(const std::string& what, std::uint32_t start) {
        std::string fault = Fsck(m, start, PartitionAt(start)->sectorCount, scratch);
        if (fault.empty()) fault = CheckFiles(m, start, scratch);
        if (fault.empty()) return;
        std::printf("  %s: the volume at sector %u: %s\n", what.c_str(), start, fault.c_str());
        status = 1;
    }

    // `run` timed with its bytes and CPU, `verify` after it.
    template <typename Run, typename Verify>
    void Time(Step* step, Run run, Verify verify, std::uint64_t room) {
        SyncImage(m.Image());
        const IoBytes ioBefore = ProcessIo();
        const CpuSeconds cpuBefore = ProcessCpu();
        const Flushes flushBefore = DiskFlushes();
        bridge.Start();
        Stopwatch clock;
        run();
        step->whole.push_back(clock.Seconds());
        const CpuSeconds cpuAfter = ProcessCpu();
        const IoBytes ioAfter = ProcessIo();
        const Flushes flushAfter = DiskFlushes();
        step->flushes = flushAfter.count - flushBefore.count;
        step->hostSyncs = flushAfter.hostSyncs - flushBefore.hostSyncs;
        step->flushSeconds.push_back(flushAfter.seconds - flushBefore.seconds);
        step->transfer.push_back(bridge.Transfer());
        step->before.push_back(bridge.Before());
        step->user.push_back(cpuAfter.user - cpuBefore.user);
        step->system.push_back(cpuAfter.system - cpuBefore.system);
        step->written = (ioAfter.written - ioBefore.written) / 512 * 512;
        step->read = ioAfter.read - ioBefore.read;
        if (step->written / 512 > room) Fail("the step wrote more than the free room holds");
        verify();
    }

    // The plain copies of the volume's span from sector `from` to sector
    // `to`, as a step carrying it there does: in 4 MiB requests, in the
    // move's 16 MiB window, and in 4 MiB requests with one closing fsync, as
    // the step's own flushes end it. With `putBack` each is followed by the
    // copy that brings the volume back to `from`, untimed, so that every one
    // and then the step start from the same disk.
    void Plain(Step* step, std::uint32_t from, std::uint32_t to, bool putBack) {
        const std::uint64_t bytes = span * 512;
        struct Kind {
            std::uint32_t chunk;
            bool fsync;
            std::vector<double>* out;
        };
        for (const Kind& k : {Kind{COPY_CHUNK, false, &step->plain}, Kind{MOVE_WINDOW, false, &step->window},
                              Kind{COPY_CHUNK, true, &step->plainSync}}) {
            SyncImage(m.Image());
            Stopwatch clock;
            if (DiskCopy(GetDi(1), from, to, bytes, k.chunk) < 0) Fail("the plain copy failed");
            if (k.fsync) SyncImage(m.Image());
            k.out->push_back(clock.Seconds());
            if (!putBack) continue;
            SyncImage(m.Image());
            if (DiskCopy(GetDi(1), to, from, bytes, COPY_CHUNK) < 0) Fail("the copy back failed");
        }
        step->plainBytes = bytes;
    }
};

// The plain copies beside a step and the ratios to them.
void PrintPlain(const Step& s, const char* window) {
    std::printf("  %-44s %8llu, %llu of them synced the host, %.3f s in them\n", "    flushes of the disk",
                static_cast<unsigned long long>(s.flushes), static_cast<unsigned long long>(s.hostSyncs),
                Median(s.flushSeconds));
    std::printf("  plain copy of its %.1f MiB from its source to its destination:\n",
                static_cast<double>(s.plainBytes) / MiB);
    Report("    in 4 MiB requests", Median(s.plain), s.plainBytes);
    Report(window, Median(s.window), s.plainBytes);
    Report("    in 4 MiB requests with a closing fsync", Median(s.plainSync), s.plainBytes);
    std::printf("  read %.1f MiB, wrote %.1f MiB; ratio to the plain copy %.2f, to the one with a closing fsync %.2f\n",
                static_cast<double>(s.read) / MiB, static_cast<double>(s.written) / MiB, Median(s.whole) / Median(s.plain),
                Median(s.whole) / Median(s.plainSync));
}

void PrintMove(const char* what, const Step& s) {
    std::printf("%s\n", what);
    Report("  move (kxMove, with the check after it)", Median(s.whole), s.written);
    Report("    of it the data transfer", Median(s.transfer), s.written);
    std::printf("  %-44s %8.3f s\n", "    before it (lock, table, used-block map)", Median(s.before));
    std::vector<double> after;
    for (std::size_t i = 0; i < s.whole.size(); ++i) after.push_back(s.whole[i] - s.before[i] - s.transfer[i]);
    std::printf("  %-44s %8.3f s\n", "    after it (table, check)", Median(after));
    std::printf("  %-44s %8.3f s user, %.3f s system\n", "    CPU of the move", Median(s.user), Median(s.system));
    PrintPlain(s, "    in the move's window (16 MiB)");
    std::printf("  the data transfer alone: %.2f times the plain copy\n", Median(s.transfer) / Median(s.plain));
}

}  // namespace

int main() {
    const char* r = std::getenv("BENCH_ROUNDS");
    const int rounds = r && std::atoi(r) > 0 ? std::atoi(r) : 3;
    Machine m;
    m.MakeFat(VOLUME_BYTES, 0x0C, {"-F", "32", "-s", "8"});
    Fill(m);
    const std::uint64_t sectors = m.PartSectors();
    const std::uint32_t distance = static_cast<std::uint32_t>((PART_START + sectors) / CYL / 2) * CYL;
    const std::uint32_t up = PART_START + distance;
    // Room after the partition for the move, then for a copy of it, and a
    // cylinder more.
    const std::uint64_t movedEnd = up + sectors;
    fs::resize_file(m.Image(), (movedEnd + sectors + CYL) * 512);
    AllocateImage(m.Image());
    // The partition copied out for fsck.fat and the files read back go to
    // memory where it can hold them: the image alone takes 2.6 GiB.
    const fs::path scratch = fs::exists("/dev/shm") ? fs::path("/dev/shm") / m.Folder().filename() : m.Folder() / "scratch";
    fs::create_directories(scratch);
    std::printf("bench_move: %.0f MiB FAT32 volume with %u files of 1 MiB, moved up by %.0f MiB (overlapping), copied "
                "after itself, moved back; %d rounds, medians\n",
                static_cast<double>(sectors) * 512 / MiB, FILES, static_cast<double>(distance) * 512 / MiB, rounds);

    partition_info_tag* pi = m.Open();
    Stopwatch checkClock;
    if (KXRESULT c = Check(pi)) Fail("the check answered " + std::to_string(c));
    const double check = checkClock.Seconds();

    const std::uint64_t span = UsedSpan(m);
    if (span > distance) Fail("the used clusters reach past the distance of the move");
    Bench b{m, span, scratch, {}, 0};
    Step moveUp, copy, moveDown;
    for (int round = 0; round < rounds; ++round) {
        // Up: onto its own extent, from the top down.
        b.Plain(&moveUp, PART_START, up, true);
        b.Verify("the copy back after the plain copies", PART_START);
        b.Time(
            &moveUp,
            [&] {
                if (KXRESULT k = kxMove(PartitionAt(PART_START), up, 0)) Fail("kxMove up answered " + std::to_string(k));
            },
            [&] {
                if (b.bridge.Transfer() < 0) Fail("the move never reported its data transfer");
                b.Verify("move up", up);
            },
            distance);

        // The copy lands in the free space after the moved partition; once
        // both are checked the plain copies go over it from the source, and
        // it is deleted.
        std::uint32_t copyAt = 0;
        b.Time(
            &copy,
            [&] {
                if (KXRESULT k = enCopyPartition(PartitionAt(up), FreeFrom(static_cast<std::uint32_t>(movedEnd)), 0, 0, '*'))
                    Fail("enCopyPartition answered " + std::to_string(k));
            },
            [&] {
                for (partition_info_tag* p = GetDi(1)->firstPi; p; p = p->next)
                    if (p->startSector >= movedEnd && !kxIsFree(p) && !kxIsLink(p)) copyAt = p->startSector;
                if (copyAt == 0) Fail("the copy made no partition");
                b.Verify("copy", copyAt);
                b.Verify("the copy's source", up);
            },
            sectors + CYL);
        b.Plain(&copy, up, copyAt, false);
        if (KXRESULT k = enDelete(PartitionAt(copyAt))) Fail("enDelete answered " + std::to_string(k));

        // Down again, front to back.
        b.Plain(&moveDown, up, PART_START, true);
        b.Verify("the copy back after the plain copies", up);
        b.Time(
            &moveDown,
            [&] {
                if (KXRESULT k = kxMove(PartitionAt(up), PART_START, 0)) Fail("kxMove down answered " + std::to_string(k));
            },
            [&] { b.Verify("move down", PART_START); },
            distance + sectors);
        // Each step: its time, of it the data transfer and the flushes, and
        // the plain copies without and with a closing fsync.
        auto last = [](const Step& s) {
            char text[128];
            std::snprintf(text, sizeof text, "%.3f s (transfer %.3f s, flushes %.3f s; plain %.3f s, with fsync %.3f s)",
                          s.whole.back(), s.transfer.back(), s.flushSeconds.back(), s.plain.back(), s.plainSync.back());
            return std::string(text);
        };
        std::printf("  round %d: up %s\n           copy %s\n           down %s\n", round + 1, last(moveUp).c_str(),
                    last(copy).c_str(), last(moveDown).c_str());
        std::fflush(stdout);
    }
    std::printf("  %-44s %8.3f s\n", "check of the volume (Check)", check);
    PrintMove("move up by half, onto its own extent:", moveUp);
    PrintMove("move back down:", moveDown);
    std::printf("copy into the free space after it (enCopyPartition, as a queued copy):\n");
    Report("  copy", Median(copy.whole), copy.written);
    std::printf("  %-44s %8.3f s user, %.3f s system\n", "    CPU of the copy", Median(copy.user), Median(copy.system));
    PrintPlain(copy, "    in 16 MiB requests");
    std::printf("  after every step fsck.fat -n and all %u files read back by mtools: %s; peak RSS %ld KiB\n", FILES,
                b.status == 0 ? "as written" : "FAILED", PeakRssKiB());
    m.Close();
    fs::remove_all(scratch);
    return b.status;
}

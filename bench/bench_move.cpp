// A move of a 1 GiB FAT32 partition up by half its size, onto half of its
// own extent, holding 500 MiB of files, beside a plain copy of as many bytes
// as the move wrote, from one place of the same image to another. The image
// is allocated whole and on the host disk before each timed step, so every
// write rewrites allocated bytes and no earlier writeback runs meanwhile. The
// volume's check is timed alone first; the move then skips its own first check
// and runs the one after, which is shown apart from the data transfer.
#include <cstring>
#include <iterator>
#include <cstdio>

#include "bench_support.h"
#include "core/kxhandle.h"
#include "diskfixture.h"
#include "engine/enmove.h"
#include "recording_bridge.h"

namespace {

using namespace bench;

constexpr std::uint64_t VOLUME_BYTES = 1024 * MiB;
constexpr std::uint32_t FILES = 500;  // of 1 MiB each
constexpr std::uint32_t CYL = 255 * 63;
constexpr std::uint32_t COPY_CHUNK = 4 * MiB;
// The move's window: 2048 blocks, of one sector each on a FAT volume.
constexpr std::uint32_t MOVE_WINDOW = 2048 * 512;
constexpr u32 TEXT_MOVING_DATA = 1022;

// When the move's "Moving data" bar first and last showed: the data transfer,
// apart from the table changes and the check around it.
class PhaseBridge : public testsupport::RecordingBridge {
public:
    int Progress(progress_info_tag* record, u32) override {
        // The record is packed: its texts are copied out, not bound by reference.
        u32 texts[std::size(progress_info_tag{}.levelText)];
        std::memcpy(texts, record->levelText, sizeof texts);
        bool moving = false;
        for (u32 text : texts) moving = moving || text == TEXT_MOVING_DATA;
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

// Every 25th file read back by mtools from the new place: "" when all match.
std::string CheckFiles(const Machine& m, std::uint32_t start) {
    const std::vector<std::uint8_t> want = FileData();
    const fs::path out = m.Folder() / "back.bin";
    for (std::uint32_t i = 0; i < FILES; i += 25) {
        fs::remove(out);
        auto r = testsupport::run({"mcopy", "-n", "-i", At(m, start), "::/" + Name(i), out.string()});
        if (r.status != 0) return Name(i) + ": " + r.out;
        if (testsupport::read_file(out) != want) return Name(i) + " differs";
    }
    fs::remove(out);
    return "";
}

std::string Fsck(const Machine& m, std::uint32_t start, std::uint64_t sectors) {
    const fs::path part = m.Folder() / "part.img";
    testsupport::write_file(part, testsupport::read_bytes(m.Image(), std::uint64_t{start} * 512, sectors * 512));
    auto r = testsupport::run({testsupport::sbin("fsck.fat"), "-n", part.string()});
    fs::remove(part);
    return r.status == 0 ? "clean" : "status " + std::to_string(r.status) + ": " + r.out.substr(0, 400);
}

}  // namespace

int main() {
    Machine m;
    m.MakeFat(VOLUME_BYTES, 0x0C, {"-F", "32", "-s", "8"});
    Fill(m);
    const std::uint64_t sectors = m.PartSectors();
    const std::uint32_t distance = static_cast<std::uint32_t>((PART_START + sectors) / CYL / 2) * CYL;
    // Room after the partition for the move, and a cylinder more.
    fs::resize_file(m.Image(), (PART_START + sectors + distance + CYL) * 512);
    AllocateImage(m.Image());
    std::printf("bench_move: %.0f MiB FAT32 volume with %u files of 1 MiB, moved up by %.0f MiB (overlapping)\n",
                static_cast<double>(sectors) * 512 / MiB, FILES, static_cast<double>(distance) * 512 / MiB);

    partition_info_tag* pi = m.Open();
    const std::uint32_t target = PART_START + distance;
    Stopwatch checkClock;
    if (KXRESULT c = Check(pi)) Fail("the check answered " + std::to_string(c));
    const double check = checkClock.Seconds();
    SyncImage(m.Image());
    PhaseBridge bridge;
    const IoBytes before = ProcessIo();
    const CpuSeconds cpuBefore = ProcessCpu();
    bridge.Start();
    Stopwatch clock;
    const KXRESULT r = kxMove(pi, target, 0);
    const double seconds = clock.Seconds();
    const CpuSeconds cpuAfter = ProcessCpu();
    const IoBytes after = ProcessIo();
    if (r != KX_OK) Fail("kxMove answered " + std::to_string(r));
    if (pi->startSector != target) Fail("the partition is at " + std::to_string(pi->startSector));
    if (bridge.Transfer() < 0) Fail("the move never reported its data transfer");
    const std::uint64_t written = (after.written - before.written) / 512 * 512;
    // The old extent below the new start is free now and as large as the
    // distance: the plain copies go there from the moved volume.
    if (written / 512 > distance) Fail("the move wrote more than the free room holds");

    auto copy = [&](std::uint32_t chunk) {
        SyncImage(m.Image());
        const double s = DiskCopy(pi->disk, target, PART_START, written, chunk);
        if (s < 0) Fail("the plain copy failed");
        return s;
    };
    const double sequential = copy(COPY_CHUNK);
    const double inWindows = copy(MOVE_WINDOW);
    std::printf("  %-44s %8.3f s\n", "check of the volume (Check)", check);
    Report("move (kxMove, with the check after it)", seconds, written);
    Report("  of it the data transfer", bridge.Transfer(), written);
    std::printf("  %-44s %8.3f s\n", "  before it (lock, table, used-block map)", bridge.Before());
    std::printf("  %-44s %8.3f s\n", "  after it (table, check)", seconds - bridge.Before() - bridge.Transfer());
    std::printf("  %-44s %8.3f s user, %.3f s system\n", "  CPU of the move", cpuAfter.user - cpuBefore.user,
                cpuAfter.system - cpuBefore.system);
    Report("plain copy of as many bytes, 4 MiB requests", sequential, written);
    Report("  the same in the move's window (1 MiB)", inWindows, written);
    std::printf("  the move read %.1f MiB and wrote %.1f MiB; ratio of the transfer %.2f (whole move %.2f); peak RSS %ld KiB\n",
                static_cast<double>(after.read - before.read) / MiB, static_cast<double>(written) / MiB,
                bridge.Transfer() / sequential, seconds / sequential, PeakRssKiB());
    m.Close();

    int status = 0;
    const std::string fsck = Fsck(m, target, sectors);
    std::printf("  fsck.fat -n at the new place: %s\n", fsck.c_str());
    if (fsck != "clean") status = 1;
    const std::string files = CheckFiles(m, target);
    std::printf("  every 25th file read back by mtools: %s\n", files.empty() ? "as written" : files.c_str());
    if (!files.empty()) status = 1;
    return status;
}

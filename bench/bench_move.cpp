// A move of a 1 GiB FAT32 partition up by half its size, onto half of its
// own extent, holding 500 MiB of files, beside a sequential copy of as many
// bytes as the move wrote on the same image. The volume's check is timed
// alone first; the move then skips its own first check and runs the one after.
#include <cstdio>

#include "bench_support.h"
#include "core/kxhandle.h"
#include "diskfixture.h"
#include "engine/enmove.h"

namespace {

using namespace bench;

constexpr std::uint64_t VOLUME_BYTES = 1024 * MiB;
constexpr std::uint32_t FILES = 500;  // of 1 MiB each
constexpr std::uint32_t CYL = 255 * 63;
constexpr std::uint32_t COPY_CHUNK = 4 * MiB;
constexpr std::uint32_t MOVE_BUFFER = 2048 * 512;

std::vector<std::uint8_t> FileData() {
    std::vector<std::uint8_t> data(MiB);
    std::uint32_t x = 54321;
    for (std::uint8_t& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return data;
}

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
    std::printf("bench_move: %.0f MiB FAT32 volume with %u files of 1 MiB, moved up by %.0f MiB (overlapping)\n",
                static_cast<double>(sectors) * 512 / MiB, FILES, static_cast<double>(distance) * 512 / MiB);

    partition_info_tag* pi = m.Open();
    const std::uint32_t target = PART_START + distance;
    Stopwatch checkClock;
    if (KXRESULT c = Check(pi)) Fail("the check answered " + std::to_string(c));
    const double check = checkClock.Seconds();
    const IoBytes before = ProcessIo();
    Stopwatch clock;
    const KXRESULT r = kxMove(pi, target, 0);
    const double seconds = clock.Seconds();
    const IoBytes after = ProcessIo();
    if (r != KX_OK) Fail("kxMove answered " + std::to_string(r));
    if (pi->startSector != target) Fail("the partition is at " + std::to_string(pi->startSector));
    const std::uint64_t written = (after.written - before.written) / 512 * 512;

    std::uint32_t h = 0;
    if (kxLogOpen(pi, &h) != KX_OK) Fail("no partition handle");
    // As many bytes as the move wrote, read and written back in place, which
    // leaves the volume as it is.
    const double sequential = SequentialCopy(h, 0, 0, written, COPY_CHUNK);
    // In requests of the move's largest buffer (2048 sectors).
    const double small = SequentialCopy(h, 0, 0, written, MOVE_BUFFER);
    kxLogClose(h);
    if (sequential < 0 || small < 0) Fail("the sequential copy failed");
    std::printf("  %-44s %8.3f s\n", "check of the volume (Check)", check);
    Report("move (kxMove, with the check after it)", seconds, written);
    Report("sequential copy of as many bytes", sequential, written);
    Report("  the same in requests of 1 MiB", small, written);
    std::printf("  the move read %.1f MiB and wrote %.1f MiB; ratio %.2f (%.2f without the check); peak RSS %ld KiB\n",
                static_cast<double>(after.read - before.read) / MiB, static_cast<double>(written) / MiB,
                sequential > 0 ? seconds / sequential : 0.0,
                sequential > 0 && seconds > check ? (seconds - check) / sequential : 0.0, PeakRssKiB());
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

// A 1 GiB FAT16 volume holding 495 MiB of files scattered over it, its end
// included, converted to HPFS in place, then the HPFS volume shrunk to 600
// MiB; each step beside a sequential copy of as many bytes as the step
// wrote, the conversion also beside a copy of the files' bytes. The image is allocated whole and synced before each timed step.
// After each step the volume must check clean and files read back intact.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "core/kxerrormgr.h"
#include "core/kxhandle.h"
#include "engine/enapi.h"
#include "hpfs/hpfs_check.h"
#include "hpfs/hpfs_convert.h"
#include "hpfs/hpfs_read.h"
#include "hpfs/hpfs_resize.h"

namespace {

using namespace bench;

constexpr std::uint64_t VOLUME_BYTES = 1024 * MiB;
constexpr std::uint32_t FILES = 960;   // of FILE_BYTES each, half of them deleted again
constexpr std::uint32_t FILE_BYTES = MiB + 4096;
constexpr std::uint64_t SHRUNK_BYTES = 600 * MiB;
constexpr std::uint32_t COPY_CHUNK = 4 * MiB;

std::vector<std::uint8_t> FileData() { return bench::FileData(FILE_BYTES, 12345); }

// Two of every four files deleted: 495 MiB in 2 MiB pieces over the volume.
void Fill(const Machine& m) {
    const fs::path host = m.Folder() / "files";
    fs::create_directories(host / "D");
    testsupport::write_file(host / "D" / "F0000.BIN", FileData());
    std::vector<std::string> copy{"mcopy"}, del{"mdel"};
    for (std::uint32_t i = 1; i < FILES; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%04u.BIN", i);
        fs::create_hard_link(host / "D" / "F0000.BIN", host / "D" / name);
    }
    auto r = m.Mtools({"mcopy", "-s", (host / "D").string(), "::/"});
    if (r.status != 0) Fail("mcopy: " + r.out);
    for (std::uint32_t i = 0; i < FILES; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "::/D/F%04u.BIN", i);
        if (i % 4 >= 2) del.push_back(name);
    }
    r = m.Mtools(del);
    if (r.status != 0) Fail("mdel: " + r.out);
    fs::remove_all(host);
}

// Every 40th file kept, read back by our reader: "" when all match.
std::string CheckFiles(partition_info_tag* pi) {
    const std::vector<std::uint8_t> want = FileData();
    std::vector<HPFS_ENTRY_INFO> tree;
    if (KXRESULT r = HpfsListTree(pi, &tree)) return "the tree: " + std::to_string(r);
    std::uint32_t files = 0;
    for (const auto& e : tree) {
        if (e.dir || files++ % 40) continue;
        std::vector<std::uint8_t> data;
        if (HpfsReadFile(pi, e.fnode, &data) != KX_OK || data != want) return e.path + " differs";
    }
    return files == FILES / 2 ? "" : std::to_string(files) + " files";
}

struct Result {
    double seconds = 0, copy = 0;
    std::uint64_t written = 0;
    KXRESULT code = 0;
    long rssKiB = 0;  // the peak while the step ran
};

// The copy floor: as many bytes read and written back in place from the
// volume's start, so the volume stays as it was for the next step.
double Floor(partition_info_tag* pi, std::uint64_t bytes) {
    std::uint32_t h = 0;
    if (kxLogOpen(pi, &h) != KX_OK) Fail("no partition handle");
    bytes = std::min<std::uint64_t>(bytes, std::uint64_t{pi->sectorCount} * 512);
    const double s = SequentialCopy(h, 0, 0, bytes & ~std::uint64_t{511}, COPY_CHUNK);
    kxLogClose(h);
    if (s < 0) Fail("the sequential copy failed");
    return s;
}

void Print(const char* what, const Result& r) {
    std::printf("%s: result %lu\n", what, static_cast<unsigned long>(r.code));
    Report(what, r.seconds, r.written);
    Report("sequential copy of as many bytes", r.copy, r.written);
    std::printf("  ratio %.2f   peak RSS %ld KiB\n", r.copy > 0 ? r.seconds / r.copy : 0.0, r.rssKiB);
}

}  // namespace

int main() {
    Machine m;
    m.MakeFat(VOLUME_BYTES, 0x06, {"-F", "16", "-s", "64", "-n", "BENCH"});
    std::printf("bench_hpfs: %llu MiB FAT16, 32 KiB clusters\n",
                static_cast<unsigned long long>(m.PartSectors() / 2048));
    Fill(m);
    AllocateImage(m.Image());
    partition_info_tag* pi = m.Open();
    if (G_pErrorList) G_pErrorList->SetupErrorList(100, 1, KX_SEV_ERROR);

    Result convert;
    SyncImage(m.Image());
    {
        const IoBytes before = ProcessIo();
        ResetPeakRss();
        Stopwatch w;
        convert_info_tag info{FS_HPFS, 0};
        u32 needed = 0;
        convert.code = kxConvertFatToHpfs(pi, &needed, &info);
        convert.seconds = w.Seconds();
        convert.rssKiB = PeakRssKiB();
        convert.written = ProcessIo().written - before.written;
    }
    if (convert.code != KX_OK) Fail("the conversion answered " + std::to_string(convert.code));
    if (KXRESULT r = kxHpfsCheckDisk(pi, nullptr)) Fail("the converted volume checks with " + std::to_string(r));
    if (std::string bad = CheckFiles(pi); !bad.empty()) Fail("after the conversion: " + bad);
    SyncImage(m.Image());
    convert.copy = Floor(pi, convert.written);
    Print("FAT16 to HPFS", convert);
    // The files stay where they are: beside it, copying their bytes once,
    // half of what taking them off and putting them back would cost.
    const std::uint64_t fileBytes = std::uint64_t{FILES / 2} * FILE_BYTES;
    Report("sequential copy of the files' bytes", Floor(pi, fileBytes), fileBytes);

    Result shrink;
    const std::uint32_t to = static_cast<std::uint32_t>((SHRUNK_BYTES / 512 + 16064) / 16065 * 16065 - PART_START);
    SyncImage(m.Image());
    {
        std::uint32_t h = 0;
        if (kxLogOpen(pi, &h) != KX_OK || kxLogLock(h) != KX_OK) Fail("the volume could not be locked");
        const IoBytes before = ProcessIo();
        ResetPeakRss();
        Stopwatch w;
        u32 changed = 0;
        shrink.code = kxResizeHpfs(pi, to, 0, &changed);
        shrink.seconds = w.Seconds();
        shrink.rssKiB = PeakRssKiB();
        shrink.written = ProcessIo().written - before.written;
        kxLogUnlock(h, 0);
        kxLogClose(h);
    }
    if (shrink.code != KX_OK) Fail("the shrink answered " + std::to_string(shrink.code));
    if (KXRESULT r = kxHpfsCheckDisk(pi, nullptr)) Fail("the shrunk volume checks with " + std::to_string(r));
    if (std::string bad = CheckFiles(pi); !bad.empty()) Fail("after the shrink: " + bad);
    SyncImage(m.Image());
    shrink.copy = Floor(pi, shrink.written);
    Print("HPFS shrink 1 GiB -> 600 MiB", shrink);
    m.Close();
    return 0;
}

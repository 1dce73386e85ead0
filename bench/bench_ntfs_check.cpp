// The NTFS check of a 1 GiB and a 4 GiB volume from our formatter, filled
// by libntfs-3g with large, small and record-sized files in a few folders,
// beside ntfsfix -n and ntfsresize --info on a copy of the same partition.
// All must find the volume sound; ours walks every record, claims every
// cluster and checks every index; ntfsfix looks at the boot sectors,
// $MFTMirr and $LogFile; ntfsresize walks every record and its clusters.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/kxerrormgr.h"
#include "machine/disk.h"
#include "machine/ntfs_files.h"
#include "ntfs/ntfs_check.h"

namespace {

using namespace bench;

struct Volume {
    std::uint64_t bytes;
    std::uint32_t large;  // files of 4 MiB, up to about half the volume
    std::uint32_t small;  // of 6000 bytes, over four folders
    std::uint32_t tiny;   // of 300 bytes, inside their records
};
constexpr Volume kVolumes[] = {{1024 * MiB, 120, 1200, 200}, {4096 * MiB, 500, 2400, 400}};

std::uint32_t Fill(const Machine& m, const Volume& v) {
    machine::DiskConfig cfg;
    cfg.path = m.Image();
    std::unique_ptr<machine::Disk> disk = machine::Disk::open(cfg, {}, m.Image().string());
    machine::ntfs::Partition part{disk.get(), PART_START, m.PartSectors()};
    const std::vector<std::string> dirs = {"DOCS", "DATA", "LOGS", "MISC"};
    for (const std::string& d : dirs)
        if (!machine::ntfs::make_directory(part, {'X', {d}}).ok()) Fail("mkdir " + d);
    std::uint32_t files = 0, seed = 0;
    auto put = [&](std::vector<std::string> path, std::uint32_t bytes) {
        machine::FileStatus s = machine::ntfs::write_file(part, {'X', path}, FileData(bytes, ++seed), 0);
        if (!s.ok()) Fail(path.back() + ": " + s.message);
        ++files;
    };
    for (std::uint32_t i = 0; i < v.large; ++i) put({"LARGE" + std::to_string(i) + ".BIN"}, 4 * MiB);
    for (std::uint32_t i = 0; i < v.small; ++i) put({dirs[i % 4], "S" + std::to_string(i) + ".TXT"}, 6000);
    for (std::uint32_t i = 0; i < v.tiny; ++i) put({dirs[i % 4], "T" + std::to_string(i) + ".INI"}, 300);
    return files;
}

}  // namespace

int main() {
    for (const Volume& v : kVolumes) {
        Machine m;
        m.MakeNtfs(v.bytes);
        const std::uint32_t files = Fill(m, v);
        SyncImage(m.Image());

        partition_info_tag* pi = m.Open();
        G_pErrorList->SetupErrorList(100, 30, KX_SEV_ERROR);
        ntfs_chkdsk_tag stats{};
        // The filling of the volume stays out of the check's peak.
        ResetPeakRss();
        Stopwatch ours;
        KXRESULT r = ntfsCheck(pi, &stats, NTFS_CHECK_REPORT_ONLY);
        const double oursSeconds = ours.Seconds();
        const long oursKiB = PeakRssKiB();
        const u32 findings = G_pErrorList->GetErrorCount();
        m.Close();
        if (r != KX_OK || findings) Fail("the check found " + std::to_string(findings) + " (" + std::to_string(r) + ")");
        if (stats.files != files) Fail("the check counted " + std::to_string(stats.files) + " files");

        fs::path part = PartitionCopy(m);
        SyncImage(part);
        Stopwatch theirs;
        auto fix = testsupport::run({"/usr/bin/ntfsfix", "-n", part.string()});
        const double theirSeconds = theirs.Seconds();
        if (fix.status != 0) Fail("ntfsfix -n: " + fix.out);
        Stopwatch walk;
        auto info = testsupport::run({"/usr/sbin/ntfsresize", "--info", "-f", part.string()});
        const double walkSeconds = walk.Seconds();
        if (info.status != 0) Fail("ntfsresize --info: " + info.out);

        std::printf("bench_ntfs_check: %.0f MiB NTFS 1.2 volume, %u files, %.0f MiB used\n",
                    static_cast<double>(v.bytes) / MiB, files, static_cast<double>(stats.bytesUsed) / MiB);
        Report("ntfsCheck", oursSeconds, stats.bytesUsed);
        Report("ntfsfix -n", theirSeconds, stats.bytesUsed);
        Report("ntfsresize --info", walkSeconds, stats.bytesUsed);
        std::printf("  ntfsCheck time / ntfsfix time: %.2f, / ntfsresize time: %.2f; peak memory %ld KiB\n",
                    theirSeconds > 0 ? oursSeconds / theirSeconds : 0.0,
                    walkSeconds > 0 ? oursSeconds / walkSeconds : 0.0, oursKiB);
    }
    return 0;
}

// Power-cut rows of the NTFS resize: the data drive of the "ntfsmove"
// machine (NTFSDATA at cylinder 4 over four, eight free cylinders behind
// it) shrunk to half, which moves the mirror and the files behind the
// middle, and grown into the free cylinders; and C: of the "ntfs" machine
// (NTFS at 63 over four cylinders, one free behind it) the same ways.
#include "engine/batch_builder.h"
#include "engine/vmodel.h"
#include "harness.h"

namespace crash {
namespace {

constexpr std::uint32_t DATA_START = 4 * CYL, DATA_COUNT = 4 * CYL;
constexpr std::uint32_t NTFS_C_COUNT = 4 * CYL - 63;

std::string Pattern(std::size_t bytes, int seed) {
    std::string text(bytes, '\0');
    for (std::size_t k = 0; k < bytes; ++k) text[k] = static_cast<char>('A' + (k * 11 + seed) % 29);
    return text;
}

// A large file, files behind it, and the large one cut to a cluster: the
// files lie in the second half, where a shrink to half must move them.
void FilesBehindTheMiddle(const Machine& m, std::uint32_t start, std::uint32_t count, std::size_t filler) {
    m.NtfsPut(start, count, "filler.bin", Pattern(filler, 1));
    for (int i = 0; i < 5; ++i) m.NtfsPut(start, count, "tail" + std::to_string(i) + ".bin", Pattern(70000u * (i + 1), i));
    m.NtfsTruncate(start, count, "filler.bin", 4096);
}

VolumeCheck Ntfs(const char* name, Place before, std::uint32_t newCount) {
    VolumeCheck v{name, before, {before.start, newCount}, false, ""};
    v.ntfs = true;
    return v;
}

}  // namespace

void AddNtfsResizeRows(std::vector<Row>& rows) {
    const VolumeCheck system{"SYSTEM", {C_START, C_COUNT}, {}, false, ""};
    // The NTFS volume at `start` resized to `count`; with files behind its
    // middle when `filler` bytes go in front of them first.
    auto add = [&](const char* name, const char* layout, Place volume, std::uint32_t count, std::size_t filler) {
        Row row;
        row.name = name;
        row.layout = layout;
        if (filler)
            row.prepare = [volume, filler](Machine& m) { FilesBehindTheMiddle(m, volume.start, volume.count, filler); };
        row.queue = [volume, count](Queue& q, std::string* why) { return Resize(q, volume.start, count, why); };
        const bool c = volume.start == C_START;
        row.volumes = {Ntfs(c ? "SYSTEM" : "NTFSDATA", volume, count)};
        if (!c) row.volumes.insert(row.volumes.begin(), system);
        // Each cut costs several boots and ntfs-3g's reading of every file.
        row.sample = 8;
        row.focus = c ? "SYSTEM" : "NTFSDATA";
        if (c) {
            // C: holds the Windows directory: the machine only starts from it whole.
            row.windows = true;
            // The logical drives behind C: stay as they are.
            row.others = {5 * CYL + 63, 9 * CYL + 63};
            // The registry's hives change at every start; the boot-time run
            // leaves its batch file, boot.ini's backup and the disk listings.
            row.rewritten["SYSTEM"] = {"/WINNT/SYSTEM32/CONFIG/system", "/WINNT/SYSTEM32/CONFIG/system.alt",
                                       "/BOOT.KXB", "/KX_AX20.KXB", "/kx_info.txt", "/kx_orig.txt"};
        }
        rows.push_back(row);
    };
    const Place data{DATA_START, DATA_COUNT}, c{C_START, NTFS_C_COUNT};
    add("NtfsShrink", "ntfsmove", data, 2 * CYL, 15u << 20);
    add("NtfsGrow", "ntfsmove", data, 8 * CYL, 0);
    add("NtfsShrinkOfC", "ntfs", c, 2 * CYL - 63, 12u << 20);
    add("NtfsGrowOfC", "ntfs", c, 5 * CYL - 63, 0);
}

}  // namespace crash

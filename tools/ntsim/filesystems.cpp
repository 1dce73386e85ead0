#include "filesystems.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "fat_total.h"
#include "machine/ntfs_files.h"
#include "geometry.h"
#include "seed.h"
#include "tool_run.h"

namespace ntsim {
namespace {

std::string hex32(std::uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

std::uint64_t byte_offset(const PlannedVolume& v) { return std::uint64_t{v.start} * kSectorBytes; }

// NT's own choice for FAT16: 512-byte clusters up to 32 MiB, doubling with each
// doubling of the volume. mkfs.fat's choice leaves small volumes too few clusters.
std::uint32_t fat16_cluster_sectors(std::uint32_t count) {
    std::uint32_t spc = 1;
    for (std::uint64_t limit = 65536; count > limit && spc < 128; limit *= 2) spc *= 2;
    return spc;
}

void make_fat(const std::filesystem::path& image, const PlannedVolume& v, const std::string& seed) {
    const bool fat16 = v.fs == FsKind::fat16 || v.fs == FsKind::hpfs;
    const char* bits = v.fs == FsKind::fat12 ? "12" : fat16 ? "16" : "32";
    // -a keeps the layout of NT's own format: no padding of the reserved area.
    std::vector<std::string> argv = {"mkfs.fat", "--offset=" + std::to_string(v.start),
                                     "-h", std::to_string(v.hidden_sectors),
                                     "-g", std::to_string(kHeads) + "/" + std::to_string(kSectorsPerTrack),
                                     "-F", bits, "-a", "-n", v.label, "-i", hex32(seed32(seed + ":serial"))};
    if (fat16) argv.insert(argv.end(), {"-s", std::to_string(fat16_cluster_sectors(v.count))});
    // Small FAT32 volumes reach the 65525 clusters FAT32 needs only with one-sector clusters.
    if (v.fs == FsKind::fat32) argv.insert(argv.end(), {"-s", "1"});
    // mkfs.fat counts 1 KiB blocks: an odd sector count, rounded up, reaches one sector
    // past the partition, and the clamp takes it back.
    argv.insert(argv.end(), {image.string(), std::to_string((std::uint64_t{v.count} + 1) / 2)});
    run_tool(argv);
    clamp_fat_total(image, byte_offset(v), v.count);
}

void make_ext2(const std::filesystem::path& image, const PlannedVolume& v, const std::string& seed) {
    std::vector<std::string> argv = {"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024"};
    // Revision 0 has no features; the late revision 1 of the time had sparse
    // superblock copies and file types in directory entries, 128-byte inodes.
    if (v.fs == FsKind::ext2) argv.insert(argv.end(), {"-r", "0"});
    if (v.fs == FsKind::ext2_rev1) argv.insert(argv.end(), {"-r", "1", "-I", "128", "-O", "none,sparse_super,filetype"});
    argv.insert(argv.end(), {"-L", v.label, "-U", seed_uuid(seed + ":uuid"), "-E",
                             "offset=" + std::to_string(byte_offset(v)) + ",nodiscard,hash_seed=" + seed_uuid(seed + ":hash"),
                             image.string(), std::to_string(v.count / 2)});
    run_tool(argv);
}

// The old swap format, which no tool of today writes: a map of the usable
// 4096-byte pages (all but the first) ending in its signature.
void make_old_swap(const std::filesystem::path& image, const PlannedVolume& v) {
    constexpr std::uint32_t max_pages = 32688;
    std::array<std::uint8_t, 4096> page{};
    const std::uint32_t pages = std::min(v.count / 8, max_pages);
    for (std::uint32_t i = 1; i < pages; ++i) page[i / 8] = static_cast<std::uint8_t>(page[i / 8] | (1u << (i % 8)));
    std::memcpy(page.data() + 4086, "SWAP-SPACE", 10);
    int out = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok = out >= 0 && ::pwrite(out, page.data(), page.size(), static_cast<off_t>(byte_offset(v))) ==
                                    static_cast<ssize_t>(page.size());
    const int e = errno;
    if (out >= 0) ::close(out);
    if (!ok) throw std::runtime_error(image.string() + ": cannot write the swap page: " + std::strerror(e));
}

// mkswap has no offset: the area is made in a file of the partition's size and its
// written pages copied into the image, which keeps the image sparse.
void make_swap(const std::filesystem::path& image, const PlannedVolume& v, const std::string& seed,
               const std::filesystem::path& scratch) {
    const std::filesystem::path area = scratch / "swap.area";
    {
        int fd = ::open(area.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(v.count) * kSectorBytes) != 0) {
            if (fd >= 0) ::close(fd);
            throw std::runtime_error(area.string() + ": " + std::strerror(errno));
        }
        ::close(fd);
    }
    run_tool({"mkswap", "-U", seed_uuid(seed + ":uuid"), "-L", v.label, area.string()});

    int in = ::open(area.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = in >= 0 && out >= 0;
    std::array<std::uint8_t, 4096> page;
    const off_t size = static_cast<off_t>(v.count) * kSectorBytes;
    for (off_t at = 0; ok && at < size; at += static_cast<off_t>(page.size())) {
        const ssize_t n = ::pread(in, page.data(), page.size(), at);
        if (n <= 0) {
            ok = false;
            break;
        }
        bool blank = true;
        for (ssize_t i = 0; i < n && blank; ++i) blank = page[static_cast<std::size_t>(i)] == 0;
        if (!blank) ok = ::pwrite(out, page.data(), static_cast<std::size_t>(n), static_cast<off_t>(byte_offset(v)) + at) == n;
    }
    const int e = errno;
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    std::filesystem::remove(area);
    if (!ok) throw std::runtime_error(image.string() + ": cannot copy the swap area in: " + std::strerror(e));
}

// The engine's own formatter, in its program: mkntfs makes NTFS 3.1, which
// the engine refuses as NT 4.0 does.
void make_ntfs(const std::filesystem::path& image, const PlannedVolume& v, const std::string& seed) {
    run_tool({machine::ntfs::format_program().string(), "--image", image.string(), "--start", std::to_string(v.start),
              "--label", v.label, "--serial", hex32(seed32(seed + ":serial"))});
}

}  // namespace

void convert_to_hpfs(const std::filesystem::path& image, const PlannedVolume& v, std::uint32_t disk_sectors,
                     const std::string& seed) {
    const char* tool = std::getenv("NTSIM_HPFSMAKE");
#ifdef NTSIM_HPFSMAKE_BUILT
    if (!tool) tool = NTSIM_HPFSMAKE_BUILT;
#endif
    if (!tool) tool = "hpfsmake";
    run_tool({tool, "convert", image.string(), std::to_string(v.start),
              std::to_string(disk_sectors / (kHeads * kSectorsPerTrack)), std::to_string(kHeads),
              std::to_string(kSectorsPerTrack), v.label, hex32(seed32(seed + ":serial"))});
}

void make_filesystem(const std::filesystem::path& image, const PlannedVolume& volume, const std::string& seed,
                     const std::filesystem::path& scratch) {
    switch (volume.fs) {
        case FsKind::fat12:
        case FsKind::fat16:
        case FsKind::fat32:
        case FsKind::hpfs: make_fat(image, volume, seed); return;
        case FsKind::ext2:
        case FsKind::ext2_rev1:
        case FsKind::ext2_today: make_ext2(image, volume, seed); return;
        case FsKind::swap: make_old_swap(image, volume); return;
        case FsKind::swap_new: make_swap(image, volume, seed, scratch); return;
        case FsKind::ntfs: make_ntfs(image, volume, seed); return;
        // Written with the menu, once every table is on the disk.
        case FsKind::boot_manager: return;
    }
}

}  // namespace ntsim

/*
 * Lowers the sector total of a FAT volume inside a disk image when it exceeds the partition. The
 * boot sector is read and checked first, so a sector that is not FAT throws before anything is
 * written. FAT12 and FAT16 need that one sector changed; on FAT32 the backup boot sector and the
 * free-cluster counts follow. Sectors go through one open image as 512-byte blocks.
 */
#include "fat_total.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace ntsim {
namespace {

using Block = std::array<std::uint8_t, 512>;

std::uint32_t get16(const Block& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t get32(const Block& b, std::size_t at) {
    return get16(b, at) | (static_cast<std::uint32_t>(get16(b, at + 2)) << 16);
}
void put16(Block& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Block& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// Owns the descriptor; copying is barred because two owners would close it twice. If opening fails
// the constructor throws, the destructor does not run, and there is nothing to close.
class Image {
public:
    explicit Image(const std::filesystem::path& p) : path_(p), fd_(::open(p.c_str(), O_RDWR | O_CLOEXEC)) {
        if (fd_ < 0) fail("cannot open");
    }
    ~Image() { ::close(fd_); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    Block read(std::uint64_t at) {
        Block b;
        // A short read counts as a failure too, so callers get whole sectors.
        if (::pread(fd_, b.data(), b.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(b.size()))
            fail("cannot read");
        return b;
    }
    void write(std::uint64_t at, const Block& b) {
        if (::pwrite(fd_, b.data(), b.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(b.size()))
            fail("cannot write");
    }
    [[noreturn]] void fail(const std::string& what) {
        throw std::runtime_error(path_.string() + ": " + what + ": " + std::strerror(errno));
    }

private:
    std::filesystem::path path_;
    int fd_;
};

struct Bpb {
    std::uint32_t sectors_per_cluster, reserved, fats, root_sectors, fat_size, total;
    bool fat32;
};

Bpb parse(const Block& b) {
    Bpb p{};
    const std::uint32_t bytes = get16(b, 11);
    p.sectors_per_cluster = b[13];
    p.reserved = get16(b, 14);
    p.fats = b[16];
    p.root_sectors = (get16(b, 17) * 32 + 511) / 512;
    // FAT32 leaves the 16-bit FAT size at zero and keeps the real one at 36.
    p.fat32 = get16(b, 22) == 0;
    p.fat_size = p.fat32 ? get32(b, 36) : get16(b, 22);
    p.total = get16(b, 19) != 0 ? get16(b, 19) : get32(b, 32);
    const bool spc_ok = p.sectors_per_cluster != 0 && (p.sectors_per_cluster & (p.sectors_per_cluster - 1)) == 0;
    // Summed in 64 bits, so a nonsense FAT size cannot wrap around and pass the test. The later
    // 32-bit sum in clusters relies on this check.
    const std::uint64_t system = p.reserved + std::uint64_t{p.fats} * p.fat_size + p.root_sectors;
    if (b[510] != 0x55 || b[511] != 0xAA || bytes != 512 || !spc_ok || p.reserved == 0 || p.fats == 0 ||
        system >= p.total)
        throw std::runtime_error("the volume has no FAT boot sector that mkfs.fat would write");
    return p;
}

std::uint32_t clusters(const Bpb& p, std::uint32_t total) {
    const std::uint32_t system = p.reserved + p.fats * p.fat_size + p.root_sectors;
    // Whole clusters count, a partial one at the end does not.
    return total > system ? (total - system) / p.sectors_per_cluster : 0;
}

void set_total(Block& b, const Bpb& p, std::uint32_t total) {
    // One field holds the total and the other must be zero: 32066 goes to offset 19 on FAT16,
    // 80199 to offset 32.
    if (!p.fat32 && total <= 0xFFFF) {
        put16(b, 19, total);
        put32(b, 32, 0);
    } else {
        put16(b, 19, 0);
        put32(b, 32, total);
    }
}

}  // namespace

bool clamp_fat_total(const std::filesystem::path& image, std::uint64_t volume_offset,
                     std::uint32_t partition_sectors) {
    Image img(image);
    Block boot = img.read(volume_offset);
    const Bpb p = parse(boot);
    if (p.total <= partition_sectors) return false;

    // May be 0 when the sectors cut off were a tail too short for a cluster.
    const std::uint32_t lost = clusters(p, p.total) - clusters(p, partition_sectors);
    set_total(boot, p, partition_sectors);
    img.write(volume_offset, boot);
    if (!p.fat32) return true;

    // FAT32 keeps a backup boot sector and a free-cluster count that must agree.
    const std::uint32_t backup = get16(boot, 50);
    if (backup != 0 && backup != 0xFFFF && backup < p.reserved) {
        Block copy = img.read(volume_offset + backup * 512ull);
        set_total(copy, p, partition_sectors);
        img.write(volume_offset + backup * 512ull, copy);
    }
    const std::uint32_t info_sector = get16(boot, 48);
    if (lost != 0 && info_sector != 0 && info_sector != 0xFFFF && info_sector < p.reserved) {
        // The backup boot sector is followed by its own copy of the info sector: with backup 6 and
        // info 1 that is sector 7. Zero stands for no copy.
        for (std::uint32_t at : {info_sector, backup != 0 && backup < p.reserved ? backup + info_sector : 0u}) {
            if (at == 0 || at >= p.reserved) continue;
            Block info = img.read(volume_offset + at * 512ull);
            if (get32(info, 0) != 0x41615252 || get32(info, 484) != 0x61417272) continue;
            const std::uint32_t free = get32(info, 488);
            // All ones means the count is unknown, and it stays so. Otherwise it stops at 0 and
            // does not wrap.
            if (free != 0xFFFFFFFF) put32(info, 488, free >= lost ? free - lost : 0);
            img.write(volume_offset + at * 512ull, info);
        }
    }
    return true;
}

}  // namespace ntsim

#include "fat_disk.h"

#include "sectors.h"

#include "core/kxle.h"

#include <algorithm>

namespace fuzz {

FatDisk lay_fat_disk(EngineDisk& e, std::span<const std::uint8_t> volume) {
    e.reset();
    const std::uint32_t room = e.sectors() - kFatStart;
    std::uint32_t total = 2880, perFat = 9;
    std::size_t n = 0;
    if (const std::uint8_t* boot = find_sector(volume, 0, &n); boot && n >= 36) {
        total = kxGetLe16(boot + 19) ? kxGetLe16(boot + 19) : kxGetLe32(boot + 32);
        perFat = kxGetLe16(boot + 22);
    }
    FatDisk d;
    // The partition ends on a cylinder, as NT lays partitions out; the
    // volume may leave the rest of it unused.
    const std::uint64_t end = (std::uint64_t{kFatStart} + std::max<std::uint32_t>(total, 1) + kCylinderSectors - 1) /
                              kCylinderSectors * kCylinderSectors;
    d.sectors = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - kFatStart, room));
    const std::uint8_t type = perFat == 0 ? 0x0B : d.sectors < 65536 ? 0x04 : 0x06;
    write_mbr(e.image(), type, kFatStart, d.sectors);
    lay_sectors(e.image(), volume, kFatStart, d.sectors);
    d.pi = EngineDisk::partition_at(e.read_disk(0), kFatStart);
    return d;
}

}  // namespace fuzz

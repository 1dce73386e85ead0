// LILO's boot data as the engine follows it: for every partition of the
// disk, as if it had come to where it is from a cylinder further up and
// from one further down, the boot sectors found to be LILO's,
// their descriptor sectors and each image's chain of map sectors patched;
// then the root devices renumbered after a logical drive was created and
// deleted. Every write must land inside an ext2 partition, or be a boot
// sector of LILO. The input is the disk's sectors (support/sectors.h).
#include "engine_disk.h"

#include "core/kxdisk.h"
#include "engine/bootfiles.h"
#include "engine/lilo.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::uint32_t kCylinders = 64;
constexpr int kCreated = 3, kDeleted = 4;

bool Allowed(const disk_info_tag* di, std::uint64_t first, std::uint64_t count) {
    for (const partition_info_tag* p = di->firstPi; p; p = p->next) {
        if (p->fsKind == FS_EXT2 && first >= p->startSector && first + count <= kxPiEnd(p)) return true;
        if (count == 1 && first == p->startSector && HasBootSector(p->fsKind)) return true;
    }
    return false;
}

void RequireWritesAllowed(fuzz::EngineDisk& e, const disk_info_tag* di) {
    for (const machine::MemoryImage::Extent& w : e.image().writes()) {
        if (Allowed(di, w.first, w.count)) continue;
        std::fprintf(stderr, "fuzz harness: LILO wrote %llu sectors at %llu, outside every ext2 partition\n",
                     static_cast<unsigned long long>(w.count), static_cast<unsigned long long>(w.first));
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::EngineDisk& e = fuzz::EngineDisk::start(kCylinders);
    disk_info_tag* di = e.lay_disk({data, size});
    if (!di) {
        e.reset();
        return 0;
    }
    for (partition_info_tag* p = di->firstPi; p; p = p->next) {
        if (kxIsFree(p) || kxIsLink(p)) continue;
        // The partition came here from a cylinder further up, or down.
        UpdateLiloAddr(p, p->startSector + fuzz::kCylinderSectors, p->startSector);
        if (p->startSector >= fuzz::kCylinderSectors)
            UpdateLiloAddr(p, p->startSector - fuzz::kCylinderSectors, p->startSector);
    }
    u8 boot[SECTOR_SIZE];
    for (partition_info_tag* p = di->firstPi; p; p = p->next) {
        if (!HasBootSector(p->fsKind) || ReadBootSector(p, boot) != KX_OK || !IsLiloBootSector(boot)) continue;
        for (int change : {kCreated, kDeleted}) UpdateLiloDevNum(p, boot, 0, 5, change);
    }
    RequireWritesAllowed(e, di);
    e.reset();
    return 0;
}

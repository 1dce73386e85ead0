// The Boot Manager's menu as the engine finds it on a disk: the partition
// searched by its type and signature, its table, settings sector and the
// logical drives' names read, which must not write; then the edits the
// engine makes (a start followed, the table rebuilt, names, the default and
// the settings set), which may write only inside the Boot Manager's
// partition and the disk's table sectors. The input is the disk's sectors
// (support/sectors.h).
#include "engine_disk.h"

#include "core/kxdisk.h"
#include "engine/bootman.h"

namespace {

constexpr std::uint32_t kCylinders = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::EngineDisk& e = fuzz::EngineDisk::start(kCylinders);
    disk_info_tag* di = e.lay_disk({data, size});
    if (!di) {
        e.reset();
        return 0;
    }
    {
        BOOT_MANAGER bm;
        if (!bm.IsBMPresent()) {
            e.require_writes_within(0, 0);
            e.reset();
            return 0;
        }
        for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next) {
            char name[9] = {};
            u8 flag = 0;
            bm.GetPartName(pi, name, &flag);
        }
        partition_info_tag* def = nullptr;
        bm.GetBootManagerDefault(&def);
        bootman_prefs_tag prefs{};
        bm.GetBootManagerPrefs(&prefs);
        e.require_writes_within(0, 0);

        const partition_info_tag* at = bm.Partition();
        const std::uint64_t first = at->startSector, count = at->sectorCount;
        // The records the menu forms offer: partitions, not free space or links.
        for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next) {
            if (kxIsFree(pi) || kxIsLink(pi) || pi->fsKind == FS_EXTENDED) continue;
            bm.NotifyPartStart(pi, pi->startSector, pi->startSector + fuzz::kCylinderSectors);
            bm.SetPartName(pi, "FUZZ", 1);
            bm.SetBootManagerDefault(pi);
        }
        bm.RebuildBMTable(-1);
        prefs.seconds = static_cast<u16>(prefs.seconds + 1);
        prefs.advanced ^= 1;
        bm.SetBootManagerPrefs(&prefs);
        e.require_writes_within(first, count);
    }
    e.reset();
    return 0;
}

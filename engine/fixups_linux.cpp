// Linux's partition numbers after a logical partition was created or
// deleted: LILO's root devices and fstab and lilo.conf on every disk.
#include <memory>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "engine/bootfiles.h"
#include "engine/bootnumbers.h"
#include "engine/lilo.h"
#include "ext2/ext2_volume.h"

namespace {

// Whether a partition other than free space lies behind pi on its disk. The
// clone of a deleted record is in no chain: what follows it is what starts
// after it.
bool AnythingBehind(const partition_info_tag* pi) {
    if (pi->flags & PI_CLONE) {
        for (const partition_info_tag* p = pi->disk->firstPi; p; p = p->next)
            if (p->startSector > pi->startSector && !kxIsFree(p)) return true;
        return false;
    }
    for (const partition_info_tag* p = pi->next; p; p = p->next)
        if (!kxIsFree(p)) return true;
    return false;
}

KXRESULT UpdateExt2Files(partition_info_tag* p, u32 disk, u32 number, int change) {
    std::unique_ptr<EXT2_VOLUME> v(new EXT2_VOLUME(p));
    if (!v) return KX_ERR_NO_MEMORY;
    if (int r = v->Init()) return static_cast<KXRESULT>(r);
    for (const char* path : {"/etc/fstab", "/etc/lilo.conf"})
        if (KXRESULT r = UpdateLinuxDevNum(v.get(), path, disk, number, change, p)) return r;
    return static_cast<KXRESULT>(v->UnInit());
}

}  // namespace

bool HasBootSector(u8 kind) {
    return kind != FS_FREE && kind != FS_EXTENDED && kind != FS_EPBR && kind != FS_UNREADABLE_DISK;
}

KXRESULT ReadBootSector(partition_info_tag* p, u8* sector) {
    u32 h = 0;
    if (KXRESULT r = kxLogOpen(p, &h)) return r;
    KXRESULT r = kxLogRead(h, 0, sector, 1);
    KXRESULT c = kxLogClose(h);
    return r ? r : c;
}

KXRESULT UpdateLinuxFiles(int change, partition_info_tag* pi) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    if (!AnythingBehind(pi) || (!kxIsLogical(pi) && pi->tableIndex == 3)) return KX_OK;
    const u32 disk = pi->disk->biosDriveNumber & 0x7Fu;
    const int number = GetLinuxPartitionNumber(pi);
    if (number <= 4) return KX_OK;
    u8 sector[SECTOR_SIZE];
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* p = di->firstPi; p; p = p->next) {
            if (!HasBootSector(p->fsKind)) continue;
            if (KXRESULT r = ReadBootSector(p, sector)) return r;
            if (IsLiloBootSector(sector))
                if (KXRESULT r = UpdateLiloDevNum(p, sector, disk, static_cast<u32>(number), change)) return r;
            if (p->fsKind == FS_EXT2)
                if (KXRESULT r = UpdateExt2Files(p, disk, static_cast<u32>(number), change)) return r;
        }
    return KX_OK;
}

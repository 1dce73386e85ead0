/*
 * Handles the boot record at the head of an extended partition. kxCreate1stFree writes one with an
 * empty data slot, kxAdd1stEpbrPi adds the link record that stands for it in memory, and
 * kxDelete1stFree takes the leading link and free records out of the chain.
 */
#include <cstring>

#include "core/kxle.h"
#include "core/kxpartedit.h"
#include "ptedit_util.h"

using namespace ptedit;

KXRESULT kxCreate1stFree(partition_info_tag* ext, u32 sector) {
    disk_info_tag* di = ext->disk;
    partition_info_tag* next = piNextEpbr(ext);
    // Equal sectors are refused too, since the record would then point at itself.
    if (next && sector >= next->startSector) return KX_ERR_FIRST_FREE_NOT_BEFORE_LINK;
    if (sector < ext->startSector || sector >= kxPiEnd(ext)) return KX_ERR_BAD_ARGUMENT;
    SectorBuf buf;
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    u8* s = buf.get();
    std::memset(s, 0, SECTOR_SIZE);
    kxPutLe16(s + PT_SIGNATURE_OFFSET, PT_SIGNATURE);
    // The data slot (entry 0) stays empty for a later logical partition.
    if (next) FillEntry(EntryAt(s, 1), di, 0, 0x05, next->startSector, LastSector(next), ext->startSector);
    if (KXRESULT r = phyWrite(di, sector, s, 1)) return r;
    if (next) {
        next->tableSector = sector;
        next->tableIndex = 1;
    }
    return KX_OK;
}

KXRESULT kxDelete1stFree(partition_info_tag* ext) {
    partition_info_tag* first = ext->next;
    if (!first || !kxIsLogical(first)) return KX_ERR_FIRST_FREE_UNEXPECTED;
    if (kxIsFree(first)) return kxFreePi(&first);
    if (!kxIsLink(first)) return KX_ERR_FIRST_FREE_UNEXPECTED;
    partition_info_tag* after = first->next;
    bool afterLogical = after && kxIsLogical(after);
    // A link followed by its own drive is in use: it stays, and that counts as success.
    if (afterLogical && !kxIsLink(after) && !kxIsFree(after)) return KX_OK;
    if (afterLogical && kxIsFree(after))
        if (KXRESULT r = kxFreePi(&after)) return r;
    return kxFreePi(&first);
}

KXRESULT kxAdd1stEpbrPi(partition_info_tag* ext) {
    disk_info_tag* di = ext->disk;
    u32 count = di->sectorsPerTrack;
    for (partition_info_tag* p = ext->next; p && kxIsLogical(p); p = p->next) {
        // Looks for the drive whose entry is in the first boot record. The link then runs to the
        // end of that drive, or covers one track if there is none.
        if (kxIsLink(p) || kxIsFree(p) || p->tableSector != ext->startSector) continue;
        u64 span = kxPiEnd(p) - ext->startSector;
        count = span > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(span);
        break;
    }
    return CreatePi(di, 0, nullptr, 0, ext->startSector, count, 0x05, PI_NO_TABLE_SECTOR, PI_NO_TABLE_INDEX,
                    nullptr);
}

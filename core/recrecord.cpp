#include "core/recrecord.h"

#include <cstring>

#include "core/kxdebug.h"
#include "ptedit_util.h"

namespace {

constexpr char kMagic[8] = {'K', 'X', 'R', 'E', 'C', 'R', 'E', 'C'};
constexpr u32 kVersion = 1;

bool Valid(const RECOVERY_RECORD& r) {
    if (std::memcmp(r.magic, kMagic, sizeof kMagic) != 0 || r.version != kVersion) return false;
    if (r.sum != static_cast<u32>(kxRecordSum(RECREC_SUM_START, &r, offsetof(RECOVERY_RECORD, sum)))) return false;
    // Everything in it came off the disk.
    return r.extentCount <= RECREC_MAX_EXTENTS && r.tableIndex <= 3;
}

bool AllZero(const u8* p) {
    for (u32 i = 0; i < SECTOR_SIZE; ++i)
        if (p[i]) return false;
    return true;
}

}  // namespace

u64 kxRecordSum(u64 sum, const void* bytes, u32 length) {
    const u8* p = static_cast<const u8*>(bytes);
    for (u32 i = 0; i < length; ++i) sum = (sum ^ p[i]) * 0x100000001B3ull;
    return sum;
}

KXRESULT kxRecordSector(disk_info_tag* di, const partition_info_tag* pi, u32* sector) {
    const u32 track = di->sectorsPerTrack;
    if (track < 2) return 1;
    for (const partition_info_tag* p = di->firstPi; p; p = p->next)
        if (!kxIsFree(p) && p->startSector < track) return 1;
    ptedit::SectorBuf buf;
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    // A record of this partition left behind is used again; else the
    // highest sector that holds nothing, away from what others keep low.
    u32 empty = 0;
    for (u32 s = track - 1; s >= 1; --s) {
        if (phyRead(di, s, buf.get(), 1) != KX_OK) continue;
        const auto* r = reinterpret_cast<const RECOVERY_RECORD*>(buf.get());
        if (Valid(*r) && r->tableSector == pi->tableSector && r->tableIndex == pi->tableIndex) {
            *sector = s;
            return KX_OK;
        }
        if (!empty && AllZero(buf.get())) empty = s;
    }
    if (!empty) return 1;
    *sector = empty;
    return KX_OK;
}

KXRESULT kxWriteRecord(disk_info_tag* di, u32 sector, RECOVERY_RECORD* rec) {
    std::memcpy(rec->magic, kMagic, sizeof kMagic);
    rec->version = kVersion;
    std::memset(rec->keepClear, 0, sizeof rec->keepClear);
    rec->sum = static_cast<u32>(kxRecordSum(RECREC_SUM_START, rec, offsetof(RECOVERY_RECORD, sum)));
    if (KXRESULT r = phyWrite(di, sector, rec, 1)) return r;
    return phyFlush(di);
}

KXRESULT kxClearRecord(disk_info_tag* di, u32 sector) {
    ptedit::SectorBuf buf;
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    std::memset(buf.get(), 0, SECTOR_SIZE);
    if (KXRESULT r = phyWrite(di, sector, buf.get(), 1)) return r;
    return phyFlush(di);
}

KXRESULT kxNextRecord(disk_info_tag* di, u32 from, u32* sector, RECOVERY_RECORD* rec) {
    // The magic and the sum tell a record from anything else on the track.
    const u32 track = di->sectorsPerTrack;
    for (u32 s = from < 1 ? 1 : from; s < track; ++s) {
        if (phyRead(di, s, rec, 1) != KX_OK) continue;
        if (!Valid(*rec)) continue;
        *sector = s;
        return KX_OK;
    }
    return 1;
}

bool kxRecordNames(disk_info_tag* di, u32 tableSector, u8 index, u32 start) {
    RECOVERY_RECORD rec;
    u32 s = 0;
    for (u32 from = 1; kxNextRecord(di, from, &s, &rec) == KX_OK; from = s + 1)
        if (rec.tableSector == tableSector && rec.tableIndex == index && rec.start == start) return true;
    return false;
}

#include "core/recrecord.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

// Sectors [first, end) of the disk read in whole runs: a track scanned a
// sector a request costs a request a sector. A run that fails is read a
// sector at a time, and a sector that still cannot be read is passed over,
// as it was when each was read alone.
class TRACK_READ {
public:
    TRACK_READ(disk_info_tag* di, u32 first, u32 end) : first_(first) {
        const u32 n = end > first ? end - first : 0;
        bytes_.resize(std::size_t{n} * SECTOR_SIZE);
        readable_.assign(n, true);
        for (u32 at = 0; at < n;) {
            const u32 run = std::min(n - at, RUN_SECTORS);
            if (phyRead(di, first + at, bytes_.data() + std::size_t{at} * SECTOR_SIZE, run) != KX_OK)
                for (u32 i = at; i < at + run; ++i)
                    readable_[i] = phyRead(di, first + i, bytes_.data() + std::size_t{i} * SECTOR_SIZE, 1) == KX_OK;
            at += run;
        }
    }
    // The sector's bytes; null when it could not be read.
    const u8* Sector(u32 s) const {
        const u32 i = s - first_;
        return readable_[i] ? bytes_.data() + std::size_t{i} * SECTOR_SIZE : nullptr;
    }

private:
    static constexpr u32 RUN_SECTORS = 256;
    u32 first_;
    std::vector<u8> bytes_;
    std::vector<bool> readable_;
};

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
    const TRACK_READ read(di, 1, track);
    // A record of this partition left behind is used again; else the
    // highest sector that holds nothing, away from what others keep low.
    u32 empty = 0;
    for (u32 s = track - 1; s >= 1; --s) {
        const u8* bytes = read.Sector(s);
        if (!bytes) continue;
        RECOVERY_RECORD r;
        std::memcpy(&r, bytes, sizeof r);
        if (Valid(r) && r.tableSector == pi->tableSector && r.tableIndex == pi->tableIndex) {
            *sector = s;
            return KX_OK;
        }
        if (!empty && AllZero(bytes)) empty = s;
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

KXRESULT kxClearRecord(disk_info_tag* di, u32 sector, bool flush) {
    ptedit::SectorBuf buf;
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    std::memset(buf.get(), 0, SECTOR_SIZE);
    if (KXRESULT r = phyWrite(di, sector, buf.get(), 1)) return r;
    return flush ? phyFlush(di) : KX_OK;
}

KXRESULT kxNextRecord(disk_info_tag* di, u32 from, u32* sector, RECOVERY_RECORD* rec) {
    // The magic and the sum tell a record from anything else on the track.
    const u32 track = di->sectorsPerTrack, first = from < 1 ? 1 : from;
    const TRACK_READ read(di, first, track);
    for (u32 s = first; s < track; ++s) {
        const u8* bytes = read.Sector(s);
        if (!bytes) continue;
        std::memcpy(rec, bytes, sizeof *rec);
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

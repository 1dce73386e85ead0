#include "engine/fixupnote.h"

#include "core/kxdebug.h"

namespace {

struct NOTE {
    disk_info_tag* di = nullptr;
    u32 sector = 0;
    RECOVERY_RECORD rec{};
};
NOTE* gNote = nullptr;

u64 Sum(const std::string& place, const void* text, std::size_t length) {
    const u64 s = kxRecordSum(RECREC_SUM_START, place.data(), static_cast<u32>(place.size() + 1));
    return kxRecordSum(s, text, static_cast<u32>(length));
}

}  // namespace

void fixnote::Begin(disk_info_tag* di, u32 sector, const RECOVERY_RECORD& rec) {
    End();
    gNote = new NOTE{di, sector, rec};
}

void fixnote::End() {
    delete gNote;
    gNote = nullptr;
}

bool fixnote::Active() { return gNote != nullptr; }

bool fixnote::Written(const std::string& place, const void* text, std::size_t length) {
    if (!gNote) return false;
    const u64 sum = Sum(place, text, length);
    for (u32 i = 0; i < gNote->rec.extentCount && i < RECREC_MAX_EXTENTS; ++i)
        if (gNote->rec.written[i].low == static_cast<u32>(sum) && gNote->rec.written[i].high == sum >> 32)
            return true;
    return false;
}

KXRESULT fixnote::Writing(const std::string& place, const void* text, std::size_t length) {
    if (!gNote) return KX_OK;
    if (gNote->rec.extentCount >= RECREC_MAX_EXTENTS) {
        dprintf("\nThe renumbering's note is full: a cut from here on may renumber %s twice", place.c_str());
        return KX_OK;
    }
    const u64 sum = Sum(place, text, length);
    gNote->rec.written[gNote->rec.extentCount++] = {static_cast<u32>(sum), static_cast<u32>(sum >> 32)};
    return kxWriteRecord(gNote->di, gNote->sector, &gNote->rec);
}

std::string fixnote::VolumePlace(const partition_info_tag* pi) {
    return "volume " + std::to_string(pi->disk ? pi->disk->diskNumber : -1) + " " + std::to_string(pi->startSector);
}

std::string fixnote::SectorPlace(const disk_info_tag* di, u32 sector) {
    return "sector " + std::to_string(di ? di->diskNumber : -1) + " " + std::to_string(sector);
}

/*
 * Turns LILO's sector addresses into disk sectors, reads and writes lists of such runs, and keeps
 * the writes in memory until they are committed together. Read and Write pass each run through
 * Run, which finds its place with Locate and tests its extent with InsideExt2. Write and Hold
 * append to one list of held sectors, and Read lays that list over the disk's contents, so a
 * caller sees its own pending changes. Commit writes the newest copy of each held sector; Drop
 * cuts the list back to a mark.
 */
#include "lilo_sectors.h"

#include <algorithm>
#include <cstring>

#include "core/kxdebug.h"
#include "engine/fixupnote.h"

namespace {

// One partition must hold the whole run; crossing from one ext2 partition into the next fails. The
// 64-bit sum keeps a run near the top of the u32 range from wrapping and passing.
bool InsideExt2(const disk_info_tag* di, u32 first, u32 count) {
    for (const partition_info_tag* p = di->firstPi; p; p = p->next)
        if (p->fsKind == FS_EXT2 && first >= p->startSector && u64{first} + count <= kxPiEnd(p)) return true;
    return false;
}

}  // namespace

// Linux device numbers of the first four disks: adding the partition number names the partition,
// so 0x300 + 7 is hda7.
u32 LiloDiskBase(u32 diskIndex) {
    static constexpr u32 kBases[] = {0x300, 0x340, 0x1600, 0x1640};
    return diskIndex < 4 ? kBases[diskIndex] : 0xFFFFFFFFu;
}

bool LILO_SECTORS::Locate(const SECTOR_ADDR& a, disk_info_tag** out, u32* sector) {
    if (!a.HardDisk()) return false;
    disk_info_tag* di = diFirst;
    // 255 needs its own test, as its bits would otherwise match drive 0x3F.
    while (di && (di->biosDriveNumber == 255 || (di->biosDriveNumber & 0x3F) != a.Drive() ||
                  !(di->biosDriveNumber & 0x80)))
        di = di->next;
    if (!di) return false;
    u64 s = 0;
    if (a.Linear()) {
        s = a.LinearSector();
    } else {
        // A head or sector beyond the geometry would land on another real sector: with 16 heads,
        // head 16 of cylinder 0 computes to head 0 of cylinder 1.
        if (a.Sector() == 0 || a.Head() >= di->heads || a.Sector() > di->sectorsPerTrack) return false;
        s = (u64{a.Cylinder()} * di->heads + a.Head()) * di->sectorsPerTrack + a.Sector() - 1;
    }
    if (s > 0xFFFFFFFFull) return false;
    *out = di;
    *sector = static_cast<u32>(s);
    return true;
}

KXRESULT LILO_SECTORS::Run(const SECTOR_ADDR& a, disk_info_tag** di, u32* sector) {
    // Every sector of the run, not only its first, must be LILO's own file
    // data: the lists come off the disk and steer writes.
    if (!Locate(a, di, sector) || !InsideExt2(*di, *sector, a.Count())) {
        dprintf("\nLILO: run of %u sectors on device 0x%02X is outside every ext2 partition", unsigned{a.Count()},
                unsigned{a.Device()});
        return KX_ERR_NOT_LILO_FILES;
    }
    return KX_OK;
}

// A list that ends early still gives KX_OK and leaves the rest of the buffer as it was.
KXRESULT LILO_SECTORS::Read(u32 wanted, u8* buffer, u32 listLength, const SECTOR_ADDR* list) {
    u32 done = 0;
    for (u32 i = 0; i < listLength && list[i].Count() && done < wanted; ++i) {
        disk_info_tag* di = nullptr;
        u32 first = 0;
        if (KXRESULT r = Run(list[i], &di, &first)) return r;
        const u32 n = std::min<u32>(list[i].Count(), wanted - done);
        if (KXRESULT r = phyRead(di, first, buffer + done * SECTOR_SIZE, n)) return r;
        // What is held for writing is what the sector holds by now.
        for (const Held& h : held_)
            if (h.di == di && h.sector >= first && h.sector < first + n)
                std::memcpy(buffer + (done + h.sector - first) * SECTOR_SIZE, h.data, SECTOR_SIZE);
        done += n;
    }
    return KX_OK;
}

KXRESULT LILO_SECTORS::Write(u32 sectors, const u8* buffer, u32 listLength, const SECTOR_ADDR* list) {
    u32 done = 0;
    for (u32 i = 0; i < listLength && list[i].Count(); ++i) {
        // Tested before the run is held, so done stays at or below sectors and the subtraction
        // cannot wrap. Runs held before this error stay held.
        if (list[i].Count() > sectors - done) return KX_ERR_LIST_TOO_LONG;
        disk_info_tag* di = nullptr;
        u32 first = 0;
        if (KXRESULT r = Run(list[i], &di, &first)) return r;
        for (u32 k = 0; k < list[i].Count(); ++k) Hold(di, first + k, buffer + (done + k) * SECTOR_SIZE);
        done += list[i].Count();
    }
    return KX_OK;
}

// A later copy of a sector stands over an earlier one; keeping both lets a
// mark drop the later one alone.
void LILO_SECTORS::Hold(disk_info_tag* di, u32 sector, const u8* data) {
    held_.push_back({di, sector, {}});
    std::memcpy(held_.back().data, data, SECTOR_SIZE);
}

KXRESULT LILO_SECTORS::Commit() {
    for (std::size_t i = 0; i < held_.size(); ++i) {
        // A sector held at index 0 and again at index 3 is skipped at 0 and written at 3.
        bool later = false;
        for (std::size_t k = i + 1; k < held_.size() && !later; ++k)
            later = held_[k].di == held_[i].di && held_[k].sector == held_[i].sector;
        if (later) continue;
        if (fixnote::Active()) {
            // A renumbering a cut stopped wrote some of these already.
            const std::string place = fixnote::SectorPlace(held_[i].di, held_[i].sector);
            u8 now[SECTOR_SIZE];
            if (KXRESULT r = phyRead(held_[i].di, held_[i].sector, now, 1)) return r;
            if (fixnote::Written(place, now, SECTOR_SIZE)) continue;
            if (KXRESULT r = fixnote::Writing(place, held_[i].data, SECTOR_SIZE)) return r;
        }
        if (KXRESULT r = phyWrite(held_[i].di, held_[i].sector, held_[i].data, 1)) return r;
    }
    held_.clear();
    return KX_OK;
}

bool LILO_SECTORS::FirstVisit(disk_info_tag* di, u32 sector) {
    for (const Seen& s : visited_)
        if (s.di == di && s.sector == sector) return false;
    visited_.push_back({di, sector});
    return true;
}

// Works because both lists only grow after a mark. A mark must not be used after a successful
// Commit: held_ is empty then, and resize would add zeroed entries.
void LILO_SECTORS::Drop(const Mark& m) {
    held_.resize(m.held);
    visited_.resize(m.visited);
}

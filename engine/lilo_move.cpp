// LILO's addresses after a partition moved: the boot sector's own lists, the
// descriptor sectors and every image's map sectors.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/chs.h"
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "engine/bootfiles.h"
#include "engine/fixupnote.h"
#include "lilo_patch.h"

namespace {

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

// The slot at index LILO_MAP_LINK holds the address of the next map sector, so a walk limited to
// this count leaves the link unpatched.
constexpr u32 kMapDataEntries = LILO_MAP_LINK;

// The chain of map sectors from `start`, each patched and held for writing
// where it changed. A sector seen before (a kernel shared by two images, or
// a chain that loops) ends the walk: it was patched the first time.
KXRESULT PatchMapChain(LILO_MOVE& m, LILO_SECTORS& io, SECTOR_ADDR start, u8* map, u32 entries, bool follow) {
    // `start` must already be patched: the partition's data lie at their new place, and the old
    // address would read whatever is there now. A start with count 0 is an empty chain and gives
    // KX_OK.
    for (SECTOR_ADDR at = start; at.Count();) {
        disk_info_tag* di = nullptr;
        u32 sector = 0;
        // An address that Locate refuses is not recorded here; it goes on to Read, whose own check
        // turns it into KX_ERR_NOT_LILO_FILES.
        if (LILO_SECTORS::Locate(at, &di, &sector) && !io.FirstVisit(di, sector)) return KX_OK;
        if (KXRESULT r = io.Read(1, map, 1, &at)) return r;
        if (liloPatchSectList(m, static_cast<int>(entries), AddrAt(map, 0)))
            if (KXRESULT r = io.Write(1, map, 1, &at)) return r;
        if (!follow) return KX_OK;
        // Taken after the patching above, so that a link changed there is followed to its new
        // place, and copied out because the next Read overwrites map.
        std::memcpy(&at, map + LILO_MAP_LINK * sizeof(SECTOR_ADDR), sizeof at);
    }
    return KX_OK;
}

// A run outside LILO's files ends only the walk it belongs to.
KXRESULT Walk(KXRESULT r) { return r == KX_ERR_NOT_LILO_FILES ? KX_OK : r; }

u32 Le32(const u8* p) { return p[0] | p[1] << 8 | u32{p[2]} << 16 | u32{p[3]} << 24; }

}  // namespace

// Both forms are decoded to an absolute sector, tested, shifted and encoded in the same form
// again. With low 1000, high 3000 and delta -500, sector 1000 becomes 500 and 3000 stays. The
// patch must not be repeated: 2000 becomes 1500, still in range, and a second pass would make it
// 1000.
int liloPatchSectReference(LILO_MOVE& m, SECTOR_ADDR* a) {
    if (!a->HardDisk() || a->Drive() != m.drive) return 0;
    const u8 bios = m.disk->biosDriveNumber;
    if (a->Linear()) {
        const u32 s = a->LinearSector();
        if (s < m.low || s >= m.high) return 0;
        const s64 n = s64{s} + m.delta;
        // The linear form has three bytes for the sector, so 0xFFFFFF is the last it can name. The
        // return value 0 only says "unchanged"; it is outOfReach that makes UpdateLiloAddr refuse
        // the whole update.
        if (n < 0 || n > 0xFFFFFF) {
            dprintf("\nLILO: linear address %lu cannot move to %lld", ul(s), static_cast<long long>(n));
            m.outOfReach = true;
            return 0;
        }
        // The top byte goes to b[3], as b[2] is the device. Sector 0x012345 on drive 0x81 is
        // stored as 45 23 C1 01, with 0x40 marking the linear form.
        a->b[0] = static_cast<u8>(n);
        a->b[1] = static_cast<u8>(n >> 8);
        a->b[3] = static_cast<u8>(n >> 16);
        a->b[2] = static_cast<u8>(bios | 0x40);
        return 1;
    }
    // CHS sectors count from 1; a 0 at cylinder 0, head 0 would wrap below zero in the unsigned
    // sum.
    if (a->Sector() == 0 || m.heads == 0 || m.sectorsPerTrack == 0) return 0;
    // With 16 heads and 63 sectors per track, cylinder 300, head 0, sector 1 is (300 * 16 + 0) *
    // 63 + 1 - 1 = 302400.
    const u64 s = (u64{a->Cylinder()} * m.heads + a->Head()) * m.sectorsPerTrack + a->Sector() - 1;
    if (s < m.low || s >= m.high) return 0;
    const s64 n = static_cast<s64>(s) + m.delta;
    u16 cyl = 0, head = 0, sect = 0;
    // The range test comes first, because the cast to u32 would turn a negative or too large
    // result into a plausible sector.
    if (n < 0 || n > 0xFFFFFFFFll || kxLog2Chs(static_cast<u32>(n), m.disk, &cyl, &head, &sect) != KX_OK ||
        cyl > CHS_MAX_CYLINDER || head > 0xFF || sect > 0x3F) {
        dprintf("\nLILO: address %lu cannot move to %lld in CHS form", ul(s), static_cast<long long>(n));
        m.outOfReach = true;
        return 0;
    }
    // Cylinder bits 8 and 9 share this byte with the six sector bits: cylinder 354 (0x162), sector
    // 1 gives 0x41 here and 0x62 in b[1].
    a->b[0] = static_cast<u8>((sect & 0x3F) | ((cyl >> 2) & 0xC0));
    a->b[1] = static_cast<u8>(cyl);
    a->b[3] = static_cast<u8>(head);
    a->b[2] = bios;
    return 1;
}

int liloPatchSectList(LILO_MOVE& m, int count, SECTOR_ADDR* list) {
    int changed = 0;
    for (int i = 0; i < count && list[i].Count(); ++i) changed |= liloPatchSectReference(m, &list[i]);
    return changed;
}

// map is scratch space that each walk overwrites. Changed map sectors are held through io, but
// descr changes only in memory: the caller has to renew its checksum and write it when *changed is
// set.
KXRESULT liloPatchDescrList(LILO_MOVE& m, LILO_SECTORS& io, u8* descr, u8* map, int* changed) {
    *changed = 0;
    for (u32 i = 0; i < LILO_IMAGES; ++i) {
        // The checksum takes the first two bytes; a first byte of 0 in an image ends the table
        // early.
        u8* image = descr + 2 + i * LILO_IMAGE_SIZE;
        if (image[0] == 0) break;
        SECTOR_ADDR* ramdisk = AddrAt(image, LILO_IMAGE_RAMDISK_AT);
        if (Le32(image + LILO_IMAGE_RAMDISK_SIZE_AT) != 0 && ramdisk->Count()) {
            *changed |= liloPatchSectReference(m, ramdisk);
            // Only the RAM disk's first map sector: its link is not followed.
            KXRESULT r = PatchMapChain(m, io, *ramdisk, map, kMapDataEntries, false);
            if (r == KX_ERR_NOT_LILO_FILES) continue;
            if (r) return r;
        }
        SECTOR_ADDR* kernel = AddrAt(image, LILO_IMAGE_KERNEL_AT);
        *changed |= liloPatchSectReference(m, kernel);
        if (KXRESULT r = Walk(PatchMapChain(m, io, *kernel, map, LILO_MAP_ENTRIES, true))) return r;
    }
    return KX_OK;
}

namespace {

// One LILO installation; 35 when its descriptors or greeting lie outside
// LILO's files, which leaves the whole installation alone.
KXRESULT PatchInstallation(LILO_MOVE& m, LILO_SECTORS& io, u8* boot, bool* bootChanged) {
    *bootChanged = false;
    SECTOR_ADDR* descrAt = AddrAt(boot, LILO_DESCR_AT);
    if (descrAt->Count()) {
        *bootChanged |= liloPatchSectList(m, 2, descrAt) != 0;
        // The buffer starts zeroed, so whatever a short list leaves unread looks like the end of
        // the image table.
        std::vector<u8> descr(LILO_DESCR_SIZE), map(SECTOR_SIZE);
        if (KXRESULT r = io.Read(2, descr.data(), 2, descrAt)) return r;
        int changed = 0;
        if (KXRESULT r = liloPatchDescrList(m, io, descr.data(), map.data(), &changed)) return r;
        if (changed) {
            const u16 sum = liloDescChecksum(descr.data());
            descr[0] = static_cast<u8>(sum);
            descr[1] = static_cast<u8>(sum >> 8);
            if (KXRESULT r = io.Write(2, descr.data(), 2, descrAt)) return r;
        }
    }
    SECTOR_ADDR* cmdline = AddrAt(boot, LILO_CMDLINE_AT);
    if (cmdline->Count()) *bootChanged |= liloPatchSectReference(m, cmdline) != 0;
    // The greeting is text, not addresses: only where it lies moves.
    SECTOR_ADDR* message = AddrAt(boot, LILO_MESSAGE_AT);
    if (message->Count()) {
        *bootChanged |= liloPatchSectReference(m, message) != 0;
        // The text is discarded. The read is made for its check, which gives KX_ERR_NOT_LILO_FILES
        // for a greeting outside ext2 and so makes the caller undo this installation.
        u8 text[SECTOR_SIZE];
        if (KXRESULT r = io.Read(1, text, 1, message)) return r;
    }
    SECTOR_ADDR* secondary = AddrAt(boot, LILO_SECONDARY_AT);
    if (secondary->Count())
        *bootChanged |= liloPatchSectList(m, static_cast<int>(LILO_SECONDARY_COUNT), secondary) != 0;
    return KX_OK;
}

}  // namespace

// XORs little-endian words into the seed. Bytes 0 and 1 hold the stored sum and stay out, so
// storing a new sum does not alter the result.
u16 liloDescChecksum(const u8* descr) {
    u16 sum = LILO_CHECKSUM_SEED;
    for (u32 at = 2; at < LILO_DESCR_SIZE; at += 2) sum ^= static_cast<u16>(descr[at] | descr[at + 1] << 8);
    return sum;
}

bool IsLiloBootSector(const u8* s) {
    return std::memcmp(s + LILO_SIGNATURE_AT, "LILO", 4) == 0 &&
           (s[LILO_STAGE_AT] | s[LILO_STAGE_AT + 1] << 8) == LILO_FIRST_STAGE;
}

KXRESULT UpdateLiloAddr(partition_info_tag* moved, u32 oldStart, u32 newStart) {
    if (!moved || !moved->disk) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nUpdateLiloAddr ...");
    // The same patch begun by the run a cut stopped: finished from what it
    // kept rather than walked again.
    const std::string place = fixnote::SectorPlace(moved->disk, newStart) + " moved from " + std::to_string(oldStart);
    if (fixnote::Active()) {
        bool known = false;
        KXRESULT r = liloFinishKept(place, &known);
        if (known) {
            dprintf("\nUpdateLiloAddr complete, begun before a cut (kxRet == %lu)", ul(r));
            return r;
        }
    }
    disk_info_tag* first = nullptr;
    KXRESULT r = kxGetDiskInfo(&first);
    // Added in 64 bits and capped, since an end that wrapped in 32 bits would fall below low and
    // match no address.
    const u64 end = std::min<u64>(u64{oldStart} + moved->sectorCount, 0xFFFFFFFFu);
    LILO_MOVE m{static_cast<u32>(moved->disk->biosDriveNumber & 0x7F), moved->disk->heads, moved->disk->sectorsPerTrack,
                oldStart, static_cast<u32>(end), moved->disk, s64{newStart} - s64{oldStart}, false};
    LILO_SECTORS io;
    u8 boot[SECTOR_SIZE];
    for (disk_info_tag* di = first; r == KX_OK && di; di = di->next)
        for (partition_info_tag* p = di->firstPi; r == KX_OK && p; p = p->next) {
            if (!HasBootSector(p->fsKind)) continue;
            // A failed read takes this continue too; r then ends both loops and nothing is
            // committed.
            if ((r = ReadBootSector(p, boot)) || !IsLiloBootSector(boot)) continue;
            // Lets a refused installation be undone without losing those before it. Visits are
            // rolled back as well, or a map shared with a later installation would be skipped
            // although its patch was dropped.
            const LILO_SECTORS::Mark mark = io.GetMark();
            // An unreachable address in a dropped installation must not fail the update, but one
            // found in an earlier installation still must.
            const bool reachBefore = m.outOfReach;
            bool bootChanged = false;
            r = PatchInstallation(m, io, boot, &bootChanged);
            if (r == KX_ERR_NOT_LILO_FILES) {
                dprintf("\nUpdateLiloAddr: LILO of %s left alone", PtName(p, 1));
                io.Drop(mark);
                m.outOfReach = reachBefore;
                r = KX_OK;
                continue;
            }
            if (r == KX_OK && bootChanged) io.Hold(di, p->startSector, boot);
        }
    // Nothing is written unless every address could follow the move.
    if (r == KX_OK && m.outOfReach) r = KX_ERR_LILO_OUT_OF_REACH;
    if (r == KX_OK) r = fixnote::Active() ? io.CommitKept(place) : io.Commit();
    dprintf("\nUpdateLiloAddr complete (kxRet == %lu)", ul(r));
    return r;
}

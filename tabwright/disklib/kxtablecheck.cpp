/*
 * Checks the four entries of one partition table sector against the drive and against the boot
 * sectors they point to, and in repair mode mends what it can. The signature comes first, then the
 * entries, then the boot sectors, so no boot sector is read until its entry is known to lie on the
 * disk. The helpers share one Table, edit the caller's image in place and set its changed flag.
 * The sector is written once, at the end, and only when no check has failed.
 */
#include "disklib/kxchs.h"
#include "disklib/kxpartition.h"
#include "disklib/kxsystem.h"

#include <cstring>

namespace {

// A view of one 16-byte entry, not a copy: writes through it land in the table image. Byte 0 is
// the boot flag, 1 to 3 the CHS start, 4 the type, 5 to 7 the CHS end, then come the relative
// start and the size, 32 bits each.
struct Entry {
    u8* raw;
    u8 type() const { return raw[4]; }
    bool empty() const { return raw[4] == 0; }
    u32 rel() const { return kxdGet32(raw + 8); }
    u32 size() const { return kxdGet32(raw + 12); }
    u8* begin() { return raw + 1; }
    u8* end() { return raw + 5; }
};

struct Table {
    KXSystem* system;
    KXDrive* drive;
    u8* image;
    u32 sector;
    u32 base;
    bool changed = false;

    Entry entry(int i) const { return {image + 446 + 16 * i}; }
    // The sum is 64 bits wide because two 32-bit values can pass 32 bits. With the table at 32130
    // and the base at 16065, a data entry with rel 63 starts at 32193, but a link with rel 48195
    // starts at 64260.
    u64 start(const Entry& e) const {
        // Links inside the chain count from the extended partition.
        return static_cast<u64>(sector != 0 && IsExtendedType(e.type()) ? base : sector) + e.rel();
    }
    u64 endOf(const Entry& e) const { return start(e) + e.size(); }  // one past
    bool verifiable(Entry& e) const {
        return !IsChsUnverifiable(drive, e.begin(), e.type()) && !IsChsUnverifiable(drive, e.end(), e.type());
    }
    bool endsCylinder(u64 last) const {
        // LbaToChs is given 32 bits; without this test a larger sector would be cut and could seem
        // to end a cylinder. With 255 heads and 63 sectors, 16064 is head 254, sector 63, and
        // passes.
        if (last > 0xFFFFFFFFu) return false;
        u32 c, h, s;
        LbaToChs(drive, static_cast<u32>(last), &c, &h, &s);
        return h == drive->heads - 1 && s == drive->sectorsPerTrack;
    }
    bool overlapsOther(int self, u64 a, u64 b) const {
        for (int j = 0; j < 4; ++j) {
            Entry o = entry(j);
            if (j != self && !o.empty() && RangesOverlap(a, b, start(o), endOf(o))) return true;
        }
        return false;
    }
};

void replaceWithBuiltInMbr(u8* image) {
    // Clearing the whole sector first empties the entries of the old table, which has no valid
    // signature to vouch for them.
    std::memset(image, 0, 512);
    std::memcpy(image, kBuiltInMbrCode, sizeof kBuiltInMbrCode);
    kxdPut16(image + 510, 0xAA55);
}

// The size a boot sector gives its file system, or the entry's own. A FAT
// volume below 65536 sectors keeps its size in the 16-bit field whatever
// its type says, and FAT32 leaves that field 0.
u64 fileSystemSize(u8 type, const u8* boot, u32 entrySize) {
    switch (type) {
    case 0x01: case 0x04: case 0x11: case 0x14:
    case 0x06: case 0x0E: case 0x16: case 0x1E:
    case 0x0B: case 0x0C: case 0x1B: case 0x1C: {
        const u16 small = kxdGet16(boot + 19);
        return small ? small : kxdGet32(boot + 32);
    }
    // The entry's own size makes the caller's comparison hold, so a partition of another type,
    // such as NTFS, is never resized.
    default: return entrySize;
    }
}

u32 checkEntries(Table& t) {
    // Repair mode lets CHS mismatches, ends inside a cylinder and a second extended partition pass
    // unchanged. Overlaps of differing entries and ends beyond the disk fail in both modes.
    const int repair = t.system->repair;
    // CHS against LBA.
    for (int i = 0; i < 4; ++i) {
        Entry e = t.entry(i);
        if (e.empty() || !t.verifiable(e)) continue;
        const u64 first = ChsToLba(t.drive, e.begin()), last = ChsToLba(t.drive, e.end());
        // CHS ends are inclusive, hence the + 1: 63 to 16064 is 16002 sectors.
        if ((last + 1 - first != e.size() || first != t.start(e)) && !repair) return KXD_CHS_MISMATCH;
    }
    // Overlaps; in repair mode an entry written twice becomes one.
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            Entry a = t.entry(i), b = t.entry(j);
            if (a.empty() || b.empty() || !RangesOverlap(t.start(a), t.endOf(a), t.start(b), t.endOf(b))) continue;
            const bool twin = a.type() == b.type() && std::memcmp(a.begin(), b.begin(), 3) == 0 &&
                              a.rel() == b.rel() && a.size() == b.size();
            if (!repair || !twin) return KXD_OVERLAP;
            // The end bytes and the boot flag are not compared, so twins may differ there; the
            // flag is merged so that clearing the second entry does not lose an active mark.
            a.raw[0] |= b.raw[0];
            std::memset(b.raw, 0, 16);
            t.changed = true;
        }
    }
    const u64 diskEnd = t.drive->TotalSectors();
    int extended = 0;
    for (int i = 0; i < 4; ++i) {
        Entry e = t.entry(i);
        if (e.empty()) continue;
        if (t.endOf(e) > diskEnd) return KXD_BEYOND_DISK;
        bool atCylinderEnd;
        // The stored CHS end decides where it can be checked; otherwise the end is worked out from
        // the sector numbers.
        if (!IsChsUnverifiable(t.drive, e.end(), e.type()))
            atCylinderEnd = ChsHead(e.end()) == t.drive->heads - 1 && ChsSector(e.end()) == t.drive->sectorsPerTrack;
        else
            atCylinderEnd = t.endsCylinder(t.endOf(e) - 1);
        if (!atCylinderEnd && !repair) return KXD_NOT_CYLINDER_END;
        if (IsExtendedType(e.type())) ++extended;
    }
    if (extended > 1 && !repair) return KXD_TWO_EXTENDED;
    return KXD_OK;
}

// Every data partition's boot sector: its signature and the size it claims.
u32 checkBootSectors(Table& t) {
    const int repair = t.system->repair;
    for (int i = 0; i < 4; ++i) {
        Entry e = t.entry(i);
        if (e.empty() || IsExtendedType(e.type())) continue;
        u8 boot[512];
        const u64 first = t.start(e);
        // A start past 32 bits cannot be passed to ReadSectors, so it counts as a failed read
        // instead of being cut to a wrong sector.
        u32 r = first > 0xFFFFFFFFu ? KXD_READ_FAILED
                                     : t.system->ReadSectors(t.drive, static_cast<u32>(first), boot, 1);
        if (r != KXD_OK) {
            if (!repair) return r;
            continue;
        }
        if (kxdGet16(boot + 510) != 0xAA55) {
            if (!repair) return KXD_NO_BOOT_SIGNATURE;
            continue;
        }
        const u64 fsSize = fileSystemSize(e.type(), boot, e.size());
        if (fsSize == e.size()) continue;
        if (!repair) return KXD_SIZE_DIFFERS;
        const u64 last = first + fsSize - 1;
        u32 cylinder, head, sector;
        // A new size is taken only if it ends on a cylinder boundary, on the disk and clear of the
        // other entries. An entry at 63 with size 16000 whose boot sector says 16002 then ends at
        // 16064 and is corrected. A size of 0 is turned away before last, which would lie before
        // first, is used.
        if (fsSize == 0 || !t.endsCylinder(last)) continue;
        LbaToChs(t.drive, static_cast<u32>(last), &cylinder, &head, &sector);
        if (cylinder >= t.drive->cylinders || t.overlapsOther(i, first, last + 1)) continue;
        // Size and CHS end change together, or the next check would find them at odds.
        kxdPut32(e.raw + 12, static_cast<u32>(fsSize));
        LbaToChsBytes(t.drive, static_cast<u32>(last), e.end());
        t.changed = true;
    }
    return KXD_OK;
}

}  // namespace

u32 CheckPartitionTable(KXSystem* system, KXDrive* drive, u8* image, u32 tableSector, u32 extendedBase) {
    Table t{system, drive, image, tableSector, extendedBase};
    if (kxdGet16(image + 510) != 0xAA55) {
        // A new master boot record in place of an extended table would cut
        // the chain behind it: only the first sector is replaced.
        if (!system->repair || tableSector != 0) return KXD_NO_TABLE_SIGNATURE;
        replaceWithBuiltInMbr(image);
        t.changed = true;
    }
    u32 r = checkEntries(t);
    if (r == KXD_OK) r = checkBootSectors(t);
    if (r != KXD_OK) return r;
    // An error returned above leaves the disk as it was, though the caller's image may already
    // hold repairs.
    return t.changed ? system->WriteSectors(drive, tableSector, image, 1) : KXD_OK;
}

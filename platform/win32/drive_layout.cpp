/*
 * Converts between the layout structure callers pass and the partition tables on the disk.
 * layout_control picks the control and checks the device and its access. Reading refreshes the
 * machine's layout, then lists four entries per table, MBR first, so an entry's index tells its
 * table and slot. Writing runs the other way: place_groups checks the entries and finds each
 * group's table sector, write_group changes those sectors, and the layout is read again for the
 * partition numbers. Checking has to finish before the first write, or a bad layout would leave
 * the disk half changed.
 */
#include "drive_layout.h"

#include "machine/error.h"

#include <array>
#include <cstring>
#include <set>
#include <vector>

namespace win32 {
namespace {

constexpr std::uint64_t kSector = machine::kSectorSize;
constexpr std::size_t kHeader = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
constexpr std::size_t kEntry = sizeof(PARTITION_INFORMATION);
// Four entries of 16 bytes from 0x1BE (446) end at 510, where the 0x55 0xAA mark stands.
constexpr std::size_t kTableOffset = 0x1BE;
constexpr std::size_t kSignatureOffset = 440;

std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened to 32 bits unsigned before its shift, so a top byte of 0x80 or more
    // does not land in a sign bit.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

const machine::PartitionEntry* entry_at(const machine::DiskLayout& l, std::uint64_t table, int slot) {
    for (const machine::PartitionEntry& e : l.entries)
        if (e.table_sector == table && e.slot == slot && e.logical == (table != 0)) return &e;
    return nullptr;
}

std::uint64_t extended_start(const machine::DiskLayout& l) {
    for (const machine::PartitionEntry& e : l.entries)
        if (!e.logical && e.container) return e.start;
    return 0;
}

// The start as its table stores it: drives count from their own table, links
// from the extended partition, MBR entries from sector 0.
std::uint64_t stored_start(const machine::PartitionEntry& e, std::uint64_t ext) {
    if (!e.logical) return e.start;
    // A drive at sector 16128 in the table at 16065 is stored as 63; a link to 32130 with the
    // extended partition at 16065 is stored as 16065.
    return e.start - (e.container ? ext : e.table_sector);
}

PARTITION_INFORMATION info_of(const machine::PartitionEntry& e, std::uint64_t ext) {
    PARTITION_INFORMATION p{};
    p.StartingOffset.QuadPart = static_cast<LONGLONG>(e.start * kSector);
    p.PartitionLength.QuadPart = static_cast<LONGLONG>(e.sectors * kSector);
    p.HiddenSectors = static_cast<DWORD>(stored_start(e, ext));
    p.PartitionNumber = static_cast<DWORD>(e.nt_number);
    p.PartitionType = e.type;
    p.BootIndicator = e.bootable;
    p.RecognizedPartition = recognized_partition(e.type);
    return p;
}

std::vector<PARTITION_INFORMATION> layout_entries(const machine::DiskLayout& l) {
    std::vector<std::uint64_t> tables = l.table_sectors;
    // A disk without a table still has its MBR's four empty slots.
    if (tables.empty()) tables.push_back(0);
    std::uint64_t ext = extended_start(l);
    std::vector<PARTITION_INFORMATION> out;
    for (std::uint64_t t : tables)
        for (int slot = 0; slot < 4; ++slot) {
            const machine::PartitionEntry* e = entry_at(l, t, slot);
            // Empty slots are kept as zero entries, because a slot is found by position: entry 9
            // is slot 1 of the third table.
            out.push_back(e ? info_of(*e, ext) : PARTITION_INFORMATION{});
        }
    return out;
}

BOOL get_layout(machine::Machine& m, int disk, LPVOID out, DWORD out_size, LPDWORD returned) {
    m.layout_written(disk);  // the driver reads the tables on every request
    const machine::DiskLayout* l = m.layout(disk);
    if (!l) return fail(ERROR_NOT_READY);
    std::vector<PARTITION_INFORMATION> entries = layout_entries(*l);
    std::size_t size = kHeader + entries.size() * kEntry;
    // Twelve entries need 8 + 12 * 32 = 392 bytes; a smaller buffer gets nothing, not a part of
    // the list.
    if (!out || out_size < size) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::vector<std::uint8_t> sector(kSector);
    std::uint32_t signature = 0;
    // If the sector cannot be read, the signature stays 0 and the call still succeeds.
    if (m.disk(disk)->read_raw(0, 1, sector.data())) signature = le32(sector.data() + kSignatureOffset);
    auto* dl = static_cast<std::uint8_t*>(out);
    DWORD count = static_cast<DWORD>(entries.size());
    std::memcpy(dl, &count, 4);
    std::memcpy(dl + 4, &signature, 4);
    std::memcpy(dl + kHeader, entries.data(), entries.size() * kEntry);
    if (returned) *returned = static_cast<DWORD>(size);
    return TRUE;
}

// The packed cylinder/head/sector of a table entry; cylinders past 1023 get
// the usual placeholder.
void put_chs(std::uint8_t* p, std::uint64_t lba, const machine::Geometry& g) {
    // With 63 sectors and 255 heads, sector 16065 is track 255, so cylinder 1, head 0, sector 1,
    // as sectors count from 1. Both geometry values must be nonzero.
    std::uint64_t track = lba / g.sectors_per_track;
    std::uint64_t cyl = track / g.heads;
    std::uint32_t head = static_cast<std::uint32_t>(track % g.heads);
    std::uint32_t sec = static_cast<std::uint32_t>(lba % g.sectors_per_track) + 1;
    if (cyl > 1023) cyl = 1023, head = g.heads - 1, sec = g.sectors_per_track;
    p[0] = static_cast<std::uint8_t>(head);
    // Bits 8 and 9 of the cylinder share this byte with the sector: cylinder 300 puts 0x40 here
    // and 0x2C in the next.
    p[1] = static_cast<std::uint8_t>((sec & 0x3F) | ((cyl >> 2) & 0xC0));
    p[2] = static_cast<std::uint8_t>(cyl & 0xFF);
}

// One table's worth of entries. The pointers lead into the caller's array, which must outlive the
// group, and are null past the end of the count.
struct Group {
    std::uint64_t sector = 0;
    std::array<const PARTITION_INFORMATION*, 4> entries{};
};

bool whole_sectors(const PARTITION_INFORMATION& p) {
    // The signs come first because kSector is unsigned: -512 would turn into a huge multiple of
    // 512 and pass the remainder test.
    return p.StartingOffset.QuadPart >= 0 && p.PartitionLength.QuadPart >= 0 &&
           p.StartingOffset.QuadPart % kSector == 0 && p.PartitionLength.QuadPart % kSector == 0;
}

bool is_container(BYTE type) { return type == 0x05 || type == 0x0F; }

// Places the groups of four entries on their table sectors: the MBR, then
// each extended boot record its predecessor's link names. Any entry that does
// not fit a table entry, or a link outside the disk or back to a table
// already placed, refuses the whole layout before anything is written.
bool place_groups(const PARTITION_INFORMATION* entries, DWORD count, std::uint64_t disk_sectors,
                  std::vector<Group>& groups, std::uint64_t& ext) {
    std::set<std::uint64_t> seen;
    std::uint64_t sector = 0;
    ext = 0;
    for (DWORD first = 0; first < count; first += 4) {
        if (first > 0 && sector == 0) {
            // No link leads to these entries: only empty, unflagged ones may follow.
            for (DWORD i = first; i < count; ++i)
                if (entries[i].RewritePartition) return false;
            break;
        }
        seen.insert(sector);
        Group g;
        g.sector = sector;
        std::uint64_t next = 0;
        for (DWORD i = 0; i < 4 && first + i < count; ++i) {
            const PARTITION_INFORMATION& p = entries[first + i];
            g.entries[i] = &p;
            if (p.PartitionType == 0) continue;
            if (!whole_sectors(p)) return false;
            std::uint64_t start = static_cast<std::uint64_t>(p.StartingOffset.QuadPart) / kSector;
            // The same base as in write_group, which stores start - base in 32 bits without
            // checking again, so the two must agree.
            std::uint64_t base = first == 0 ? 0 : is_container(p.PartitionType) ? ext : sector;
            std::uint64_t sectors = static_cast<std::uint64_t>(p.PartitionLength.QuadPart) / kSector;
            if (p.RewritePartition && (start < base || start - base > 0xFFFFFFFFu || sectors > 0xFFFFFFFFu))
                return false;
            // Only the first container of a group is followed. In the MBR it also sets ext, which
            // the links of later groups are measured from.
            if (is_container(p.PartitionType) && next == 0) {
                if (first == 0) ext = start;
                next = start;
            }
        }
        // A link must lead to a new table on the disk, whether or not entries follow for it.
        if (next != 0 && (next >= disk_sectors || seen.count(next))) return false;
        groups.push_back(g);
        // With the extended partition at 16065 and one link to 32130, the groups land on 0, 16065
        // and 32130, and then sector is 0 again.
        sector = next;
    }
    return true;
}

std::uint32_t write_group(machine::Disk& d, const Group& g, std::uint64_t ext, bool mbr, DWORD signature) {
    std::vector<std::uint8_t> s(kSector);
    std::uint32_t done = 0;
    // The whole sector is read and changed in place, so boot code and unflagged entries survive
    // the write. A nonzero result is the error code.
    if (std::uint32_t r = d.read(g.sector, 1, s.data(), done)) return r;
    bool changed = false;
    // Without the mark the table bytes are leftover data and would later be read as partitions;
    // the bytes before 0x1BE are kept.
    if (s[510] != 0x55 || s[511] != 0xAA) {
        // No table there yet: an extended boot record the layout adds.
        std::fill(s.begin() + kTableOffset, s.end(), 0);
        s[510] = 0x55, s[511] = 0xAA;
        changed = true;
    }
    if (mbr && le32(s.data() + kSignatureOffset) != signature) {
        put32(s.data() + kSignatureOffset, signature);
        changed = true;
    }
    for (int i = 0; i < 4; ++i) {
        const PARTITION_INFORMATION* p = g.entries[static_cast<std::size_t>(i)];
        // An entry the caller changed but did not flag keeps what the disk has.
        if (!p || !p->RewritePartition) continue;
        changed = true;
        std::uint8_t* e = s.data() + kTableOffset + 16 * i;
        std::fill(e, e + 16, 0);
        // A flagged entry of type 0 is a deletion: the slot has just been zeroed.
        if (p->PartitionType == 0) continue;
        std::uint64_t start = static_cast<std::uint64_t>(p->StartingOffset.QuadPart) / kSector;
        std::uint64_t sectors = static_cast<std::uint64_t>(p->PartitionLength.QuadPart) / kSector;
        std::uint64_t base = mbr ? 0 : is_container(p->PartitionType) ? ext : g.sector;
        e[0] = p->BootIndicator ? 0x80 : 0;
        put_chs(e + 1, start, d.geometry());
        e[4] = p->PartitionType;
        // The end is the last sector inside, so a length of 0 would point one before the start.
        put_chs(e + 5, sectors ? start + sectors - 1 : start, d.geometry());
        put32(e + 8, static_cast<std::uint32_t>(start - base));
        put32(e + 12, static_cast<std::uint32_t>(sectors));
    }
    if (!changed) return 0;
    return d.write(g.sector, 1, s.data(), done);
}

BOOL set_layout(machine::Machine& m, int disk, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                LPDWORD returned) {
    if (!in || in_size < kHeader) return fail(ERROR_INVALID_PARAMETER);
    const auto* raw = static_cast<const std::uint8_t*>(in);
    DWORD count = 0, signature = 0;
    std::memcpy(&count, raw, 4);
    std::memcpy(&signature, raw + 4, 4);
    // Dividing the room instead of multiplying the count keeps a huge count from overflowing; the
    // header check above keeps the subtraction from wrapping. 360 bytes hold 11 entries, so a
    // count of 12 is refused.
    if (count > (in_size - kHeader) / kEntry) return fail(ERROR_INVALID_PARAMETER);
    std::vector<PARTITION_INFORMATION> entries(count);
    if (count) std::memcpy(entries.data(), raw + kHeader, count * kEntry);

    machine::Disk* d = m.disk(disk);
    if (!d->present()) return fail(ERROR_NOT_READY);
    std::vector<Group> groups;
    std::uint64_t ext = 0;
    if (!place_groups(entries.data(), count, d->sector_count(), groups, ext)) return fail(ERROR_INVALID_PARAMETER);
    // A count of 0 still brings the MBR's signature up to date.
    if (groups.empty()) groups.push_back(Group{});
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (std::uint32_t r = write_group(*d, groups[i], ext, i == 0, signature)) {
            // Tables before the failing one may already be changed on the disk, so the machine
            // must read them again.
            m.layout_written(disk);
            return fail(r);
        }
    m.layout_written(disk);

    // The driver hands the layout back with the numbers it gave.
    const machine::DiskLayout* l = m.layout(disk);
    for (PARTITION_INFORMATION& p : entries) {
        // The caller's number is dropped; a partition gets one only if start and length both match
        // an entry read back.
        p.PartitionNumber = 0;
        if (p.PartitionType == 0 || is_container(p.PartitionType) || !l) continue;
        for (const machine::PartitionEntry& e : l->entries)
            if (!e.container && e.start * kSector == static_cast<std::uint64_t>(p.StartingOffset.QuadPart) &&
                e.sectors * kSector == static_cast<std::uint64_t>(p.PartitionLength.QuadPart))
                p.PartitionNumber = static_cast<DWORD>(e.nt_number);
    }
    std::size_t size = kHeader + count * kEntry;
    // A missing or short output buffer is no error here: the layout is written, and returned stays
    // as it was.
    if (out && out_size >= size) {
        std::memcpy(out, raw, kHeader);
        if (count) std::memcpy(static_cast<std::uint8_t*>(out) + kHeader, entries.data(), count * kEntry);
        if (returned) *returned = static_cast<DWORD>(size);
    }
    return TRUE;
}

BOOL get_partition_info(machine::Machine& m, char letter, LPVOID out, DWORD out_size, LPDWORD returned) {
    const machine::LetteredVolume* v = m.volume(letter);
    if (!v) return fail(ERROR_NOT_READY);
    const machine::DiskLayout* l = m.layout(v->disk);
    if (!l) return fail(ERROR_NOT_READY);
    if (!out || out_size < kEntry) return fail(ERROR_INSUFFICIENT_BUFFER);
    // The number alone picks the entry, so containers are left out first.
    for (const machine::PartitionEntry& e : l->entries)
        if (!e.container && e.nt_number == v->nt_number) {
            PARTITION_INFORMATION p = info_of(e, extended_start(*l));
            std::memcpy(out, &p, kEntry);
            if (returned) *returned = kEntry;
            return TRUE;
        }
    return fail(ERROR_NOT_READY);
}

}  // namespace

// 0x86 becomes 0x06 and is recognized; 0x83 becomes 0x03 and is not.
bool recognized_partition(BYTE type) {
    auto listed = [](BYTE t) {
        switch (t) {
        case 0x01: case 0x04: case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E: return true;
        default: return false;
        }
    };
    // A fault-tolerance member names its type in the low six bits.
    return (type & 0x80) ? listed(type & 0x3F) : listed(type);
}

std::optional<BOOL> layout_control(machine::Machine& m, const Object& o, DWORD code, LPVOID in, DWORD in_size,
                                   LPVOID out, DWORD out_size, LPDWORD returned) {
    // A refusal is still an answer: fail gives FALSE inside the optional, and nullopt is left for
    // codes that belong elsewhere.
    switch (code) {
    case IOCTL_DISK_GET_DRIVE_LAYOUT:
        if (o.kind != Object::Kind::disk) return fail(ERROR_INVALID_FUNCTION);
        if (!(o.access & GENERIC_READ)) return fail(ERROR_ACCESS_DENIED);
        return get_layout(m, o.disk, out, out_size, returned);
    case IOCTL_DISK_SET_DRIVE_LAYOUT:
        if (o.kind != Object::Kind::disk) return fail(ERROR_INVALID_FUNCTION);
        if (!(o.access & GENERIC_READ) || !(o.access & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
        // Tested after the access rights, so a handle without write access gets
        // ERROR_ACCESS_DENIED even on a read-only disk.
        if (m.disk(o.disk)->read_only()) return fail(ERROR_WRITE_PROTECT);
        return set_layout(m, o.disk, in, in_size, out, out_size, returned);
    case IOCTL_DISK_GET_PARTITION_INFO:
        if (o.kind != Object::Kind::volume) return fail(ERROR_INVALID_FUNCTION);
        return get_partition_info(m, o.letter, out, out_size, returned);
    default:
        return std::nullopt;
    }
}

}  // namespace win32

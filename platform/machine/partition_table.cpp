/*
 * Turns the partition tables of a disk into one flat list of entries. The four entries of sector 0
 * come first, then those of the tables chained inside the first extended partition, in the order
 * the walk meets them; numbering runs last, over the finished list. Sectors come through a
 * callback, so the same walk serves a real disk and tables held in memory. A broken chain is no
 * failure: the walk stops, says why in chain_note and keeps what it had read.
 */
#include "machine/partition_table.h"

#include "machine/disk.h"

#include <array>
#include <set>

namespace machine {
namespace {

// Builds the value byte by byte, so neither host byte order nor alignment matters: 3F 00 00 00
// gives 63.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct RawEntry {
    std::uint8_t boot, type;
    std::uint32_t rel_start, sectors;
};

// On false, out is left as it was, so callers must not use it then.
bool read_table(const SectorReader& read, std::uint64_t sector, std::array<RawEntry, 4>& out) {
    std::array<std::uint8_t, 512> buf{};
    if (!read(sector, buf.data())) return false;
    if (buf[510] != 0x55 || buf[511] != 0xAA) return false;
    for (int i = 0; i < 4; ++i) {
        // The fourth entry starts at 0x1EE and ends just before the signature at byte 510.
        const std::uint8_t* e = buf.data() + 0x1BE + 16 * i;
        out[static_cast<size_t>(i)] = {e[0], e[4], le32(e + 8), le32(e + 12)};
    }
    return true;
}

}  // namespace

bool is_extended_type(std::uint8_t type) { return type == 0x05 || type == 0x0F; }

bool is_recognised_type(std::uint8_t type) {
    switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0E:  // FAT12, FAT16
    case 0x07:                                   // NTFS, HPFS
    // FAT32 (0x0B, 0x0C) is not here: NT 4.0 has no driver for it, so no letter.
        return true;
    default:
        return false;
    }
}

DiskLayout read_layout(int disk, std::uint64_t sector_count, const SectorReader& read) {
    DiskLayout layout;
    layout.disk = disk;
    std::array<RawEntry, 4> table{};
    if (!read_table(read, 0, table)) return layout;
    layout.has_table = true;
    layout.table_sectors.push_back(0);

    std::vector<PartitionEntry> logicals;
    std::uint64_t ext_start = 0;
    bool have_ext = false;
    for (int i = 0; i < 4; ++i) {
        const RawEntry& r = table[static_cast<size_t>(i)];
        if (r.type == 0) continue;
        PartitionEntry e{r.rel_start, r.sectors, r.type, r.boot == 0x80, false, is_extended_type(r.type), 0, i, 0};
        // Only the first extended partition is followed, as the engine does.
        if (e.container && !have_ext) {
            have_ext = true;
            ext_start = e.start;
        }
        layout.entries.push_back(e);
    }

    std::set<std::uint64_t> visited;
    std::uint64_t next = ext_start;
    for (bool more = have_ext; more;) {
        more = false;
        // The range and repeat checks come before the read, so a bad link costs no disk access.
        if (next >= sector_count) {
            layout.chain_note = "link to sector " + std::to_string(next) + " outside the disk";
            break;
        }
        if (!visited.insert(next).second) {
            layout.chain_note = "link back to sector " + std::to_string(next);
            break;
        }
        // The set already holds the current table, so exactly kMaxChainTables chained tables are
        // accepted, not counting sector 0.
        if (static_cast<int>(visited.size()) > kMaxChainTables) {
            layout.chain_note = "more than " + std::to_string(kMaxChainTables) + " tables";
            break;
        }
        std::uint64_t here = next;
        if (!read_table(read, here, table)) {
            layout.chain_note = "no table at sector " + std::to_string(here);
            break;
        }
        layout.table_sectors.push_back(here);
        bool linked = false;
        for (int i = 0; i < 4; ++i) {
            const RawEntry& r = table[static_cast<size_t>(i)];
            if (r.type == 0) continue;
            // With the extended partition at 1000 and this table at 1500, a drive at 63 starts at
            // 1563, while a link of 500 means sector 1500.
            bool link = is_extended_type(r.type);
            // Drives are relative to their table, links to the extended partition.
            std::uint64_t start = (link ? ext_start : here) + r.rel_start;
            layout.entries.push_back({start, r.sectors, r.type, r.boot == 0x80, true, link, here, i, 0});
            // Further links in the same table are listed as entries but not followed.
            if (link && !linked) {
                linked = true;
                more = true;
                next = start;
            }
        }
    }

    // Containers take no number. Two primaries around an extended partition with two drives get 1,
    // 0, 2, then 3 and 4.
    int number = 0;
    for (auto& e : layout.entries)
        if (!e.logical && !e.container) e.nt_number = ++number;
    for (auto& e : layout.entries)
        if (e.logical && !e.container) e.nt_number = ++number;
    return layout;
}

DiskLayout read_layout(const Disk& disk) {
    return read_layout(disk.number(), disk.sector_count(),
                       [&](std::uint64_t s, std::uint8_t* buf) { return disk.read_raw(s, 1, buf); });
}

}  // namespace machine

/*
 * Turns a disk given in whole cylinders into sector numbers: the partition tables with their
 * entries, and the volumes to format. plan_disk first walks the partitions in start order, giving
 * MBR slots to primaries and the extended partition and noting the logical drives. A second pass
 * then chains the logical drives through their extended boot records, because a link needs the
 * position of the next drive and the numbering needs the final count of primaries. A broken rule
 * throws through require, so no partial plan is returned.
 */
#include "plan.h"

#include <stdexcept>

#include "geometry.h"

namespace ntsim {
namespace {

// Half-open: end() is the first cylinder after the range, so {2, 3} covers cylinders 2 to 4 and
// ranges that merely touch do not overlap.
struct CylRange {
    std::uint32_t first, count;
    std::uint32_t end() const { return first + count; }
};

void require(bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument("bad layout: " + what);
}

bool inside(const CylRange& inner, const CylRange& outer) {
    return inner.first >= outer.first && inner.end() <= outer.end();
}

bool overlaps(const CylRange& a, const CylRange& b) { return a.first < b.end() && b.first < a.end(); }

// An MBR entry of a primary or the extended partition: one track in at cylinder 0.
TableEntry primary_entry(const CylRange& r, std::uint8_t type, bool active) {
    TableEntry e;
    e.boot = active ? kBootActive : 0;
    e.type = type;
    // The MBR occupies the first track of cylinder 0, so a partition there starts at sector 63 and
    // its count is one track short. Two cylinders from 0 give 2 * kCylinderSectors - 63 sectors;
    // from cylinder 8 they give the full two.
    e.absolute_start = r.first == 0 ? kSectorsPerTrack : r.first * kCylinderSectors;
    e.relative_start = e.absolute_start;
    e.count = r.end() * kCylinderSectors - e.absolute_start;
    return e;
}

}  // namespace

std::uint8_t partition_type(FsKind fs, std::uint32_t count) {
    switch (fs) {
        case FsKind::fat12: return 0x01;
        // A count that fits in 16 bits gets 0x04, a larger one 0x06.
        case FsKind::fat16: return count < 65536 ? 0x04 : 0x06;
        case FsKind::fat32: return 0x0B;
        case FsKind::ext2:
        case FsKind::ext2_rev1:
        case FsKind::ext2_today: return 0x83;
        case FsKind::swap:
        case FsKind::swap_new: return 0x82;
        case FsKind::ntfs:
        case FsKind::hpfs: return 0x07;
        case FsKind::boot_manager: return 0x0A;
    }
    return 0;
}

DiskPlan plan_disk(const DiskSpec& disk) {
    DiskPlan plan;
    require(disk.cylinders > 0, "a disk needs cylinders");
    plan.total_sectors = disk.cylinders * kCylinderSectors;
    // A blank disk gets no table at all, not even an MBR, so tables stays empty.
    if (disk.partitions.empty() && !disk.extended) return plan;

    const CylRange whole{0, disk.cylinders};
    std::optional<CylRange> ext;
    if (disk.extended) {
        ext = CylRange{disk.extended->first_cylinder, disk.extended->cylinders};
        // At cylinder 0 the extended partition's first table would fall on sector 0, which is the
        // MBR's.
        require(ext->count > 0 && ext->first > 0 && inside(*ext, whole),
                "the extended partition must lie on the disk past cylinder 0");
    }

    TableSector mbr;
    mbr.mbr = true;
    std::size_t mbr_slot = 0;
    bool ext_entered = false;
    std::vector<std::size_t> logical_index;  // volumes that are logical drives, in order
    std::uint32_t primary_count = 0;
    std::optional<CylRange> previous;

    for (const auto& p : disk.partitions) {
        CylRange r{p.first_cylinder, p.cylinders};
        require(r.count > 0 && inside(r, whole), "partition " + p.label + " lies off the disk");
        // Comparing with the previous partition is enough to rule out an overlap with any earlier
        // one, as those end no later than it starts.
        require(!previous || r.first >= previous->end(), "partitions must be in start order: " + p.label);
        previous = r;
        bool logical = ext && inside(r, *ext);
        require(logical || !ext || !overlaps(r, *ext), "partition " + p.label + " straddles the extended one");

        PlannedVolume v;
        v.fs = p.fs;
        v.label = p.label;
        v.windows = p.windows;
        v.logical = logical;
        v.menu_name = p.menu_name;
        v.menu_default = p.menu_default;
        if (logical) {
            require(!p.windows, "the Windows partition must be primary");
            // The table takes the first track of the drive's own cylinders. A drive on cylinders 4
            // and 5 has its table at 4 * kCylinderSectors, its volume 63 sectors later and a count
            // 63 short of two cylinders.
            v.table_sector = r.first * kCylinderSectors;
            v.start = v.table_sector + kSectorsPerTrack;
            v.hidden_sectors = kSectorsPerTrack;
            v.count = r.end() * kCylinderSectors - v.start;
            // An index rather than a pointer, since later push_backs may move the volumes.
            logical_index.push_back(plan.volumes.size());
        } else {
            // Enters the extended partition just before the first primary that lies beyond it,
            // which keeps the MBR slots in disk order.
            if (ext && !ext_entered && r.first > ext->first) {
                require(mbr_slot < 4, "more than four MBR entries");
                mbr.entries[mbr_slot++] = primary_entry(*ext, kTypeExtended, false);
                ext_entered = true;
            }
            require(mbr_slot < 4, "more than four MBR entries");
            // The type goes in afterwards because for FAT16 it depends on the count worked out
            // here.
            TableEntry e = primary_entry(r, 0, p.windows);
            v.start = e.absolute_start;
            v.count = e.count;
            v.hidden_sectors = v.start;
            e.type = partition_type(p.fs, v.count);
            mbr.entries[mbr_slot++] = e;
            v.arc_partition = ++primary_count;
        }
        v.type = partition_type(p.fs, v.count);
        plan.volumes.push_back(v);
    }
    // No primary lay beyond the extended partition, so it takes the next free slot.
    if (ext && !ext_entered) {
        require(mbr_slot < 4, "more than four MBR entries");
        mbr.entries[mbr_slot++] = primary_entry(*ext, kTypeExtended, false);
    }
    plan.tables.push_back(mbr);
    if (!ext) return plan;

    plan.extended_start = ext->first * kCylinderSectors;
    plan.extended_count = ext->count * kCylinderSectors;
    if (logical_index.empty()) {
        // An empty extended partition still has its first extended boot record.
        plan.tables.push_back(TableSector{plan.extended_start, false, {}});
        return plan;
    }
    // The MBR entry leads to the extended partition's first sector, so the first table of the
    // chain has to be there.
    require(plan.volumes[logical_index.front()].table_sector == plan.extended_start,
            "the first logical drive must start the extended partition");
    for (std::size_t i = 0; i < logical_index.size(); ++i) {
        PlannedVolume& v = plan.volumes[logical_index[i]];
        // Logical drives are numbered after all primaries, even one that lies further along the
        // disk: with two primaries the first logical drive is 3.
        v.arc_partition = primary_count + static_cast<std::uint32_t>(i) + 1;
        TableSector ebr{v.table_sector, false, {}};
        TableEntry& data = ebr.entries[0];
        data.type = v.type;
        // Counted from this drive's own table, whereas the link below counts from the start of the
        // extended partition.
        data.relative_start = v.start - v.table_sector;
        data.absolute_start = v.start;
        data.count = v.count;
        if (i + 1 < logical_index.size()) {
            // The link spans the next extended boot record and its drive, relative to
            // the extended partition's start.
            const PlannedVolume& next = plan.volumes[logical_index[i + 1]];
            TableEntry& link = ebr.entries[1];
            link.type = kTypeExtended;
            link.absolute_start = next.table_sector;
            // With the extended partition at cylinder 2 and the next drive on cylinders 7 to 9,
            // this is 5 cylinders and the count 3. The last drive gets no link, and its unused
            // second entry ends the chain.
            link.relative_start = next.table_sector - plan.extended_start;
            link.count = next.start + next.count - next.table_sector;
        }
        plan.tables.push_back(ebr);
    }
    return plan;
}

}  // namespace ntsim

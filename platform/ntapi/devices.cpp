// Partition devices (\Device\HarddiskN\PartitionM, Partition0 the whole disk)
// as NT 4.0's disk driver serves them: whole-sector transfers with the fault
// map's errors, geometry, partition information and the drive layout.
#include "floppy.h"
#include "keyboard.h"
#include "machine/error.h"
#include "objects.h"

#include <cstring>
#include <vector>

namespace nt::sim {
namespace {

// Byte offsets and lengths are converted to sectors with this 64-bit constant, so products such as
// e.start * kSector are computed in 64 bits.
constexpr std::uint64_t kSector = machine::kSectorSize;
// The layout reply opens with a 4-byte entry count and a 4-byte signature, so the first entry lies
// at byte 8.
constexpr std::size_t kLayoutHeader = 8;

// Containers, meaning the extended partition and the links between its tables, are passed over
// even if their number matches. The result points into l and must not outlive it; nullptr means
// that no entry has the number.
const machine::PartitionEntry* numbered(const machine::DiskLayout& l, int number) {
    for (const machine::PartitionEntry& e : l.entries)
        if (!e.container && e.nt_number == number) return &e;
    return nullptr;
}

// Puts the bytes together low byte first, whatever the host's byte order or the alignment of p: 78
// 56 34 12 becomes 0x12345678.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Start of the extended partition, the base from which links are counted; 0 when the disk has
// none.
std::uint64_t extended_start(const machine::DiskLayout& l) {
    for (const machine::PartitionEntry& e : l.entries)
        if (!e.logical && e.container) return e.start;
    return 0;
}

// HiddenSectors is relative for logical drives: one that starts at sector 128583 with its table at
// 128520 gets 63. A primary partition gets its absolute start.
PARTITION_INFORMATION info_of(const machine::PartitionEntry& e, const machine::DiskLayout& l) {
    PARTITION_INFORMATION p{};
    p.StartingOffset.QuadPart = static_cast<LONGLONG>(e.start * kSector);
    p.PartitionLength.QuadPart = static_cast<LONGLONG>(e.sectors * kSector);
    // The start as its table stores it: logical drives count from their own
    // table, links from the extended partition.
    std::uint64_t stored = !e.logical ? e.start : e.start - (e.container ? extended_start(l) : e.table_sector);
    p.HiddenSectors = static_cast<ULONG>(stored);
    p.PartitionNumber = static_cast<ULONG>(e.nt_number);
    p.PartitionType = e.type;
    p.BootIndicator = e.bootable;
    p.RecognizedPartition = machine::is_recognised_type(e.type);
    return p;
}

// STATUS_SUCCESS is zero, so callers can test the result directly and go on when the buffer is
// large enough.
NTSTATUS too_small(ULONG have, std::size_t need) {
    return have < need ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
}

// A drive without media is reported before the buffer's size is looked at. On failure neither out
// nor done is touched; device_control has already set done to 0.
NTSTATUS geometry(const machine::Disk& d, void* out, ULONG out_length, ULONG_PTR& done) {
    if (!d.present()) return STATUS_NO_MEDIA_IN_DEVICE;
    if (NTSTATUS st = too_small(out_length, sizeof(DISK_GEOMETRY))) return st;
    machine::Geometry g = d.geometry();
    DISK_GEOMETRY dg{};
    dg.Cylinders.QuadPart = static_cast<LONGLONG>(g.cylinders);
    dg.MediaType = d.media() == machine::Media::fixed ? FixedMedia : RemovableMedia;
    dg.TracksPerCylinder = g.heads;
    dg.SectorsPerTrack = g.sectors_per_track;
    dg.BytesPerSector = machine::kSectorSize;
    std::memcpy(out, &dg, sizeof dg);
    done = sizeof dg;
    return STATUS_SUCCESS;
}

// Partition0 gets only a length, cut down to whole sectors (1300 bytes would give 1024); its other
// fields stay zero. Other partitions are looked up again in the current layout, not answered from
// what was stored at open.
NTSTATUS partition_info(const machine::Machine& m, const Object& o, void* out, ULONG out_length, ULONG_PTR& done) {
    const machine::Disk& d = *m.disk(o.disk);
    if (!d.present()) return STATUS_NO_MEDIA_IN_DEVICE;
    if (NTSTATUS st = too_small(out_length, sizeof(PARTITION_INFORMATION))) return st;
    PARTITION_INFORMATION p{};
    if (o.partition == 0) {
        p.PartitionLength.QuadPart = static_cast<LONGLONG>(d.size_bytes() / kSector * kSector);
    } else {
        // A number can pass to another partition when the tables change, so the start kept in the
        // handle must match as well.
        const machine::DiskLayout* l = m.layout(o.disk);
        const machine::PartitionEntry* e = l ? numbered(*l, o.partition) : nullptr;
        // The partition this device stood for has left the tables.
        if (!e || e->start != o.first_sector) return STATUS_NO_SUCH_DEVICE;
        p = info_of(*e, *l);
    }
    std::memcpy(out, &p, sizeof p);
    done = sizeof p;
    return STATUS_SUCCESS;
}

// Answers with four entries for each partition table, in table order. The size is known only once
// the tables are read, so the buffer check comes late, yet before anything is written to out.
NTSTATUS drive_layout(machine::Machine& m, const Object& o, void* out, ULONG out_length, ULONG_PTR& done) {
    machine::Disk& d = *m.disk(o.disk);
    if (!d.present()) return STATUS_NO_MEDIA_IN_DEVICE;
    // The driver reads the tables on every request.
    m.layout_written(o.disk);
    // Fetched after the call above, so that the pointer belongs to the layout as it stands now.
    const machine::DiskLayout* l = m.layout(o.disk);
    if (!l) return STATUS_DEVICE_NOT_READY;
    std::vector<std::uint64_t> tables = l->table_sectors;
    // A disk without tables is answered as one empty table: four zero entries, 136 bytes with the
    // header at 32 bytes an entry.
    if (tables.empty()) tables.push_back(0);
    std::vector<PARTITION_INFORMATION> entries;
    for (std::uint64_t t : tables)
        for (int slot = 0; slot < 4; ++slot) {
            PARTITION_INFORMATION p{};
            // An entry belongs here when table and slot match and it is primary in sector 0 or
            // logical elsewhere. A slot without a match stays zero but is still pushed, so index 4
            // * table + slot holds for the whole array.
            for (const machine::PartitionEntry& e : l->entries)
                if (e.table_sector == t && e.slot == slot && e.logical == (t != 0)) p = info_of(e, *l);
            entries.push_back(p);
        }
    std::size_t size = kLayoutHeader + entries.size() * sizeof(PARTITION_INFORMATION);
    if (NTSTATUS st = too_small(out_length, size)) return st;
    std::uint8_t sector[kSector] = {};
    d.read_raw(0, 1, sector);
    auto* b = static_cast<std::uint8_t*>(out);
    ULONG count = static_cast<ULONG>(entries.size());
    // The disk signature is the four bytes at 440 of sector 0.
    ULONG signature = le32(sector + 440);
    std::memcpy(b, &count, 4);
    std::memcpy(b + 4, &signature, 4);
    std::memcpy(b + kLayoutHeader, entries.data(), entries.size() * sizeof(PARTITION_INFORMATION));
    done = size;
    return STATUS_SUCCESS;
}

}  // namespace

// An offset given by the caller wins over the stored position. Without one, only a synchronous
// handle can go on, from o.position. Negative offsets are refused, so file_transfer must deal with
// its -1 before it calls this.
NTSTATUS transfer_offset(const Object& o, const LARGE_INTEGER* offset, std::uint64_t& at) {
    if (offset) {
        if (offset->QuadPart < 0) return STATUS_INVALID_PARAMETER;
        at = static_cast<std::uint64_t>(offset->QuadPart);
        return STATUS_SUCCESS;
    }
    if (!o.synchronous) return STATUS_INVALID_PARAMETER;
    at = o.position;
    return STATUS_SUCCESS;
}

// Fills out from the parsed destination and checks sharing last. It doesn't add out to the handle
// table, and out may be partly filled when the status is a failure.
NTSTATUS open_device(State& s, machine::Machine& m, const Destination& d, const OpenRequest& r, Object& out) {
    out = {};
    out.access = r.access;
    out.share = r.share;
    out.synchronous = (r.options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) != 0;
    switch (d.kind) {
        case Destination::Kind::keyboard:
            out.kind = Object::Kind::keyboard;
            // The keyboard is opened on first use and kept in the state, so later opens share it.
            if (!s.keyboard) s.keyboard = Keyboard::open(m);
            if (!s.keyboard) return STATUS_NO_SUCH_DEVICE;
            break;
        case Destination::Kind::restart_driver: out.kind = Object::Kind::restart_driver; break;
        case Destination::Kind::floppy:
            out.kind = Object::Kind::device;
            out.disk = kFloppyDisk;
            break;
        case Destination::Kind::partition: {
            const machine::Disk* disk = m.disk(d.disk);
            if (!disk) return STATUS_OBJECT_NAME_NOT_FOUND;
            out.kind = Object::Kind::device;
            out.disk = d.disk;
            out.partition = d.partition;
            if (d.partition == 0) {
                out.sectors = disk->sector_count();
            } else {
                const machine::DiskLayout* l = m.layout(d.disk);
                const machine::PartitionEntry* e = l ? numbered(*l, d.partition) : nullptr;
                if (!e) return STATUS_OBJECT_NAME_NOT_FOUND;
                // Start and size are fixed at open; device_transfer works from them without
                // reading the tables again.
                out.first_sector = e->start;
                out.sectors = e->sectors;
            }
            break;
        }
    }
    // Only handles on the same kind, disk and partition can clash: Partition0 and Partition1 of
    // one disk are separate devices here.
    bool clash = false;
    s.handles.for_each([&](const Object& o) {
        bool same = o.kind == out.kind && o.disk == out.disk && o.partition == out.partition;
        clash = clash || (same && share_conflict(o, r.access, r.share));
    });
    return clash ? STATUS_SHARING_VIOLATION : STATUS_SUCCESS;
}

// Checks run from the handle to the request to the medium, and the first failure decides the
// status. The disk is not touched until all have passed.
NTSTATUS device_transfer(machine::Machine& m, Object& o, bool write, void* buffer, ULONG length,
                         const LARGE_INTEGER* offset, ULONG_PTR& done) {
    done = 0;
    if (o.kind != Object::Kind::device) return STATUS_INVALID_DEVICE_REQUEST;
    // The diskette's sectors are not served, only its files.
    if (o.disk == kFloppyDisk) return STATUS_INVALID_DEVICE_REQUEST;
    if (!(write ? wants_write(o.access) : wants_read(o.access))) return STATUS_ACCESS_DENIED;
    std::uint64_t at = 0;
    if (NTSTATUS st = transfer_offset(o, offset, at)) return st;
    // Offset and length must both be whole sectors; a null buffer is accepted only for an empty
    // transfer.
    if (at % kSector || length % kSector || (length > 0 && !buffer)) return STATUS_INVALID_PARAMETER;
    machine::Disk& d = *m.disk(o.disk);
    if (!d.present()) return STATUS_NO_MEDIA_IN_DEVICE;
    std::uint64_t first = at / kSector;
    std::uint32_t count = length / static_cast<ULONG>(kSector);
    // The bound is the partition's own size: in 32067 sectors, two sectors from 32066 are refused.
    // The sum can't wrap, as first is at most 2^55 and count has 32 bits.
    if (first + count > o.sectors) return STATUS_NONEXISTENT_SECTOR;
    std::uint32_t moved = 0;
    std::uint32_t r = write ? d.write(o.first_sector + first, count, buffer, moved)
                            : d.read(o.first_sector + first, count, buffer, moved);
    // Set before the status is returned, so a failed transfer still reports its good part. Four
    // sectors from 98 with a fault at 100 give done 1024 and position 51200.
    done = static_cast<ULONG_PTR>(moved) * kSector;
    o.position = at + done;
    return status_of(r);
}

// Needs write access, and flushes the whole disk even when the handle is on one partition.
NTSTATUS device_flush(machine::Machine& m, Object& o) {
    if (o.kind != Object::Kind::device || o.disk == kFloppyDisk) return STATUS_INVALID_DEVICE_REQUEST;
    if (!wants_write(o.access)) return STATUS_ACCESS_DENIED;
    machine::Disk& d = *m.disk(o.disk);
    if (!d.present()) return STATUS_NO_MEDIA_IN_DEVICE;
    return status_of(d.flush());
}

// Sorts requests by object kind first, then by code, then by buffer. done is cleared at the top,
// so each refusal reports zero bytes.
NTSTATUS device_control(machine::Machine& m, Object& o, ULONG code, void* out, ULONG out_length, ULONG_PTR& done) {
    done = 0;
    if (o.kind == Object::Kind::restart_driver) {
        if (code != IOCTL_KXNTDRV_RESTART) return STATUS_INVALID_DEVICE_REQUEST;
        // The driver restarts the machine during the call: nothing after it runs.
        try {
            // A MachineError is turned into a status here, so it doesn't leave the native call as
            // a C++ exception.
            m.request_restart("restart asked through \\Device\\KXNTDRV");
        } catch (const machine::MachineError&) {
            return STATUS_UNSUCCESSFUL;
        }
        return STATUS_PENDING_RESTART;
    }
    if (o.kind != Object::Kind::device) return STATUS_INVALID_DEVICE_REQUEST;
    if (code != IOCTL_DISK_GET_DRIVE_GEOMETRY && code != IOCTL_DISK_GET_PARTITION_INFO &&
        code != IOCTL_DISK_GET_DRIVE_LAYOUT)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (out_length > 0 && !out) return STATUS_INVALID_PARAMETER;
    // The diskette branches off before the calls below, which dereference m.disk(o.disk).
    if (o.disk == kFloppyDisk)
        return code == IOCTL_DISK_GET_DRIVE_GEOMETRY ? floppy_geometry(m, out, out_length, done)
                                                     : STATUS_INVALID_DEVICE_REQUEST;
    switch (code) {
        case IOCTL_DISK_GET_DRIVE_GEOMETRY: return geometry(*m.disk(o.disk), out, out_length, done);
        case IOCTL_DISK_GET_PARTITION_INFO: return partition_info(m, o, out, out_length, done);
        // Only the drive layout code can get here, since other codes were refused above.
        default: return drive_layout(m, o, out, out_length, done);
    }
}

}  // namespace nt::sim

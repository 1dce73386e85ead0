/*
 * Presents one partition of a disk to the NTFS log code as a volume whose sector numbers start at
 * zero, so the log code needs no knowledge of where the partition lies.
 */
#include "machine/ntfs_log.h"

#include "machine/error.h"

namespace machine::ntfs {
namespace {

ntfslog::Volume on(const Partition& p) {
    ntfslog::Volume v;
    // Without a disk the volume goes back as constructed, with no callbacks set here.
    if (!p.disk) return v;
    v.sectors = p.sectors;
    v.read = [p](std::uint64_t rel, std::uint32_t count, std::uint8_t* out) -> std::uint32_t {
        // An ok result with fewer sectors than asked still counts as a fault: count 8 with done 5
        // gives read_fault.
        std::uint32_t done = 0;
        const std::uint32_t r = p.disk->read(p.start + rel, count, out, done);
        return r != code::ok ? r : done == count ? code::ok : code::read_fault;
    };
    v.write = [p](std::uint64_t rel, std::uint32_t count, const std::uint8_t* in) -> std::uint32_t {
        std::uint32_t done = 0;
        const std::uint32_t r = p.disk->write(p.start + rel, count, in, done);
        return r != code::ok ? r : done == count ? code::ok : code::write_fault;
    };
    v.flush = [p] { return p.disk->flush(); };
    v.outOfRange = code::write_fault;
    return v;
}

}  // namespace

std::vector<std::uint32_t> log_slots(const Partition& p) { return ntfslog::log_slots(on(p)); }

bool replay_log(const Partition& p) { return ntfslog::replay_log(on(p)); }

std::uint32_t write_through_log(const Partition& p, const std::map<std::uint32_t, SectorBytes>& sectors) {
    return ntfslog::write_through_log(on(p), sectors);
}

}  // namespace machine::ntfs

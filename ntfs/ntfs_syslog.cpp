/*
 * Connects a partition to the ntfslog library, which replays a log it finds or carries a set of
 * sector writes through it. Both paths use the volume built by ntfsLogVolume, whose callbacks turn
 * partition-relative sectors into disk sectors.
 */
#include "ntfs/ntfs_syslog.h"

#include <cstring>

#include "core/kxdisk.h"

ntfslog::Volume ntfsLogVolume(partition_info_tag* pi) {
    ntfslog::Volume v;
    if (!pi || !pi->disk) return v;
    disk_info_tag* di = pi->disk;
    const u32 start = pi->startSector;
    // The callbacks hold the disk pointer and start sector by value, so they don't need the
    // partition entry later, but the disk entry must outlive the volume.
    v.sectors = pi->sectorCount;
    // The library bounds every transfer by `sectors`: within the partition.
    v.read = [di, start](std::uint64_t rel, std::uint32_t count, std::uint8_t* out) -> std::uint32_t {
        return phyRead(di, start + static_cast<u32>(rel), out, count);
    };
    v.write = [di, start](std::uint64_t rel, std::uint32_t count, const std::uint8_t* in) -> std::uint32_t {
        return phyWrite(di, start + static_cast<u32>(rel), in, count);
    };
    v.flush = [di]() -> std::uint32_t { return phyFlush(di); };
    v.outOfRange = KX_ERR_SECTOR_NOT_FOUND;
    return v;
}

bool ntfsReplaySystemLog(partition_info_tag* pi) {
    if (!pi || pi->fsKind != FS_NTFS || !pi->disk) return false;
    return ntfslog::replay_log(ntfsLogVolume(pi));
}

KXRESULT ntfsWriteThroughLog(partition_info_tag* pi, const std::map<u32, std::vector<u8>>& sectors) {
    std::map<std::uint32_t, ntfslog::SectorBytes> log;
    for (const auto& [s, bytes] : sectors) {
        if (bytes.size() != ntfslog::kSectorSize) return KX_ERR_BAD_ARGUMENT;
        std::memcpy(log[s].data(), bytes.data(), ntfslog::kSectorSize);
    }
    const ntfslog::Volume v = ntfsLogVolume(pi);
    // Asked before any write, so 1 tells the caller that the change was refused with the disk
    // untouched.
    if (!ntfslog::log_fits(v, log)) return 1;
    return ntfslog::write_through_log(v, log);
}

// The system's NTFS writes whole or not at all, as its driver's log makes
// them: what one call writes is kept until the call is done, then goes
// through the log in $LogFile (ntfslog/ntfslog.h). The next mount writes a
// whole log again before anything reads the volume; a torn one is ignored,
// and the volume is then the one before the call.
#pragma once

#include "machine/ntfs_files.h"
#include "ntfslog/ntfslog.h"

#include <cstdint>
#include <map>
#include <vector>

namespace machine::ntfs {

using SectorBytes = ntfslog::SectorBytes;
static_assert(ntfslog::kSectorSize == kSectorSize);

// The partition-relative sectors a log may use, in log order; empty when
// the boot sector or $LogFile's record cannot be read or make no sense.
std::vector<std::uint32_t> log_slots(const Partition& p);

// A whole log left by a cut written in place and its header cleared; true
// when there was one.
bool replay_log(const Partition& p);

// The sectors (partition-relative) written through the log; without room
// for it, in place alone. code::ok or the disk's failure.
std::uint32_t write_through_log(const Partition& p, const std::map<std::uint32_t, SectorBytes>& sectors);

}  // namespace machine::ntfs

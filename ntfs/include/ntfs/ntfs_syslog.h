// The system's log of NTFS writes (ntfslog/ntfslog.h) on a partition,
// through the engine's own disk access: the engine's start writes a log a
// cut left before it writes the volume itself, so that no later mount
// puts the older sectors back over the engine's; and an engine change that
// has no room for its own journal can go through the same log.
#pragma once

#include <map>
#include <vector>

#include "core/kxpart.h"
#include "ntfslog/ntfslog.h"

ntfslog::Volume ntfsLogVolume(partition_info_tag* pi);

// The system's log on an NTFS partition written in place, if a cut left a
// whole one; true when it did.
bool ntfsReplaySystemLog(partition_info_tag* pi);

// Partition-relative sectors through the log: KX_OK, the disk's failure,
// or 1 (nothing written) when the log has no room for them.
KXRESULT ntfsWriteThroughLog(partition_info_tag* pi, const std::map<u32, std::vector<u8>>& sectors);

// The switch of a resize to its new metadata through a journal: the
// captured sectors kept in `room` (free before and after, written by the
// change neither in memory nor straight to the disk) under a recovery
// record of `kind`, the partition marked while they are written in place,
// the entry grown before and shrunk after, its type given back and the
// record cleared, each step flushed. Without room for the journal or the
// record the sectors are written unprotected (traced with `who`).
#pragma once

#include <map>
#include <vector>

#include "core/recrecord.h"

KXRESULT kxSwitchThroughJournal(partition_info_tag* pi, u32 kind, u32 handle,
                                const std::map<u32, std::vector<u8>>& sectors, const std::vector<RECREC_EXTENT>& room,
                                u32 finalCount, const char* who);

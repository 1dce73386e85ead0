// The switch of a change to its new metadata through a journal: the
// captured sectors kept in `room` (free before and after, written by the
// change neither in memory nor straight to the disk) under a recovery
// record of `kind`, the partition marked while they are written in place,
// the entry grown before and shrunk after, its final type given and the
// record cleared, each step flushed. Without room for the journal or the
// record the sectors are written unprotected (traced with `who`).
#pragma once

#include <map>
#include <vector>

#include "core/recrecord.h"

// Where a switch ends otherwise than with the type and kind it started with.
struct KXSWITCH_END {
    u8 type = 0, kind = 0;  // the entry's final type and kind
    u8 markedKind = 0;      // the kind the partition has while it is marked
    // A write in place that fails puts the old sectors, size and type back
    // and clears the record: the volume stays the one it was.
    bool putBack = false;
    // Without room for the journal or the record nothing is written and the
    // switch answers KX_SWITCH_NO_ROOM, for a caller that has another place.
    bool refuseUnprotected = false;
};
inline constexpr KXRESULT KX_SWITCH_NO_ROOM = 1;

KXRESULT kxSwitchThroughJournal(partition_info_tag* pi, u32 kind, u32 handle,
                                const std::map<u32, std::vector<u8>>& sectors, const std::vector<RECREC_EXTENT>& room,
                                u32 finalCount, const char* who, const KXSWITCH_END* end = nullptr);

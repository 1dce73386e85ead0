// The journal of a FAT layout change: every sector the change writes, kept
// in free clusters of both layouts before any of them is written in place,
// so that the engine's start can write them all again after a cut. An index
// of runs (target sector, count) comes first, the runs' data after it, in
// the extents the recovery record lists.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "core/kxhandle.h"
#include "core/recrecord.h"

// The run appended to `room`, or joined to its last run when it follows it.
void kxAddRoomRun(std::vector<RECREC_EXTENT>* room, u32 first, u32 count);

// Where the journal of a change may lie: the sectors of `candidates` (runs
// in ascending order, free before and after the change) that the change
// neither captured nor wrote straight to the disk, and that `usable`
// accepts, as runs. `usable` is asked at a sector with the end of the run
// found so far; it may shorten the run, and false passes it over.
std::vector<RECREC_EXTENT> kxJournalRoom(const std::vector<RECREC_EXTENT>& candidates, const SECTOR_CAPTURE& cap,
                                         const std::function<bool(u32 sector, u32* runEnd)>& usable = {});

// The sectors (partition-relative) and their contents laid out in the free
// extents and written there, flushed unless `flush` is false; rec gets the
// extents, the length and the sum. 1 when they do not fit.
KXRESULT kxJournalWrite(disk_info_tag* di, u32 partStart, const std::map<u32, std::vector<u8>>& sectors,
                        const std::vector<RECREC_EXTENT>& free, RECOVERY_RECORD* rec, bool flush = true);

// The journal of `sectors` laid out in `free` and then the recovery record
// that names it, under one flush when the entry is not of the marker type
// yet (the caller marks it after), else each flushed. The partition's entry
// becomes finalCount sectors of finalType when the change is finished. *at
// is the record's sector. 1 when there is no room for one of them: the
// change goes unprotected.
KXRESULT kxJournalAndRecord(partition_info_tag* pi, u32 kind, const std::map<u32, std::vector<u8>>& sectors,
                            const std::vector<RECREC_EXTENT>& free, u32 finalCount, u8 finalType, u8 finalKind,
                            u32* at);

// The captured sectors written in place through the partition's handle, in
// runs; a failed run does not stop the others. The first failure, if any.
KXRESULT kxJournalWriteInPlace(u32 handle, const std::map<u32, std::vector<u8>>& sectors);

// The journal the record names, read and checked, written in place and
// flushed. KX_ERR_JOURNAL when it is not the one the record describes.
inline constexpr KXRESULT KX_ERR_JOURNAL = 728;
KXRESULT kxJournalApply(disk_info_tag* di, u32 partStart, const RECOVERY_RECORD& rec);

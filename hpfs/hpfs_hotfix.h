// The hot-fix map: a bad sector's data lies in its replacement, and a
// replaced sector the volume gives up needs no slot.
#pragma once

#include "core/badsect.h"
#include "core/kxpart.h"
#include "core/kxtypes.h"
#include "hpfs/hpfs_disk.h"

// The slots in use of one volume's map, read once. Counts and sectors come
// off the disk: bounded by the map's size and the volume's.
struct HOTFIX_MAP {
    u8 b[HPFS_HOTFIX_MAP_SECTORS * SECTOR_SIZE];
    u32 count = 0;
    u32 used = 0;
    u32 sectors = 0;  // of the volume
    u32 Bad(u32 i) const { return Get32(b, 4 * i); }
    u32 Replacement(u32 i) const { return Get32(b, 4 * (count + i)); }
    // From a spare block's image. A map that lies outside the volume
    // redirects nothing (the check reports it).
    KXRESULT Load(u32 handle, const u8* spare, u32 sectorsOnVol);
    // The replacement of a hot-fixed sector, else 0.
    u32 ReplacementOf(u32 sector) const;
    // Each hot-fixed sector of the `count` at `first` in buf replaced by its
    // replacement's content.
    KXRESULT Patch(u32 handle, u32 first, u8* buf, u32 count) const;
};

// `count` sectors read from `first` into buf, each hot-fixed one from its
// replacement, as a driver reads; the map is the one the spare block image
// names on a volume of `sectors`.
KXRESULT ReadThroughMap(u32 handle, const u8* spare, u32 sectors, u32 first, void* buf, u32 count);
// The same for a write: a hot-fixed sector's content goes to its
// replacement, where drivers read it, and the bad sector is left alone.
KXRESULT WriteThroughMap(u32 handle, const u8* spare, u32 sectors, u32 first, const void* buf, u32 count);
// Both with the volume HpfsVars holds.
KXRESULT HotFixedRead(u32 handle, u32 first, void* buf, u32 count);
KXRESULT HotFixedWrite(u32 handle, u32 first, const void* buf, u32 count);
// The slots of bad sectors whose data no longer lies there (at or above
// `end`, or in a forbidden zone the mover cleared) freed; their replacement
// sectors stay spares; map and spare block written when any was. A freed
// bad sector below `end` is added to `listed`, for the bad-sector list.
KXRESULT ReleaseHotFixesMovedOff(u32 handle, u32 end, BAD_SECT_LIST* listed);
// The slots in use whose bad sector lies below `end`, read through a
// handle of its own (HpfsVars loaded).
KXRESULT CountHotFixesBelow(partition_info_tag* pi, u32 end, u32* count);

// A change of an HPFS volume made safe at every write: while it runs, every
// write to a sector the volume uses is kept in memory (and read back from
// there); writes to sectors nothing refers to yet go to the disk at once.
// The commit keeps the kept sectors as a journal in space free before and
// after, names it in the recovery record on the disk's first track, hides
// the partition under the marker type and only then writes them in place.
// A cut before the hide leaves the old volume whole; after it, the engine's
// start writes the journal again and gives the entry its final size and type.
#pragma once

#include <vector>

#include "core/kxhandle.h"
#include "core/kxpart.h"
#include "core/kxtypes.h"

class HPFS_JOURNAL {
public:
    // Starts keeping the partition's writes; `freeAtStart` has a bit per
    // sector of the volume as it is (set = nothing refers to it), and every
    // sector past `volumeSectors` counts as free.
    void Begin(partition_info_tag* pi, std::vector<bool> freeAtStart);
    bool Active() const { return pi_ != nullptr; }
    // The kept sectors written for good; the entry ends with `size` sectors
    // and the type and kind given.
    KXRESULT Commit(u32 size, u8 type, u8 kind);
    // Nothing more is written: the volume stays as it was.
    void Abandon();
    ~HPFS_JOURNAL() { Abandon(); }

private:
    partition_info_tag* pi_ = nullptr;
    std::vector<bool> free_;
    SECTOR_CAPTURE cap_;
};

// The journal of the change under way, or null (the table changes of a
// change under a journal wait for its commit).
HPFS_JOURNAL* HpfsJournal();

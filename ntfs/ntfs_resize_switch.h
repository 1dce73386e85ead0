// The switch of an NTFS resize to the resized volume, safe at every write:
// while the resize runs, what it writes over sectors the old volume uses is
// kept in memory (clusters free at the start and the part beyond the old
// end are written straight away: nothing names them yet), and the entry
// keeps its size. Then the kept sectors go as a journal into clusters free
// before and after, named by a recovery record, the partition carries the
// marker type while they are written in place, and the entry gets its new
// size. A cut before the record leaves the old volume; after it the
// engine's start writes the journal again and finishes the entry.
#pragma once

#include <vector>

#include "core/kxdisk.h"
#include "core/kxhandle.h"

class NTFS_RESIZE_SWITCH {
public:
    NTFS_RESIZE_SWITCH() = default;
    NTFS_RESIZE_SWITCH(const NTFS_RESIZE_SWITCH&) = delete;
    NTFS_RESIZE_SWITCH& operator=(const NTFS_RESIZE_SWITCH&) = delete;
    ~NTFS_RESIZE_SWITCH() { Abandon(); }

    // freeClusters: the on-disk bitmap at the start, one flag a cluster.
    void Begin(partition_info_tag* pi, std::vector<bool> freeClusters, u32 sectorsPerCluster);
    // The kept writes dropped: the disk holds the old volume.
    void Abandon();
    // The kept writes put in place and the entry given `sectors`.
    KXRESULT Commit(u32 sectors);

private:
    partition_info_tag* pi_ = nullptr;
    std::vector<bool> free_;
    u32 spc_ = 1;
    u32 oldSectors_ = 0;
    SECTOR_CAPTURE cap_;
};

// Metadata writes of an NTFS volume that a power cut leaves whole or old:
// from Begin on, what is written over sectors the volume uses is kept in
// memory (sectors of clusters free at the start are written straight away:
// nothing names them yet); Commit puts the kept sectors as a journal into
// clusters free before and after, names it by a recovery record, marks the
// partition while they are written in place, gives the type back and clears
// the record. A cut after the record is finished by the engine's start,
// which writes the journal again. One journal and one record a change, not
// a write a sector.
#pragma once

#include <vector>

#include "core/kxdisk.h"
#include "core/kxhandle.h"
#include "core/statemap.h"

class NTFS_SAFE_WRITE {
public:
    NTFS_SAFE_WRITE() = default;
    NTFS_SAFE_WRITE(const NTFS_SAFE_WRITE&) = delete;
    NTFS_SAFE_WRITE& operator=(const NTFS_SAFE_WRITE&) = delete;
    ~NTFS_SAFE_WRITE() { Abandon(); }

    // The partition's writes captured; `bitmap` is the volume's cluster
    // bitmap as the disk holds it. False (nothing captured) when another
    // change already captures the partition: that one protects these
    // writes too.
    bool Begin(partition_info_tag* pi, const STATE_MAP& bitmap, u64 clusters, u32 sectorsPerCluster);
    bool Active() const { return pi_ != nullptr; }
    // Clusters the change allocated without writing them are no room for
    // the journal: the bitmap as the change leaves it.
    void NoteBitmapAfter(const STATE_MAP& bitmap);
    // The kept writes dropped: the disk holds what it held at Begin.
    void Abandon();
    // The kept writes put in place through the journal; without room for
    // it or its record through the system's log in $LogFile; without room
    // there either nothing is written and the answer is KX_ERR_FILE_WRITE
    // (traced with `who`).
    KXRESULT Commit(const char* who);

private:
    partition_info_tag* pi_ = nullptr;
    std::vector<bool> free_;  // a flag a cluster: free before and after
    u32 spc_ = 1;
    SECTOR_CAPTURE cap_;
};

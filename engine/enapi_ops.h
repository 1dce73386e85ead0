// What the partition operations of the engine API share.
#pragma once

#include "core/kxpart.h"
#include "core/recrecord.h"

namespace enops {

// The clean-up a change of the system disk's master boot record needs: the
// stale copies of the record go, on every primary but `leaving` (whose files
// go with it). Called before the record is written, so a cut between leaves
// copies of a record that is still the disk's, never copies an antivirus
// would restore over the new one; a failure refuses the change before it
// writes anything. 0 for a partition outside that record.
KXRESULT SystemDiskTail(partition_info_tag* pi, const partition_info_tag* leaving = nullptr);
// The same for a partition about to be made on `di`, logical or not.
KXRESULT SystemDiskTail(const disk_info_tag* di, bool logical);

// Whether a partition from `start` of `count` sectors ends past cylinder 1024.
bool EndsBeyond1024(const disk_info_tag* di, u32 start, u32 count);

// Hide and unhide map these two types onto each other.
inline constexpr u8 TYPE_HIDE_PAIR_A = 0x65;
inline constexpr u8 TYPE_HIDE_PAIR_B = 0x3D;

// A handle opened on the partition's volume and the volume locked through
// it; on a failed lock the handle is closed again and the failure returned.
KXRESULT OpenLocked(partition_info_tag* pi, u32* handle);

// The exit trace line of an operation, with its result.
void TraceExit(const char* name, KXRESULT r);

// The recovery record of a partition being made in a region of a disk:
// Begin before its entry is written, End once it is whole. A cut in between
// takes back the partition found in the region at the next start.
class NEW_PARTITION_RECORD {
public:
    KXRESULT Begin(disk_info_tag* di, u32 regionStart, u32 regionCount);
    KXRESULT End();
    // The partition is whole and stays: the record now says that its boot
    // files are still to be renumbered, which the next start finishes.
    KXRESULT Made(partition_info_tag* pi);
    // The renumbering under the record's note, then the record cleared.
    // Without a record the renumbering runs as it is.
    KXRESULT Renumber(partition_info_tag* pi);
    // The partition goes again after Made: nothing left to renumber. A
    // record still taking it back stays for the next start.
    KXRESULT Drop() { return made_ ? End() : KX_OK; }
    // Whether the record takes the partition back after a cut.
    bool Written() const { return written_; }

private:
    disk_info_tag* di_ = nullptr;
    u32 sector_ = 0;
    bool written_ = false;  // the record of the partition being made
    bool made_ = false;     // the record of its renumbering
};

// A record cleared once its operation is marked finished, when the
// boot-time run keeps records (enKeepMadeRecords); false: clear it now.
bool KeepRecord(disk_info_tag* di, u32 sector);

// The recovery record of a partition being deleted: Begin before its entry
// goes, FixUps once it has gone. A cut after the entry went and before the
// boot files followed it has the next start make them follow.
class DELETE_RECORD {
public:
    KXRESULT Begin(partition_info_tag* pi, bool listed);
    // What names the partition follows its going (the menu when `listed`,
    // the master boot record's files, the numbers in boot files) under the
    // record's note; then the record is cleared or kept. The first failure
    // of the master boot record's files is returned; the others are traced.
    KXRESULT FixUps(partition_info_tag* clone, bool listed);

private:
    disk_info_tag* di_ = nullptr;
    u32 sector_ = 0;
    RECOVERY_RECORD rec_{};
    bool written_ = false;
};

// The boot files of the partition a delete record names, when its entry has
// gone (*followed); the record cleared either way.
KXRESULT FinishDelete(disk_info_tag* di, u32 sector, const RECOVERY_RECORD& rec, bool* followed);

}  // namespace enops

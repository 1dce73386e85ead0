// What the move's pieces share.
#pragma once

#include <map>
#include <vector>

#include "core/kxpart.h"
#include "core/recrecord.h"

class BAD_SECT_LIST;
class STATE_MAP;
class VOLUME_BASE;

namespace enmove {

// The type a moved partition gets back: the LBA or CHS form of its saved
// type by where it now ends. Logical drives take only the FAT forms, and
// always the CHS one.
u8 MovedType(u8 savedType, bool beyond1024, bool logical);

// The move's part of the progress bar and the check around it.
inline constexpr u32 CHECK_END = 4;
inline constexpr u32 MOVE_START = 5;
inline constexpr u32 MOVE_END = 95;
inline constexpr u32 POST_CHECK_START = 96;

// File-system kinds checked before a move unless already checked.
bool CheckedBeforeMove(u8 fsKind);

// The recovery record of the move under way (see enmove_record.cpp); the
// data engine reports to it before a window that needs it and at the end.
class MOVE_RECORD {
public:
    MOVE_RECORD() = default;
    ~MOVE_RECORD();
    MOVE_RECORD(const MOVE_RECORD&) = delete;
    MOVE_RECORD& operator=(const MOVE_RECORD&) = delete;

    // pi is the entry as it is; otherTable the table sector it moves to.
    KXRESULT Begin(partition_info_tag* pi, u32 from, u32 to, u32 count, u32 otherTable, u8 finalType, u8 finalKind);
    // done: sectors at their new place, counted from the end the move
    // writes first; flushed before the record says so, the record flushed
    // before anything is written after it.
    KXRESULT Progress(u32 done);
    // The data has reached `done` at its new place, not yet on the record:
    // Settle brings the record there (the data flushed first) before a write
    // after the windows, unless the journal's own flush takes it with it.
    void Reached(u32 done);
    KXRESULT Settle() { return Pending() ? Progress(pending_) : KX_OK; }
    bool Pending() const { return pending_ > rec_.moveDone; }
    // Whether writing the extents (sectors relative to the new start) would
    // cover used blocks of the old place that the record does not count as
    // moved yet; `map` is the volume's used blocks.
    bool Covers(const std::vector<RECREC_EXTENT>& extents, const STATE_MAP* map, u32 blocks, u32 blockSize) const;
    // The parts of `room` that cover none, in pieces of at most `piece`
    // sectors, neighbours joined.
    std::vector<RECREC_EXTENT> Clear(const std::vector<RECREC_EXTENT>& room, const STATE_MAP* map, u32 blocks,
                                     u32 blockSize, u32 piece) const;
    // The count the record on the disk holds.
    u32 Done() const { return rec_.moveDone; }
    // Every sector of the data at its new place, and the sectors the volume
    // then rewrites there (relative to its new start `at`) kept as a journal
    // in `room`, flushed before the record names it: the engine's start
    // writes them again. 1 when there is no record, the volume does not
    // start where the record moves it, or the journal has no room.
    KXRESULT Journal(u32 at, const std::map<u32, std::vector<u8>>& sectors, const std::vector<RECREC_EXTENT>& room);
    // Bad sectors a test of the new place found (disk sectors), named by the
    // record until its journal takes their place, so that a move carried
    // on records them too. KX_ERR_TOO_MANY_BAD_SECTORS when their runs do
    // not fit the record: the move has not begun.
    KXRESULT NoteBad(const BAD_SECT_LIST& found);
    // The fix-ups after a finished move noted on the record (fixnote) until
    // End: the entry's final place and type on the disk first, since the
    // note takes the journal's place.
    KXRESULT BeginFixUps();
    KXRESULT End();
    // The record the engine's start found at `sector`, to journal with; it
    // stays on the disk until the start clears it.
    void Adopt(disk_info_tag* di, u32 sector, const RECOVERY_RECORD& rec);
    static MOVE_RECORD* Current() { return current_; }

private:
    static MOVE_RECORD* current_;
    disk_info_tag* di_ = nullptr;
    u32 sector_ = 0;
    bool written_ = false;
    bool noting_ = false;
    u32 pending_ = 0;
    RECOVERY_RECORD rec_{};
};

// The bad sectors a record names (disk sectors) added to `list`.
KXRESULT ListNotedBad(const RECOVERY_RECORD& rec, BAD_SECT_LIST* list);
// The record of a finished move as the note of its fix-ups begins from:
// without the journal that the move no longer needs, unless the note has
// taken its place already.
RECOVERY_RECORD FixUpNote(const RECOVERY_RECORD& rec);

// The data of a move the record describes, carried to its new place from
// where the record (at `sector`) says it stopped, then the journal it names
// written. The record's count goes forward as the data does.
KXRESULT CarryOn(disk_info_tag* di, u32 sector, const RECOVERY_RECORD& rec);

// The volume's own rewrite at the new place of a move (its bad sectors,
// its maps) worked out in memory; what it changes is kept as a journal
// under the move's record (in the blocks `map` leaves free, off the bad
// sectors) before it is written in place, so that the engine's start
// finishes it after a cut. Without room for the journal it goes
// unprotected. The volume lies at `target`; bad holds disk sectors.
KXRESULT EndMoveThroughJournal(MOVE_RECORD* record, VOLUME_BASE* volume, partition_info_tag* target,
                               BAD_SECT_LIST* bad, const STATE_MAP* map, u32 blocks, u32 blockSize);

// Whether a logical drive other than self starts before sector in the
// extended partition, and the extended partition's first record made again
// as an empty one linking to the first drive when none starts there.
bool LogicalBefore(partition_info_tag* ext, u32 sector, const partition_info_tag* self);
KXRESULT RebuildLeadingFree(partition_info_tag* ext, partition_info_tag* pi);

}  // namespace enmove

// What the move's pieces share.
#pragma once

#include "core/kxpart.h"
#include "core/recrecord.h"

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
// data engine reports to it after each window.
class MOVE_RECORD {
public:
    MOVE_RECORD() = default;
    ~MOVE_RECORD();
    MOVE_RECORD(const MOVE_RECORD&) = delete;
    MOVE_RECORD& operator=(const MOVE_RECORD&) = delete;

    // pi is the entry as it is; otherTable the table sector it moves to.
    KXRESULT Begin(partition_info_tag* pi, u32 from, u32 to, u32 count, u32 otherTable, u8 finalType, u8 finalKind);
    // done: sectors at their new place, counted from the end the move
    // writes first.
    KXRESULT Progress(u32 done);
    KXRESULT End();
    static MOVE_RECORD* Current() { return current_; }

private:
    static MOVE_RECORD* current_;
    disk_info_tag* di_ = nullptr;
    u32 sector_ = 0;
    bool written_ = false;
    RECOVERY_RECORD rec_{};
};

// The data of a move the record describes, carried to its new place from
// where the record says it stopped.
KXRESULT CarryOn(disk_info_tag* di, const RECOVERY_RECORD& rec);

// Whether a logical drive other than self starts before sector in the
// extended partition, and the extended partition's first record made again
// as an empty one linking to the first drive when none starts there.
bool LogicalBefore(partition_info_tag* ext, u32 sector, const partition_info_tag* self);
KXRESULT RebuildLeadingFree(partition_info_tag* ext, partition_info_tag* pi);

}  // namespace enmove

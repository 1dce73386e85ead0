// The layout the disks hold after the first operations of a batch file,
// worked out from its own lines: the configuration it was written over and
// what each operation line does to the partitions. A run cut short after
// some of its operations is checked against it instead of the layout before
// the first.
#pragma once

#include <vector>

#include "core/kxpart.h"

struct KXBatchLists;
struct UNIQUE_PARTITION_ID;

struct BATCH_PLANNED_PART {
    u16 disk;
    u32 start;
    u32 count;
    u8 type;
    u8 kind;
    // An operation that changes a partition may choose its type byte (a
    // FAT type for the new size, a hidden type): then any type matches.
    bool typeKnown;
    // A partition a copy or a creation makes lies somewhere in the free
    // region [start, start + count) its line names: the engine places it
    // there (a logical drive a track behind its link, whole cylinders).
    bool placeKnown = true;
    // A format the run does again after a cut in it leaves any file system.
    bool kindKnown = true;
};

struct BATCH_PLAN {
    std::vector<BATCH_PLANNED_PART> parts;  // free space left out
    // Disks where an operation changed the logical drives or the extended
    // partition: the container and its links follow from the drives and
    // are not compared.
    std::vector<u16> linksChanged;
};

// The layout after the first done operations of lists; false when one of
// them names a partition the layout before it does not hold.
bool kxBatchPlanAfter(const KXBatchLists& lists, u16 done, BATCH_PLAN* plan);

// The partition id names in plan may hold any type and file system: what a
// format cut short leaves of it. False when plan holds no such partition.
bool kxBatchPlanAnyContent(BATCH_PLAN* plan, const UNIQUE_PARTITION_ID& id);

// The partition the last operation applied to plan made (a copy's, a
// creation's) may hold any type and file system: what a copy cut short
// leaves. False when that operation made none.
bool kxBatchPlanMadeAnyContent(BATCH_PLAN* plan);

// 0 when the live disk holds the plan's partitions of its number, and no
// other, else 625 (traced).
KXRESULT kxBatchPlanCheckDisk(const BATCH_PLAN& plan, const disk_info_tag* di);

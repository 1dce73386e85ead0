// The planner's copy of one disk: a doubly linked list of regions built
// from a VDrive, which the wizards' plans reshape (and, carrying out, turn
// into model edits that queue their batch operations). The list owns its
// items only, never a partition or a file system.
#pragma once

#include <memory>

#include "core/kxtypes.h"

class VDrive;
class VFileSystem;
class VPartition;

// Categories the planner gives the items it makes.
inline constexpr s32 VLAYOUT_CAT_EXTENDED = 8;
inline constexpr s32 VLAYOUT_CAT_BLANK = 12;

// The start below which a leading free item without drive begins at 0.
inline constexpr u32 VLAYOUT_LEADING_SLACK = 64;

class VLayoutItem {
public:
    explicit VLayoutItem(VPartition* partition);
    VLayoutItem();
    ~VLayoutItem();
    VLayoutItem(const VLayoutItem&) = delete;
    VLayoutItem& operator=(const VLayoutItem&) = delete;

    void SetPrev(VLayoutItem* item) { previous = item; }
    void SetNext(VLayoutItem* item) { next = item; }
    void InsertBefore(VLayoutItem* item);
    void InsertAfter(VLayoutItem* item);
    // Joins the neighbours; the item keeps its own links.
    void Unlink();

    int SplitFree(u32 sector);
    int IsPinned() const;
    // Plan or carry out; carrying out, a failed model edit gives its code.
    KXRESULT SetPlannedStart(u32 sector, int carryOut);
    KXRESULT SetPlannedSize(u32 sectors, int carryOut);
    u32 AlignedStart() const;
    u32 AlignedSize() const;

    u32 End() const { return start + size; }
    bool IsFree() const { return type == 3; }
    bool IsExtended() const { return type == 5; }
    u32 PlanMark(u32* minimum) const;

    VLayoutItem* next = nullptr;
    VLayoutItem* previous = nullptr;
    VFileSystem* fileSystem = nullptr;
    VDrive* drive = nullptr;
    VPartition* partition = nullptr;
    u32 start = 0;
    u32 size = 0;
    u32 used = 0;
    s32 kind = 0;
    u8 type = 0;
    s32 category = VLAYOUT_CAT_BLANK;
    s32 logical = 1;
    s32 hidden = 0;
    s32 givenUp = 0;
    s32 beyondLimit = 0;
    char typeName[64] = {};
    u32 spare = 0;
    // The view of a partition the plan adds; the item owns it.
    std::unique_ptr<VFileSystem> plannedView;

private:
    bool Plannable() const;
};

VLayoutItem* FirstLayoutItem(VLayoutItem* item);
VLayoutItem* LastLayoutItem(VLayoutItem* item);
VLayoutItem* FirstLogicalItem(VLayoutItem* item);
VLayoutItem* LastLogicalItem(VLayoutItem* item);

// A free item the planner makes.
VLayoutItem* NewFreeItem(u32 start, u32 size);

// The window search's record; the caller fills first, bounded and the two
// limits, the search the rest.
struct VPlanWindow {
    VLayoutItem* first = nullptr;
    s32 bounded = 0;
    u32 latestStart = 0;           // 0: no limit
    u32 latestEnd = 0xFFFFFFFFu;   // all ones: no limit
    VLayoutItem* windowStart = nullptr;
    VLayoutItem* windowEnd = nullptr;
    VLayoutItem* logicalRunStart = nullptr;
    s32 logicalWindow = 0;
    s32 limitWindow = 0;
};

void NextPlanWindow(VPlanWindow* window);

// One physical disk of the model: its nodes in start order, the free
// regions rebuilt from the used ones on whole cylinders, MBR slots, and the
// create, copy and delete edits that queue their batch operations.
#pragma once

#include <vector>

#include "engine/vmodel.h"

class VEngine;
class VLimits;
class VPartition;
class VLayoutItem;
struct VPlanWindow;

// Sorted (sector, flags) pairs; an insert at a sector already present ORs
// the flags. Read by index: an insert may move the storage.
class VBoundaryList {
public:
    VBoundaryList(u32 capacity = 16, u32 step = 16);
    void Insert(u32 sector, u32 flags);
    u32 Count() const { return static_cast<u32>(items_.size()); }
    u32 Sector(u32 i) const { return items_[i].first; }
    u32 Flags(u32 i) const { return items_[i].second; }

private:
    void Grow();
    std::vector<std::pair<u32, u32>> items_;
    u32 step_;
};

inline constexpr s16 VALIGN_DOWN = 0;
inline constexpr s16 VALIGN_UP = 1;
inline constexpr s16 VALIGN_NEAREST = 2;

class VDrive : public VDriveView {
public:
    VDrive(VEngine* engine, disk_info_tag* record);
    ~VDrive() override;
    VDrive(const VDrive&) = delete;
    VDrive& operator=(const VDrive&) = delete;

    KXRESULT BuildPartitions();
    void RebuildFreeSpace(int deleteOldFree);
    KXRESULT CreatePartition(VPartition* freeNode, VLimits* limits);
    KXRESULT CopyPartition(VPartition* source, VPartition* destination);
    KXRESULT DeletePartition(VPartition* node, int deleteOldFree);
    void UpdateExtendedSpace();
    int IsPrimaryTableFull() const;
    s16 AssignMbrOrdinal() const;
    VPartition* GetExtendedPartition() const;
    u32 AlignToCylinder(u32 sector, s16 mode) const;
    u32 AlignSpan(u32 base, u32 sector, s16 mode) const;
    int IsReadOnly() const;
    s16 GetPartitionCount() const;
    VPartition* GetPartition(s16 index) const;
    void Unlink(VPartition* node);
    void Append(VPartition* node);
    // Without anchor at the head.
    void InsertAfter(VPartition* node, VPartition* anchor);
    void InsertSorted(VPartition* node);
    void UpdateLegalOperations();

    VPartition* First() const;
    VEngine* Engine() const { return engine; }
    u32 CylinderSize() const { return u32{geometry.heads} * geometry.sectorsPerTrack; }
    u32 TrackSize() const { return geometry.sectorsPerTrack; }

    VEngine* engine;
    VDrive* prev = nullptr;
    VDrive* next = nullptr;
    VGeometry geometry;
    u32 knownEnd = 0;
    u32 totalSectors = 0;
    u32 below1024 = 0;
    // ---- the layout planner (library wizards) ----
    VLayoutItem* CreateLayoutList();
    void FreeLayoutList(VLayoutItem* item);
    VLayoutItem* PruneLayoutList(VLayoutItem* head);
    VLayoutItem* RemoveExtendedItems(VLayoutItem* item);
    VLayoutItem* MergeFreeItems(VLayoutItem* item);
    VLayoutItem* FillLayoutGaps(VLayoutItem* item);
    VLayoutItem* RebuildExtendedItem(VLayoutItem* head);
    u32 GetShrinkableSectors(VLayoutItem* item, u32 least);
    u32 FindLargestFreeWindow(VPlanWindow* window);
    u32 FindLargestReclaimableWindow(VPlanWindow* window, u32* count);
    VLayoutItem* FindFreeItemForPrimary(VLayoutItem* item, u32 size, u32 latestStart, u32 latestEnd);
    VLayoutItem* FindFreeItemForLogical(VLayoutItem* item, u32 size);
    // The new-partition planner; the list arguments are updated to the
    // list's head when an edit moves it.
    KXRESULT RunPlanner(int primary, u32 spare, u8 fsType, u32 os, u32 size, u32* smallest, u32* largest,
                        u32* recommended, VLayoutItem** list, const char* label, u32 mode);
    KXRESULT PlanNewPartitionSize(int primary, u32 spare, u8 fsType, u32 os, u32* smallest, u32* largest,
                                  u32* recommended);
    KXRESULT PlanNewPartition(int primary, u32 spare, u8 fsType, u32 os, u32 size, const char* label,
                              VLayoutItem** list);
    KXRESULT CreatePlannedPartition(int primary, u8 fsType, u32 os, u32 size, const char* label);
    u32 GetLargestCreatableSize();
    u32 GetMinNewPartitionSize(u8 fsType) const;
    u32 GetMaxNewPartitionSize(VLayoutItem*& list, int primary, u32 latestStart, u32 latestEnd, u8 fsType);
    u32 GetRecommendedNewPartitionSize(VLayoutItem*& list, int primary, u32 latestStart, u32 latestEnd, u8 fsType);
    VLayoutItem* MakeRoomForPartition(VLayoutItem*& list, int primary, u32 latestStart, u32 latestEnd, u32 size,
                                      int carryOut);
    u32 ShrinkToFree(VLayoutItem* windowStart, VLayoutItem* windowEnd, VLayoutItem* logicalRunStart, u32 count,
                     u32 need, u32 available, int bounded, u32 latestEnd, int carryOut);
    VLayoutItem* PackLeft(VLayoutItem* windowStart, VLayoutItem* windowEnd, int carryOut);
    VLayoutItem* PackRight(VLayoutItem* runStart, VLayoutItem* windowEnd, int carryOut);
    u32 PlaceNewPartition(VLayoutItem* freeItem, int primary, u8 fsType, const char* label, u32 size, int carryOut);
    // Spreading the spare room of the data partitions evenly.
    int AnalyzeBalance();
    int PlanRebalance(VLayoutItem** list, int* balanced);
    VLayoutItem* CompleteLayoutList(VLayoutItem* list);
    int ApplyRebalance();
    int MoveExtendedLeft(VPartition* container, u32 sectors);
    // Each logical drive moved down to the end of the one before it and the
    // container's end pulled back; endFree: there was free space to pull.
    KXRESULT CompactLogicalDrives(VPartition* container, int* endFree);
    KXRESULT CloseGaps(int final);
    // Winning back the slack of FAT clusters.
    u32 EstimateClusterSavings(VLayoutItem* item);
    void HalveClusterSize(VLayoutItem* item, int carryOut);
    u32 GetReclaimableSpace();
    int HasFatPartition() const;
    KXRESULT PlanReclaim(int carryOut, u32* largest, VLayoutItem** list);
    KXRESULT PlanReclaimFreeSpace(int carryOut, u32* largest, VLayoutItem** list);
    KXRESULT ReclaimPrepare() { return KX_OK; }
    KXRESULT ReclaimFinish(int carryOut, u32* first, u32* second) { return KX_OK; }

    // Scratch values of the layout planner.
    u32 removedExtendedStart = 0;
    u32 removedExtendedSize = 0;
};

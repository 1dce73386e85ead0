// One node of a drive's list: a primary, the extended container, a logical
// partition or a free region. It ties the planned table entry to the
// engine's record (while the partition is as it is on disk) and to its
// file-system view, and carries the partition-level edits, each of which
// queues its batch operation.
#pragma once

#include <string>

#include "engine/vmodel.h"
#include "vmodel/vcodes.h"

class VDrive;
class VEngine;
class VFileSystem;
class VLimits;

class VPartition : public VPartitionView {
public:
    VPartition(VDrive* drive, s16 mbrOrdinal, const VPartEntry& entry, u32 kind, u32 isVirtual);
    ~VPartition() override;
    VPartition(const VPartition&) = delete;
    VPartition& operator=(const VPartition&) = delete;

    // ---- the node ----
    VPartition* Next() const;
    VPartition* Prev() const { return prev; }
    VDrive* Drive() const;
    VEngine* Engine() const;
    VFileSystem* FS() const;
    u32 Kind() const { return partClass; }
    u32 Start() const { return entry.startSector; }
    u32 Size() const { return entry.sectorCount; }
    u32 End() const { return entry.startSector + entry.sectorCount; }
    u8 Type() const { return entry.type; }
    bool IsFree() const;
    bool IsContainer() const { return partClass == VPART_EXTENDED; }
    bool IsActive() const { return entry.bootIndicator == 0x80; }
    u32 GetOperations() const { return opFlags; }
    u32 PartitionId() const { return uniqueId; }
    // The index of the node in its drive's list.
    s16 Index() const;

    // ---- the file-system view ----
    KXRESULT AttachPartitionInfo(partition_info_tag* record);
    KXRESULT InitFreeSpace();
    KXRESULT CreateFileSystem(u8 code, char letter, const char* label, u32 length, u32 labelType);
    KXRESULT SetFileSystem(u8 code, const char* label, u32 length, u32 labelType);
    // The node no longer is what the disk holds.
    void MarkChanged();

    // ---- edits ----
    KXRESULT ApplyRange(VLimits* limits);
    KXRESULT ApplyLimits(VLimits* limits, int hide);
    KXRESULT Resize(VLimits* limits, int rebuildFreeSpace);
    KXRESULT Convert(u8 target);
    KXRESULT Format(u8 code, const char* label, u32 length, u32 labelType);
    // Without queue the model changes without identity, question or
    // queued operation.
    KXRESULT Hide(int queue);
    KXRESULT Unhide(int queue);
    KXRESULT SetActive(int queue);

    // ---- queries ----
    std::string GetTypeName() const;
    char GetFSCategory() const;
    int IsHidden() const;
    // os 0: the running system.
    int IsVisibleToOS(u32 os) const;
    int CanHold(const VPartition* source) const;
    // The caller owns the limits; null when memory ran out.
    VLimits* GetLimits(int clusterAnalysis, int mode);
    u32 GetMinStart(int recursion = 0) const;
    u32 GetMaxEnd(int recursion = 0) const;
    u32 GetCylinderRemainder() const;
    u32 GetCylinderLead() const;
    int Overlaps(const VLimits* limits) const;
    void ComputeLegalOperations();
    int CanLockVolume();

    VPartition* prev = nullptr;
    s16 mbrOrdinal = -1;
    u32 opFlags = 0;
    u32 isVirtual = 0;
    u32 firstCylinder = 0;  // sectors from the start to the next cylinder boundary

private:
    void ApplyTypeForRange();
    KXRESULT FollowContainer(VLimits* limits, bool kindChanged, u32 oldStart);
    void PlaceAroundContainer();
    void ReassignLetterAfterTypeChange();
    int lockable_ = -1;  // -1 not asked yet
};

bool VIsHiddenType(u8 type);
u8 VHiddenForm(u8 type);
u8 VUnhiddenForm(u8 type);
// The type byte a new file system of that code and size gets (unformatted
// space below the FAT maximum counts as FAT, above it as NTFS); 0 for a code
// without one. beyond: the partition ends past cylinder 1023.
u8 VTypeFor(u8 code, u32 size, bool primary, bool beyond, bool containerBeyond, u32 fatMax);

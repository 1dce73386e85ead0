// The root of the editable model of the machine's disks: one drive per
// physical disk, the batch builder every edit queues into, the drive letters
// as the running system gives them, and the commit of the queued
// operations, at once or through the boot-time executor and a restart.
#pragma once

#include <vector>

#include "core/prefs.h"
#include "engine/batch_builder.h"
#include "engine/vmodel.h"
#include "vmodel/vcodes.h"
#include "vmodel/vdrive.h"

class VFileSystem;
class VLimits;
class VPartition;

// Partitions in the order the system hands out letters.
class VLetterList {
public:
    void Append(VPartition* p) { items_.push_back(p); }
    void Remove(VPartition* p);
    void Clear() { items_.clear(); }
    const std::vector<VPartition*>& Items() const { return items_; }
    bool Empty() const { return items_.empty(); }

private:
    std::vector<VPartition*> items_;
};

// The identity of a partition for its batch operation, taken before the
// model changes; whether its volume can be locked now is noted with it and
// forces the restart road only once the operation is queued.
struct VIdentity {
    UNIQUE_PARTITION_ID id{};
    int lockable = 1;
};

class VEngine : public VEngineView {
public:
    VEngine();
    ~VEngine() override;
    VEngine(const VEngine&) = delete;
    VEngine& operator=(const VEngine&) = delete;

    KXRESULT CreateBatchBuilder(u32 flags, char* cmdLine, int argc, char** argv, u32* out);
    KXRESULT Load(int checkLetters);
    KXRESULT Clear();
    VDrive* GetDrive(u32 index) override;
    u16 GetDriveCount() override;
    int HasPendingOperations() const;
    int CanCommitLive() const;
    KXRESULT CommitChanges();
    void RecordWindowsPartition();
    u32 GetLargestFreeRegion(int skipReadOnly);
    void UpdateLegalOperations();
    u32 NextPartitionId() { return nextPartitionId++; }
    KXRESULT ReadPreferences();
    PREFERENCES* GetPreferences() const;
    KXRESULT OSSupportsFat32(int* out) const;
    u32 GetOSType() const;
    int OSCanMount(u8 type, u8 code) const;
    VPartition* GetFirstPartition();
    VPartition* GetNextPartition(VPartition* p);
    int HasActivePartition(int firstDiskOnly);
    void PreferencesChanged();
    int CountDriveLetters();
    int HasRebootOperation() const;
    KXRESULT CheckNetworkLetterConflict();

    // ---- drive letters ----
    void SetDriveLetter(VPartition* p, char letter);
    void AssignDriveLetters();
    void GetAvailableDriveLetters(u8 table[26], VPartition* p, VLimits* planned);
    char GetNextDriveLetter(VPartition* p);
    void ReleaseDriveLetter(char letter, VFileSystem* view);
    void CollectLetterOrder(VLetterList& first, VLetterList& logical, VLetterList& other, u32 os, VLimits* planned);
    bool IsNetworkLetter(char letter) const;

    void AppendDrive(VDrive* drive);
    void InsertDriveAfter(VDrive* drive, VDrive* anchor);

    // ---- queueing ----
    KXBatchMgrBuild* Builder() const { return builder; }
    VIdentity TakeIdentity(VPartition* p, u8 convertTarget = 0);
    // addResult is the builder's Add answer: 0 (out of memory) gives 3.
    KXRESULT Queued(int addResult, const VIdentity& identity);

    VDrive* drives = nullptr;
    KXBatchMgrBuild* builder = nullptr;
    u32 usedLetters = 0;
    s32 driveTypes[26] = {};
    u32 nextPartitionId = 1;
    u32 lettersNoticeShown = 0;
    u32 letteredPartitions = 0;
    u32 disksChanged = 0;

private:
    void DeleteDrives();
    bool engineStarted_ = false;
};

inline bool VIsNT(u32 os) { return (os & 0xFF0000u) != 0; }

// Collects the operations the user queues in the windowed program's model
// and writes them, with the configuration of the live disks, as the batch
// file; on commit it either runs the file at once or hands it to the
// boot-time executor. A partition with a drive letter that cannot be locked
// now (the system volume, a volume with open files) can only be changed at
// boot, so taking its identity raises the reboot-needed flag.
#pragma once

#include "engine/batch_file.h"
#include "engine/vmodel.h"

class KXBatchMgrBuild {
public:
    KXBatchMgrBuild();
    // Deletes no record: the owner empties the builder with PurgeLists first.
    virtual ~KXBatchMgrBuild();
    KXBatchMgrBuild(const KXBatchMgrBuild&) = delete;
    KXBatchMgrBuild& operator=(const KXBatchMgrBuild&) = delete;

    KXRESULT StartEngine(u32 flags, char* cmdLine, int argc, char** argv, u32* out);
    KXRESULT StopEngine();

    void FillUniqueID(VPartitionView* partition, UNIQUE_PARTITION_ID* out);
    // 1 when the partition can be changed now, 0 when it needs the boot-time
    // executor (which sets the reboot-needed flag).
    int CheckPartitionLock(VPartitionView* partition);
    int GetUniqueID(VPartitionView* partition, UNIQUE_PARTITION_ID* out);
    // As GetUniqueID, but a FAT to NTFS conversion needs no lock here: the
    // system's converter does it.
    int GetUniqueIDForOp(VPartitionView* partition, UNIQUE_PARTITION_ID* out, u8 targetKind);

    // Queuing: 1 when queued, 0 when memory ran out (nothing queued).
    int AddCreateOp(VPartitionView* partition, UNIQUE_PARTITION_ID id);
    int AddCopyOp(VPartitionView* partition, UNIQUE_PARTITION_ID id, u16 dstDisk, u32 dstStart, u32 dstEnd);
    int AddDeleteOp(VPartitionView* partition, UNIQUE_PARTITION_ID id);
    int AddFormatOp(VPartitionView* partition, UNIQUE_PARTITION_ID id);
    int AddSetVolLabelOp(VPartitionView* partition, UNIQUE_PARTITION_ID id);
    int AddAdjustOp(VPartitionView* partition, UNIQUE_PARTITION_ID id);
    int AddFATAdjustOp(VPartitionView* partition, UNIQUE_PARTITION_ID id, u32 clusterBytes, u8 fatType, u32 rootEntries,
                       char letter);
    int AddBadSectorRetestOp(VPartitionView* partition, UNIQUE_PARTITION_ID id);
    int AddHideOp(VPartitionView* partition, UNIQUE_PARTITION_ID id);
    int AddUnHideOp(VPartitionView* partition, UNIQUE_PARTITION_ID id);
    int AddChangeDriveLetterOp(VPartitionView* partition, UNIQUE_PARTITION_ID id);
    int AddSetActiveOp(VPartitionView* partition, UNIQUE_PARTITION_ID id);
    int AddConvertToOp(VPartitionView* partition, UNIQUE_PARTITION_ID id, u8 targetKind);
    int AddBatchOperation(KXBatchOperation* op);
    // Deletes the last queued operation; 0.
    int RemoveLastOperation();
    // The last queued operation, or null (the model looks at it before it
    // removes a CREATE or changes its label).
    KXBatchOperation* LastOperation() const { return lists.opTail; }

    int HasOperations() const { return lists.opHead != nullptr; }
    u16 GetOperationCount() const { return lists.OperationCount(); }
    u32 IsRebootNeeded() const { return rebootNeeded; }
    void ClearRebootNeeded() { rebootNeeded = 0; }

    // 0 or 3: the PREFERENCES record from the engine's preferences.
    KXRESULT AddPrefsOp();
    // Append the records of the live disks: 0, 3, or kxGetDiskInfo's error.
    KXRESULT BuildDiskConfig();
    KXRESULT BuildPartitionConfig();
    int AddDCToList(DiskConfigCheck* dc);
    int AddPCToList(PartitionConfigCheck* pc);

    // Writes the batch file (a new file replaces the old one only once it is
    // complete) and empties the builder: 0, 600, 601, or the code of the
    // compression step.
    KXRESULT WriteBatchList(const char* path);
    void PurgeLists();

    // Apply: nothing queued is 0 at once. Otherwise the preferences and
    // configuration records are added, the Windows fields taken from the
    // partition that holds the Windows directory, the file written to
    // GetBatchFileName's path, and then either run in-process (*changed
    // tells whether the disks changed) or, when the reboot-needed flag is
    // set, handed to the boot-time executor (BootExecute, boot.ini, restart).
    // The user's consent to a restart is asked by the caller before.
    KXRESULT Commit(int* changed);

    // The records of the file to write; the preferences record is
    // lists.prefs. The Windows fields are lists.windowsDisk, windowsStart
    // and windowsCount.
    KXBatchLists lists;
    u32 rebootNeeded = 0;
};

// Runs a batch file: reads it back into records, makes sure the disks are
// still laid out as they were when it was written, runs the operations in
// order with progress and marks the file as processed so that it never runs
// twice. The same class serves the windowed program and the boot-time
// executor.
#pragma once

#include "engine/batch_file.h"
#include "engine/batch_location.h"

struct BATCH_PLAN;

// The most disks the configuration check compares (the disk library's limit).
inline constexpr u32 BATCH_MAX_COMMON_DISKS = 32;


class KXBatchMgrExec {
public:
    KXBatchMgrExec();
    virtual ~KXBatchMgrExec();
    KXBatchMgrExec(const KXBatchMgrExec&) = delete;
    KXBatchMgrExec& operator=(const KXBatchMgrExec&) = delete;

    // Reads and parses the whole file, then compares the configuration with
    // the live disks: 0; 602 (cannot open, no tag); 603, 610 to 623 and
    // 625 to 627, each tagging the file; 634 for a file processed before.
    // A file whose run was cut short (lists.running) is checked only when
    // operations were left, and a refusal is left for TagRefusal. A last
    // operation that the engine's start finished counts as finished, as
    // does one whose result and planned layout ("VirtualInfo") the disks
    // hold. A run cut after some operations is checked against the layout
    // they leave; the operation the cut stopped counts as finished when the
    // disks hold its result and the layout after it.
    KXRESULT ReadBatchList(const char* path);
    // The tag of a run cut short that the check refused with code.
    KXRESULT TagRefusal(KXRESULT code);
    // One line without its CR LF: 0, 603 or the line's parse code.
    KXRESULT CreateBatchObjectFromString(char* line);
    // 0, 625, 626, 627, or the error of kxGetDiskInfo. The partitions are
    // compared with plan when it is given, else with the configuration
    // lines.
    KXRESULT CheckDiskConfig(const BATCH_PLAN* plan = nullptr);
    // Runs every operation and tags the file; empties the lists.
    KXRESULT ExecuteList();
    // After the last operation, before the tag: what the run leaves besides
    // the disks (the boot-time run's disk registry). Its error stops the
    // run untagged.
    virtual KXRESULT FinishRun() { return KX_OK; }
    // An operation failed in a run carried on after a cut: what the run was
    // to leave besides the disks is made to match the disks as they are
    // (the boot-time run's disk registry loses its plan), before the tag.
    virtual void StoppedAfterCut() {}
    u16 GetOperationCount() const { return lists.OperationCount(); }
    void PurgeLists() { lists.Purge(); }
    // Marks the file as processed ("BATCH_FILE_PROCESSED" and message, cut
    // to 79 characters, in front of its first line; a mark of a run that
    // started is replaced). The file is the one ReadBatchList read, else
    // GetBatchFileName's. 0, 601 (no name), 301 (cannot be opened), or the
    // write's error; tagged is set on success.
    KXRESULT TagBatchFileProcessed(const char* message);
    // The mark of a run under way at the end of the file: done of count
    // operations finished. A run cut short is seen at the next start, which
    // checks the file against the disks again and carries on after the
    // finished ones or refuses. 0 or the write's error.
    KXRESULT MarkRunning(u16 done, u16 count);

    int AddBatchOperation(KXBatchOperation* op) {
        lists.AddOperation(op);
        return 1;
    }
    int AddDCToList(DiskConfigCheck* dc) {
        lists.AddDiskConfig(dc);
        return 1;
    }
    int AddPCToList(PartitionConfigCheck* pc) {
        lists.AddPartitionConfig(pc);
        return 1;
    }
    int AddCorvexOpToList(KXBatchCorvex* cx) {
        lists.AddCorvex(cx);
        return 1;
    }

    // The records read; the Windows fields of NEW_WINDOWS_PARTITION are
    // lists.windowsDisk, windowsStart and windowsCount.
    KXBatchLists lists;
    u32 tagged = 0;   // a tag line stands in front of the file
    // The engine's start finished the operation a cut stopped, the run's last.
    u32 finishedAtStart = 0;
    // The operation a run cut short was in when the file was read (0: none).
    u16 cutIn = 0;
    u32 changed = 0;  // an operation changed the disks

private:
    bool LastOperationOnDisks();
    const KXBatchOperation* Last() const;
    // The operation a cut stopped: the first not marked done.
    KXBatchOperation* CutOperation() const;
    // The disks hold the layout the whole run leaves (true when the lines
    // cannot tell it). What the start finished may be the record the
    // operation before the last keeps until the mark after it, left by a cut
    // between the two: then the last has not run.
    bool LayoutAfterAllHolds();
    // The check of a run cut short after done operations: against the layout
    // they leave, worked out from the file's lines.
    KXRESULT CheckAfter(u16 done);
    // The operation the cut stopped, not the run's last, finished: the
    // disks hold its result and the layout it leaves.
    bool CutOperationOnDisks();
    // The operation the cut stopped is a format and the disks hold the
    // layout before it with its partition in place, whatever the partition
    // holds: a half-written format cannot pass as done, and a new one loses
    // nothing the run has not given up already, so it runs again.
    bool CutFormatRunsAgain();
    // The operation the cut stopped is a copy without a record to tell how
    // far it got, and the disks hold the layout before it with one partition
    // in its region: the copy never changed its source, so it is written
    // again over that entry.
    bool CutCopyRunsAgain();
    char path_[KX_BATCH_NAME_SIZE] = {};
};

// The builder's queue: identities taken from the model, one operation
// object per queued change.
#include <cstring>
#include <new>

#include "core/kxhandle.h"
#include "engine/batch_builder.h"
#include "engine/enapi.h"

KXBatchMgrBuild::KXBatchMgrBuild() = default;

// The owner empties the builder first; the lists' destructor frees what is left.
KXBatchMgrBuild::~KXBatchMgrBuild() = default;

KXRESULT KXBatchMgrBuild::StartEngine(u32 flags, char* cmdLine, int argc, char** argv, u32* out) {
    return enStartEngine(flags, cmdLine, argc, argv, out);
}

KXRESULT KXBatchMgrBuild::StopEngine() { return enStopEngine(); }

namespace {

// The buffer has one byte more than the longest label, and that byte is set to zero again after
// the call, so the text ends whatever GetVolumeLabel wrote. Without a file system the label is
// made from an empty text.
vollabel__tag LabelOf(VFileSystemView* fs) {
    char text[BATCH_LABEL_MAX + 1] = {};
    if (fs) fs->GetVolumeLabel(text, sizeof text, 0, nullptr);
    text[BATCH_LABEL_MAX] = '\0';
    return kxBatchLabel(text, 0);
}

char LetterOf(VFileSystemView* fs) { return fs ? fs->GetDriveLetter() : '*'; }

// The first sector after the partition, not its last one: start 63 with 1000 sectors gives 1063,
// so end minus start is the size.
u32 EndOf(const VPartitionView* p) { return p->entry.startSector + p->entry.sectorCount; }

}  // namespace

// Records how the partition stands in the model at this moment. It has to run before the model is
// changed: AddAdjustOp later reads the new bounds from the same view, and an id filled after the
// change would equal them and make the adjustment do nothing.
void KXBatchMgrBuild::FillUniqueID(VPartitionView* partition, UNIQUE_PARTITION_ID* out) {
    *out = UNIQUE_PARTITION_ID{};
    out->diskNumber = partition->drive ? partition->drive->diskNumber : 0;
    out->partClass = partition->partClass;
    out->startSector = partition->entry.startSector;
    out->endSector = EndOf(partition);
    out->partType = partition->entry.type;
    out->fsKind = partition->fileSystem ? partition->fileSystem->GetFSType() : FS_UNKNOWN;
    out->label = LabelOf(partition->fileSystem);
    out->driveLetter = LetterOf(partition->fileSystem);
    out->modelPartitionId = partition->uniqueId;
}

// Tries whether the partition can be locked, and returns 1 if so. A partition without a record or
// a drive letter is not tried and also gives 1. A failed open or lock gives 0 and sets
// rebootNeeded, which a later success does not clear.
int KXBatchMgrBuild::CheckPartitionLock(VPartitionView* partition) {
    int answer = 1;
    partition_info_tag* pi = partition->pi;
    if (pi && pi->driveLetter != '*' && pi->driveLetter != '\0') {
        u32 handle = 0;
        if (kxLogOpen(pi, &handle) != KX_OK) {
            answer = 0;
        } else {
            // The lock is given back at once, so this probe does not hold the partition until the
            // queue runs.
            if (kxLogLock(handle) == KX_OK) kxLogUnlock(handle, 0);
            else answer = 0;
            kxLogClose(handle);
        }
    }
    if (!answer) rebootNeeded = 1;
    return answer;
}

// The id is filled in whatever the lock probe answers; a return of 0 does not mean that out is
// unset.
int KXBatchMgrBuild::GetUniqueID(VPartitionView* partition, UNIQUE_PARTITION_ID* out) {
    FillUniqueID(partition, out);
    return CheckPartitionLock(partition);
}

int KXBatchMgrBuild::GetUniqueIDForOp(VPartitionView* partition, UNIQUE_PARTITION_ID* out, u8 targetKind) {
    FillUniqueID(partition, out);
    // FAT to NTFS skips the probe, so this conversion never sets rebootNeeded here.
    if (out->fsKind == FS_FAT && targetKind == FS_NTFS) return 1;
    return CheckPartitionLock(partition);
}

// The lists take ownership of op; the caller must not delete it afterwards.
int KXBatchMgrBuild::AddBatchOperation(KXBatchOperation* op) {
    lists.AddOperation(op);
    return 1;
}

namespace {

// Builds the operation and returns 1 once it is queued. If memory runs out, nothrow new gives
// null, nothing is queued and the result is 0.
template <class T, class... A>
int Queue(KXBatchMgrBuild* b, A&&... args) {
    T* op = new (std::nothrow) T(static_cast<A&&>(args)...);
    return op ? b->AddBatchOperation(op) : 0;
}

}  // namespace

int KXBatchMgrBuild::AddCreateOp(VPartitionView* p, UNIQUE_PARTITION_ID id) {
    return Queue<KXBatchCreate>(this, id, p->entry.startSector, EndOf(p), p->partClass, p->entry.type,
                                p->fileSystem ? p->fileSystem->GetFSType() : FS_UNKNOWN, LetterOf(p->fileSystem),
                                LabelOf(p->fileSystem));
}

int KXBatchMgrBuild::AddCopyOp(VPartitionView* p, UNIQUE_PARTITION_ID id, u16 dstDisk, u32 dstStart, u32 dstEnd) {
    return Queue<KXBatchCopy>(this, id, dstDisk, dstStart, dstEnd, LetterOf(p->fileSystem));
}

int KXBatchMgrBuild::AddDeleteOp(VPartitionView*, UNIQUE_PARTITION_ID id) { return Queue<KXBatchDelete>(this, id); }

int KXBatchMgrBuild::AddFormatOp(VPartitionView* p, UNIQUE_PARTITION_ID id) {
    return Queue<KXBatchFormat>(this, id, p->fileSystem ? p->fileSystem->GetFSType() : FS_UNKNOWN,
                                LabelOf(p->fileSystem), LetterOf(p->fileSystem));
}

int KXBatchMgrBuild::AddSetVolLabelOp(VPartitionView* p, UNIQUE_PARTITION_ID id) {
    return Queue<KXBatchSetVolLabel>(this, id, LabelOf(p->fileSystem));
}

// The id carries the old place and the view the new one; their difference picks the steps when the
// operation runs. From 100..200 to 100..300 the start stays and the size goes from 100 to 200,
// which is a plain resize.
int KXBatchMgrBuild::AddAdjustOp(VPartitionView* p, UNIQUE_PARTITION_ID id) {
    return Queue<KXBatchAdjust>(this, id, p->entry.startSector, EndOf(p));
}

// Unlike a plain adjustment, this one still runs a resize when the bounds are unchanged, because
// the FAT settings may differ. The letter is given to the volume when a FAT32 one is turned back
// into FAT.
int KXBatchMgrBuild::AddFATAdjustOp(VPartitionView* p, UNIQUE_PARTITION_ID id, u32 clusterBytes, u8 fatType,
                                    u32 rootEntries, char letter) {
    return Queue<KXBatchFATAdjust>(this, id, p->entry.startSector, EndOf(p), clusterBytes, fatType, rootEntries,
                                   letter);
}

int KXBatchMgrBuild::AddBadSectorRetestOp(VPartitionView*, UNIQUE_PARTITION_ID id) {
    return Queue<KXBatchBadSectorRetest>(this, id);
}

int KXBatchMgrBuild::AddHideOp(VPartitionView*, UNIQUE_PARTITION_ID id) { return Queue<KXBatchHide>(this, id); }

int KXBatchMgrBuild::AddUnHideOp(VPartitionView* p, UNIQUE_PARTITION_ID id) {
    return Queue<KXBatchUnHide>(this, id, LetterOf(p->fileSystem));
}

int KXBatchMgrBuild::AddChangeDriveLetterOp(VPartitionView* p, UNIQUE_PARTITION_ID id) {
    return Queue<KXBatchChangeDriveLetter>(this, id, LetterOf(p->fileSystem));
}

int KXBatchMgrBuild::AddSetActiveOp(VPartitionView*, UNIQUE_PARTITION_ID id) { return Queue<KXBatchSetActive>(this, id); }

int KXBatchMgrBuild::AddConvertToOp(VPartitionView*, UNIQUE_PARTITION_ID id, u8 targetKind) {
    return Queue<KXBatchConvertTo>(this, id, targetKind);
}

// Takes back the operation queued last. The list is linked forwards only, so the new tail is found
// by walking from the head. The result is 0 in all cases, also for an empty queue.
int KXBatchMgrBuild::RemoveLastOperation() {
    KXBatchOperation* head = lists.opHead;
    if (!head) return 0;
    // A single operation is head and tail at once and has none before it; the walk below would run
    // off the end of the list.
    if (head == lists.opTail) {
        delete head;
        lists.opHead = lists.opTail = nullptr;
        return 0;
    }
    KXBatchOperation* before = head;
    while (before->next != lists.opTail) before = before->next;
    delete lists.opTail;
    // The node behind this link has just been freed, so the link is cut before this node becomes
    // the tail.
    before->next = nullptr;
    lists.opTail = before;
    return 0;
}

void KXBatchMgrBuild::PurgeLists() { lists.Purge(); }

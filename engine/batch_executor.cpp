// Reading a batch file back and running its operations.
#include <cstdio>
#include <cstring>
#include <new>

#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxmem.h"
#include "core/opstatus.h"
#include "core/progress.h"
#include "batch_internal.h"
#include "core/uibridge.h"
#include "engine/batch_executor.h"
#include "engine/batch_plan.h"
#include "engine/diskregistry.h"
#include "engine/enapi.h"

namespace {

// The start finished a record of a partition made or deleted: a creation's
// or a copy's renumbering, a delete's boot files. Only those operations
// keep one, until the mark after them.
bool FinishedByARecord(const KXBatchOperation* op) {
    const s16 type = op ? op->GetOperationType() : -1;
    return (type == BATCH_CREATE || type == BATCH_COPY || type == BATCH_DELETE) && enFinishedAtStart();
}

void Separator() {
    char line[74];
    for (int i = 0; i < 73; ++i) line[i] = (i % 2) ? '_' : '-';
    line[73] = '\0';
    dprintf("\n%s", line);
}

}  // namespace

KXBatchMgrExec::KXBatchMgrExec() = default;

// The owner empties the lists (ExecuteList does); what is left goes with the
// lists' own destructor.
KXBatchMgrExec::~KXBatchMgrExec() = default;

KXRESULT KXBatchMgrExec::CreateBatchObjectFromString(char* line) { return kxParseBatchLine(line, false, &lists); }

KXRESULT KXBatchMgrExec::ReadBatchList(const char* path) {
    dprintf("\nReadBatchList ... (filename = %s)", path ? path : "");
    path_[0] = '\0';
    if (path && std::strlen(path) < sizeof path_) std::strcpy(path_, path);
    // PREFERENCES values go into the record the operations go by.
    lists.prefsTarget = BatchPreferences();
    KXRESULT r = kxReadBatchLists(path, &lists);
    if (r == KX_OK && lists.running) cutIn = static_cast<u16>(lists.runningDone + 1);
    // The engine's start finishes an operation that had only its boot files
    // left: when it was the last, the disks hold what the run was to leave.
    if (r == KX_OK && lists.running && lists.runningDone + 1u == GetOperationCount() && FinishedByARecord(Last()) &&
        LayoutAfterAllHolds()) {
        dprintf("\nReadBatchList: operation %u of %u finished at the start",
                static_cast<unsigned>(lists.runningDone + 1), static_cast<unsigned>(GetOperationCount()));
        lists.runningDone = GetOperationCount();
        finishedAtStart = 1;
    }
    // A run cut short after its last operation has only its tag to write;
    // the disks show what it did, not what the file recorded.
    const bool allDone = lists.running && lists.runningDone >= GetOperationCount();
    if (r == KX_OK && !allDone) r = lists.running && lists.runningDone ? CheckAfter(lists.runningDone) : CheckDiskConfig();
    if (r == KX_ERR_BATCH_LAYOUT && lists.running && CutOperationOnDisks()) {
        dprintf("\nReadBatchList: the disks hold operation %u of %u and the layout after it",
                static_cast<unsigned>(lists.runningDone + 1), static_cast<unsigned>(GetOperationCount()));
        ++lists.runningDone;
        r = KX_OK;
    }
    if (r == KX_ERR_BATCH_LAYOUT && lists.running && LastOperationOnDisks()) {
        dprintf("\nReadBatchList: the disks hold operation %u of %u as planned",
                static_cast<unsigned>(lists.runningDone + 1), static_cast<unsigned>(GetOperationCount()));
        lists.runningDone = GetOperationCount();
        finishedAtStart = 1;
        r = KX_OK;
    }
    if (r == KX_ERR_BATCH_LAYOUT && lists.running && CutFormatRunsAgain()) {
        dprintf("\nReadBatchList: operation %u of %u, a format, runs again over what the cut left",
                static_cast<unsigned>(lists.runningDone + 1), static_cast<unsigned>(GetOperationCount()));
        r = KX_OK;
    }
    if (r == KX_ERR_BATCH_LAYOUT && lists.running && CutCopyRunsAgain()) {
        dprintf("\nReadBatchList: operation %u of %u, a copy, runs again over the entry the cut left",
                static_cast<unsigned>(lists.runningDone + 1), static_cast<unsigned>(GetOperationCount()));
        r = KX_OK;
    }
    // A run cut short that the disks no longer match is tagged by the owner,
    // once it has made the system's records match the disks.
    if (r != KX_OK && r != KX_ERR_BATCH_NOT_FOUND && r != KX_ERR_BATCH_PROCESSED && !lists.running) {
        char text[64];
        std::snprintf(text, sizeof text, "Error %u reading the batch file.", static_cast<unsigned>(r));
        dprintf("\nReadBatchList: %s", text);
        TagBatchFileProcessed(text);
    }
    return r;
}

// The disks left changed by a run cut short in its last operation: done
// when they hold that operation's result and, partition for partition, the
// layout the run was planned to leave on the disks the plan describes, the
// operation's among them.
bool KXBatchMgrExec::LastOperationOnDisks() {
    if (lists.runningDone + 1u != GetOperationCount()) return false;
    const KXBatchOperation* last = Last();
    disk_info_tag* chain = nullptr;
    if (!last || kxGetDiskInfo(&chain) != KX_OK || !last->ResultOnDisks(chain)) return false;
    _DISK_CONFIG_HEADER* planned = nullptr;
    if (ntDiskInfoReadPlanned(&planned) != KX_OK) return false;
    const disk_info_tag* disk = kxBatchDisk(chain, last->GetDriveId());
    const bool same = disk && ntDiskInfoDescribes(planned, chain, disk);
    kxFreeMemory(&planned);
    return same;
}

KXRESULT KXBatchMgrExec::CheckAfter(u16 done) {
    BATCH_PLAN plan;
    // A layout the lines cannot tell is checked as the file was written.
    if (!kxBatchPlanAfter(lists, done, &plan)) return CheckDiskConfig();
    return CheckDiskConfig(&plan);
}

bool KXBatchMgrExec::CutOperationOnDisks() {
    const u16 done = lists.runningDone;
    if (done + 1u >= GetOperationCount()) return false;
    const KXBatchOperation* cut = CutOperation();
    disk_info_tag* chain = nullptr;
    if (!cut || kxGetDiskInfo(&chain) != KX_OK) return false;
    // A creation whose boot files the start renumbered leaves no other sign.
    if (!cut->ResultOnDisks(chain) && !FinishedByARecord(cut)) return false;
    BATCH_PLAN plan;
    return kxBatchPlanAfter(lists, static_cast<u16>(done + 1), &plan) && CheckDiskConfig(&plan) == KX_OK;
}

KXBatchOperation* KXBatchMgrExec::CutOperation() const {
    KXBatchOperation* cut = lists.opHead;
    for (u16 i = 0; cut && i < lists.runningDone; ++i) cut = cut->next;
    return cut;
}

const KXBatchOperation* KXBatchMgrExec::Last() const {
    const KXBatchOperation* last = lists.opHead;
    while (last && last->next) last = last->next;
    return last;
}

bool KXBatchMgrExec::LayoutAfterAllHolds() {
    BATCH_PLAN plan;
    if (!kxBatchPlanAfter(lists, GetOperationCount(), &plan)) return true;
    return CheckDiskConfig(&plan) == KX_OK;
}

bool KXBatchMgrExec::CutFormatRunsAgain() {
    KXBatchOperation* cut = CutOperation();
    if (!cut || cut->GetOperationType() != BATCH_FORMAT) return false;
    BATCH_PLAN plan;
    if (!kxBatchPlanAfter(lists, lists.runningDone, &plan) || !kxBatchPlanAnyContent(&plan, cut->id) ||
        CheckDiskConfig(&plan) != KX_OK)
        return false;
    static_cast<KXBatchFormat*>(cut)->again = true;
    return true;
}

bool KXBatchMgrExec::CutCopyRunsAgain() {
    KXBatchOperation* cut = CutOperation();
    // A record the start finished says the copy was whole.
    if (!cut || cut->GetOperationType() != BATCH_COPY || cut->id.fsKind == FS_EXTENDED || FinishedByARecord(cut))
        return false;
    auto* copy = static_cast<KXBatchCopy*>(cut);
    disk_info_tag* chain = nullptr;
    BATCH_PLAN plan;
    if (kxGetDiskInfo(&chain) != KX_OK || !copy->MayRunAgain(chain) ||
        !kxBatchPlanAfter(lists, static_cast<u16>(lists.runningDone + 1), &plan) ||
        !kxBatchPlanMadeAnyContent(&plan) || CheckDiskConfig(&plan) != KX_OK)
        return false;
    copy->again = true;
    return true;
}

KXRESULT KXBatchMgrExec::TagRefusal(KXRESULT code) {
    char text[80];
    std::snprintf(text, sizeof text, "Error %u after a cut in operation %u of %u", static_cast<unsigned>(code),
                  static_cast<unsigned>(cutIn ? cutIn : lists.runningDone + 1), static_cast<unsigned>(GetOperationCount()));
    dprintf("\nReadBatchList: %s", text);
    return TagBatchFileProcessed(text);
}

KXRESULT KXBatchMgrExec::ExecuteList() {
    Separator();
    dprintf("\n\n\tBegin Batch Execution ...");
    Separator();
    u16 n = GetOperationCount();
    u32 step = n ? 99u / n : 1u;
    if (step == 0) step = 1;

    KXRESULT r = KX_OK;
    PROGRESS* scope = new (std::nothrow) PROGRESS(PROGRESS_CANCEL_ALLOWED);
    if (!scope) r = KX_ERR_NO_MEMORY;
    // Marked before anything changes: a run that is cut short is seen as
    // such at the next start, which checks the disks again before it goes on.
    if (r == KX_OK && n && !lists.running) r = MarkRunning(0, n);

    bool stopped = false;
    u16 i = 0;
    for (KXBatchOperation* op = lists.opHead; r == KX_OK && op; op = op->next) {
        ++i;
        if (i <= lists.runningDone) {
            dprintf("\n\tOperation %u of %u finished before the cut", static_cast<unsigned>(i), static_cast<unsigned>(n));
            continue;
        }
        u32 lo = (i - 1) * step, hi = i * step;
        scope->SetRange(lo > 99 ? 99 : lo, hi > 99 ? 99 : hi);
        char position[32];
        std::snprintf(position, sizeof position, "%u of %u", static_cast<unsigned>(i), static_cast<unsigned>(n));
        Separator();
        dprintf("\n\tBeginning Execution of batch operation %s ...", position);
        Separator();
        int opChanged = 0;
        enKeepMadeRecords(true);
        r = op->ExecuteOp(i, n, &opChanged);
        enKeepMadeRecords(false);
        // An operation may have changed the disks before it failed; the
        // model must hear of it either way.
        if (opChanged) changed = 1;
        if (r != KX_OK) {
            char text[80];
            std::snprintf(text, sizeof text, "Error %u executing operation %u of %u", static_cast<unsigned>(r),
                          static_cast<unsigned>(i), static_cast<unsigned>(n));
            dprintf("\nExecuteList: %s", text);
            if (KXRESULT c = enClearMadeRecords())
                dprintf("\nExecuteList: error %lu clearing a recovery record", static_cast<unsigned long>(c));
            if (lists.running) StoppedAfterCut();
            TagBatchFileProcessed(text);
            stopped = true;
            break;
        }
        r = MarkRunning(i, n);
        // Marked finished: the start no longer needs the made partition's
        // record to count it so.
        KXRESULT cleared = enClearMadeRecords();
        if (r == KX_OK) r = cleared;
        Separator();
        dprintf("\n\tEnding Execution of batch operation %s ...", position);
        Separator();
    }

    // What the run leaves besides the disks is finished before the tag says
    // that it ended: a cut in between runs this again.
    if (r == KX_OK && !stopped) r = FinishRun();
    if (r == KX_OK && !stopped) {
        current_op_tag done{};
        done.opType = 0;
        if (ui) ui->Operation(&done);
        char resumed[80];
        if (lists.runningDone < n)
            std::snprintf(resumed, sizeof resumed, "Carried on after a cut in operation %u of %u",
                          static_cast<unsigned>(cutIn ? cutIn : lists.runningDone + 1), static_cast<unsigned>(n));
        else if (finishedAtStart)
            std::snprintf(resumed, sizeof resumed, "Finished at the start after a cut in operation %u of %u",
                          static_cast<unsigned>(n), static_cast<unsigned>(n));
        else
            std::snprintf(resumed, sizeof resumed, "Tagged after a cut behind its last operation");
        r = TagBatchFileProcessed(lists.running ? resumed : nullptr);
        if (r == KX_OK) r = static_cast<KXRESULT>(scope->Done());
    }
    Separator();
    dprintf("\n\n\tEnd Batch Execution (kxRet == %lu)", static_cast<unsigned long>(r));
    Separator();
    PurgeLists();
    delete scope;
    return r;
}

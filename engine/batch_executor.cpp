// Reading a batch file back and running its operations.
#include <cstdio>
#include <cstring>
#include <new>

#include "core/kxdebug.h"
#include "core/opstatus.h"
#include "core/progress.h"
#include "core/uibridge.h"
#include "engine/batch_executor.h"
#include "engine/enapi.h"

namespace {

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
    // PREFERENCES values go into the engine's record as they are read.
    lists.prefsTarget = gPrefs;
    KXRESULT r = kxReadBatchLists(path, &lists);
    if (r == KX_OK) r = CheckDiskConfig();
    if (r != KX_OK && r != KX_ERR_BATCH_NOT_FOUND && r != KX_ERR_BATCH_PROCESSED) {
        char text[64];
        std::snprintf(text, sizeof text, "Error %u reading the batch file.", static_cast<unsigned>(r));
        dprintf("\nReadBatchList: %s", text);
        TagBatchFileProcessed(text);
    }
    return r;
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
    // Marked before anything changes: a run that is cut short must not
    // start again over disks it left half changed.
    if (r == KX_OK && n) r = TagBatchFileProcessed(BATCH_RUNNING_MESSAGE);

    bool stopped = false;
    u16 i = 0;
    for (KXBatchOperation* op = lists.opHead; r == KX_OK && op; op = op->next) {
        ++i;
        u32 lo = (i - 1) * step, hi = i * step;
        scope->SetRange(lo > 99 ? 99 : lo, hi > 99 ? 99 : hi);
        char position[32];
        std::snprintf(position, sizeof position, "%u of %u", static_cast<unsigned>(i), static_cast<unsigned>(n));
        Separator();
        dprintf("\n\tBeginning Execution of batch operation %s ...", position);
        Separator();
        int opChanged = 0;
        r = op->ExecuteOp(i, n, &opChanged);
        // An operation may have changed the disks before it failed; the
        // model must hear of it either way.
        if (opChanged) changed = 1;
        if (r != KX_OK) {
            char text[80];
            std::snprintf(text, sizeof text, "Error %u executing operation %u of %u", static_cast<unsigned>(r),
                          static_cast<unsigned>(i), static_cast<unsigned>(n));
            dprintf("\nExecuteList: %s", text);
            TagBatchFileProcessed(text);
            stopped = true;
            break;
        }
        Separator();
        dprintf("\n\tEnding Execution of batch operation %s ...", position);
        Separator();
    }

    if (r == KX_OK && !stopped) {
        current_op_tag done{};
        done.opType = 0;
        if (ui) ui->Operation(&done);
        r = TagBatchFileProcessed(nullptr);
        if (r == KX_OK) r = static_cast<KXRESULT>(scope->Done());
    }
    Separator();
    dprintf("\n\n\tEnd Batch Execution (kxRet == %lu)", static_cast<unsigned long>(r));
    Separator();
    PurgeLists();
    delete scope;
    return r;
}

// Apply: the queued operations written as the batch file and either run at
// once, with the model read again from the disks, or handed to the
// boot-time executor with a restart.
#include <cstring>
#include <memory>
#include <new>

#include "core/kxdebug.h"
#include "core/restart.h"
#include "core/uibridge.h"
#include "engine/batch_executor.h"
#include "engine/batch_location.h"
#include "engine/enapi.h"
#include "engine/ntlayer.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"
#include "win32/system.h"

namespace {

int Ask(u32 caption, u32 text, u32 icon) { return ui ? ui->OKCancel(caption, text, icon) : UI_ANSWER_OK; }

void Tell(u32 caption, u32 text, u32 icon) {
    if (ui) ui->MessageBox(caption, text, icon);
}

}  // namespace

void VEngine::RecordWindowsPartition() {
    char dir[KX_MAX_PATH] = {};
    if (GetWindowsDirectoryA(dir, sizeof dir) == 0 || !dir[0]) return;
    char wanted = static_cast<char>(dir[0] & ~0x20);
    // A resized or moved node has dropped its engine record: its view still
    // holds the letter.
    for (VPartition* p = GetFirstPartition(); p; p = GetNextPartition(p)) {
        if (!p->FS() || p->IsFree()) continue;
        char letter = p->pi ? p->pi->driveLetter : p->FS()->GetDriveLetter();
        if (static_cast<char>(letter & ~0x20) != wanted) continue;
        builder->lists.windowsDisk = p->Drive()->diskNumber;
        builder->lists.windowsStart = p->Start();
        builder->lists.windowsCount = p->Size();
        return;
    }
}

KXRESULT VEngine::CommitChanges() {
    if (!builder || !builder->HasOperations()) return KX_OK;
    const bool restart = builder->IsRebootNeeded() != 0;
    // Cancel leaves the queue and the model as they are.
    if (restart && Ask(VS_WARNING_CAPTION, VS_RESTART_NEEDED, UI_ICON_WARNING) != UI_ANSWER_OK) return VM_ERR_CANCELLED;

    KXRESULT r = builder->AddPrefsOp();
    if (r == KX_OK) r = builder->BuildDiskConfig();
    if (r == KX_OK) r = builder->BuildPartitionConfig();
    char path[KX_BATCH_NAME_SIZE] = {};
    bool setActive = false;
    if (r == KX_OK) {
        GetBatchFileDir(path);
        RecordWindowsPartition();
        if (restart) ntSet2ndRebootNeededFlag(1);
        GetBatchFileName(path);
        setActive = HasRebootOperation() != 0;
        r = path[0] ? builder->WriteBatchList(path) : KX_ERR_BAD_ARGUMENT;
    }
    if (r == KX_OK && restart) {
        enSetInRebootProcess(1);
        r = ntDiskInfoBuildVirtual(this);
        if (r == KX_OK) {
            dprintf("Calling Reboot with path %s\n", path);
            r = enBootAndProcessBatch(path, "");
            // A restart that was granted does not come back here: the
            // hand-over is in place but the machine still runs.
            if (r == KX_OK) r = VM_ERR_MUST_RESTART;
        }
    } else if (r == KX_OK) {
        auto exec = std::unique_ptr<KXBatchMgrExec>(new (std::nothrow) KXBatchMgrExec);
        if (!exec) r = VM_ERR_NO_MEMORY;
        if (r == KX_OK) r = exec->ReadBatchList(path);
        if (r == KX_OK) r = exec->ExecuteList();
        else if (exec) exec->PurgeLists();
        if (r == KX_OK) {
            if (exec->changed) disksChanged = 1;
            if (setActive) {
                Tell(VS_REBOOTING_CAPTION, VS_REBOOTING, UI_ICON_INFORMATION);
                enReboot("");
            } else if (kxQueryForceRebootFlag()) {
                if (!lettersNoticeShown) {
                    Tell(VS_WARNING_CAPTION_2, VS_LETTERS_INACCESSIBLE, UI_ICON_WARNING);
                    lettersNoticeShown = 1;
                }
                kxClearForceRebootFlag();
            }
            Clear();
            r = Load(0);
        }
    }
    if (r != KX_OK) {
        Clear();
        Load(0);
        enSetInRebootProcess(0);
    }
    return r;
}

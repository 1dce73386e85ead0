// The batch run itself: read and check, restore boot.ini, lock the image,
// quarantine the Windows partition, run, rebuild the disk registry.
#include <new>
#include <string>

#include "bootexec/bttybridge.h"
#include "bootexec/bttymain.h"
#include "bootexec/console.h"
#include "bootexec/ntregistry.h"
#include "bootexec/ntsystem.h"
#include "core/kxdebug.h"
#include "engine/batch_executor.h"
#include "engine/batch_format.h"
#include "model/textformat.h"

namespace {

unsigned long ul(u32 v) { return static_cast<unsigned long>(v); }

// At boot the planned disk registry goes into place before the tag.
class BOOT_BATCH_EXEC : public KXBatchMgrExec {
public:
    KXRESULT FinishRun() override { return ntDiskInfoRebuild(); }
    void StoppedAfterCut() override {
        if (KXRESULT m = ntDiskInfoMatchDisks()) dprintf("\nBTTYMAIN::Execute error %lu in the disk registry.", ul(m));
    }
};

}  // namespace

KXRESULT BTTYMain::Execute() {
    dprintf("\nBTTYMAIN::Execute ...");
    ntSetIn1stReboot(1);
    KXBatchMgrExec* manager = new (std::nothrow) BOOT_BATCH_EXEC;
    if (!manager) return KX_ERR_NO_MEMORY;
    KXRESULT r = manager->ReadBatchList(batchFileName);
    if (r == KX_ERR_BATCH_PROCESSED) {
        ntSetIn2ndReboot(1);
        r = KX_OK;
    } else if (r != KX_OK) {
        ntQuickBootRestore();
        if (manager->lists.running) {
            // A run cut short that the disks no longer match: the registry
            // describes the disks as they are, then the tag says why nothing
            // more ran.
            if (KXRESULT m = ntDiskInfoMatchDisks()) dprintf("\nBTTYMAIN::Execute error %lu in the disk registry.", ul(m));
            manager->TagRefusal(r);
        }
    } else {
        ntSet2ndRebootNeededFlag(1);
        r = ntQuickBootRestore();
        if (r != KX_OK) {
            dprintf("\nBTTYMAIN::Execute error %lu restoring the boot.ini.", ul(r));
            ntSet2ndRebootNeededFlag(0);
        } else if ((r = ntCommitAndLockImage()) != KX_OK) {
            dprintf("\nBTTYMAIN::Execute error %lu returned from ntCommitAndLockImage().", ul(r));
            ntSet2ndRebootNeededFlag(0);
        } else {
            ntQuarantineWinDir();
            BTTY_UIBRIDGE* bridge = BttyBridge();
            const char* about = bridge ? bridge->GetString(BTS_ABOUT_TO_EXECUTE) : BttyStringText(BTS_ABOUT_TO_EXECUTE);
            ShowStr(kxFormatText(about, {static_cast<const char*>(batchFileName)}).c_str());
            r = manager->ExecuteList();
        }
    }
    if (r != KX_OK && !manager->tagged) {
        dprintf("BTTYMAIN: Error %lu", ul(r));
        kxPrintf("\n");
        BTTY_UIBRIDGE* bridge = BttyBridge();
        const char* format = bridge ? bridge->GetString(BTS_ERROR_IN_BTTYMAIN) : BttyStringText(BTS_ERROR_IN_BTTYMAIN);
        std::string text = kxFormatText(format, {r}).substr(0, 99);
        if (bridge) bridge->ShowError(static_cast<int>(r));
        manager->TagBatchFileProcessed(text.c_str());
    }
    delete manager;
    return r;
}

#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxswitch.h"
#include "core/restart.h"
#include "engine/bootexecute.h"
#include "engine/enapi.h"

KXRESULT enReboot(const char* text) {
    dprintf("\nenReboot ...");
    char* nrb = nullptr;
    if (kxCheckForSwitch("NRB", &nrb, 0) == KX_OK && nrb) {
        dprintf("\nenReboot complete (kxRet == %lu)", 0ul);
        return KX_OK;
    }
    enSetInRebootProcess(1);
    // What the run wrote is on the disks before the machine goes down.
    if (KXRESULT f = kxFlushAllDisks()) dprintf("\nenReboot: flush error %lu", static_cast<unsigned long>(f));
    const ENGINE_HOST& host = enEngineHost();
    KXRESULT r = host.restart ? host.restart(text) : kxReboot(text);
    // No restart is under way after all: the program must go on running.
    if (r != KX_OK) enSetInRebootProcess(0);
    dprintf("\nenReboot complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}

KXRESULT enBootAndProcessBatch(const char* batchFile, const char* logFile) {
    dprintf("\nenBootAndProcessBatch ...");
    KXRESULT r = batchFile && *batchFile ? kxBootAndProcessBatch(batchFile, logFile) : KX_ERR_BAD_ARGUMENT;
    dprintf("\nenBootAndProcessBatch complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}

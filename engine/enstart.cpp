// The engine's life cycle: start (arguments, switches, disk library,
// initialisation, preferences, boot-sector listing) and stop.
#include "core/inspectlog.h"
#include "core/kxdebug.h"
#include "core/kxmem.h"
#include "core/kxswitch.h"
#include "core/legalops.h"
#include "core/tablecheck.h"
#include "engine/diskregistry.h"
#include "engine/enapi.h"
#include "engine/ntlayer.h"

// Nonzero while gpacArgv is a list split here, which FreeOwnedArgs must free; zero while it is the
// caller's.
int gMyArgv = 0;
u32 uiEngineStartState = ENGINE_NOT_STARTED;
PREFERENCES* gPrefs = nullptr;
char* BatchFilePath = nullptr;
int bIsWindowsRunning = 0;
int bIsDesqViewRunning = 0;
int bIsDosShellRunning = 0;

namespace {

unsigned long ul(u32 v) { return static_cast<unsigned long>(v); }

const char* const kDashes =
    "\n-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-";

// A switch counts as present only if the lookup succeeds and also gives a pointer. When it is
// absent, the caller's value stays as it was.
bool HasSwitch(const char* name, char** value = nullptr) {
    char* found = nullptr;
    if (kxCheckForSwitch(name, &found, 0) != KX_OK || !found) return false;
    if (value) *value = found;
    return true;
}

void SplitCommandLine() {
    int n = CountCommandLineArgs(gpcCmdLine);
    // One pointer more than there are arguments, all zeroed, so the list ends in a null as an argv
    // does.
    char** list = new char*[static_cast<std::size_t>(n) + 1]();
    CreateCommandLineArgList(gpcCmdLine, list);
    giArgc = n;
    gpacArgv = list;
    gMyArgv = 1;
    gulCmdLineFlags = (gulCmdLineFlags & ~CMDLINE_UNSPLIT) | CMDLINE_ARGLIST;
}

// The caller's list is its own; only the one split here is freed.
void FreeOwnedArgs() {
    if (gMyArgv && gpacArgv) {
        for (int i = 0; i < giArgc; ++i) delete[] gpacArgv[i];
        delete[] gpacArgv;
    }
    gMyArgv = 0;
    gpacArgv = nullptr;
    giArgc = 0;
    gulCmdLineFlags &= ~CMDLINE_ARGLIST;
}

void PrintBootSectors() {
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next) PrintBootSect(pi);
}

}  // namespace

// uiEngineStartState records how far the start came, and enStopEngine undoes just that much. If
// enInitializeEngine fails, the library stays open in state ENGINE_LIBRARY_OPEN until enStopEngine
// closes it.
KXRESULT enStartEngine(u32 flags, char* cmdLine, int argc, char** argv, u32* out) {
    uiEngineStartState = ENGINE_NOT_STARTED;
    gulCmdLineFlags = flags & (CMDLINE_UNSPLIT | CMDLINE_ARGLIST);
    gpcCmdLine = cmdLine;
    // Without a list the count is forced to zero and the list flag dropped, so neither describes
    // arguments that are not there.
    giArgc = argv ? argc : 0;
    gpacArgv = argv;
    if (!argv) gulCmdLineFlags &= ~CMDLINE_ARGLIST;
    StartInspectLog();

    gMyArgv = 0;
    if (cmdLine && (flags & EN_START_SPLIT_CMDLINE)) SplitCommandLine();
    else gulCmdLineFlags &= ~CMDLINE_UNSPLIT;

    char* dbg = nullptr;
    if (HasSwitch("DBG", &dbg)) kxEnableDebugMessages(dbg);
    dprintf("%s", kDashes);
    dprintf("\n\n\tBegin Engine Initialization ...");
    dprintf("\n%s", kDashes);

    if (HasSwitch("UVM")) kxMemSetUseVirtual();
    dprintf("\nenStartEngine (command line: %s) ...", cmdLine ? cmdLine : "");
    if (out) *out = 0;
    bIsWindowsRunning = IsWindowsRunning();
    bIsDesqViewRunning = IsDesqViewRunning();
    bIsDosShellRunning = IsDosShellRunning();
    if (HasSwitch("NBS")) engFlags |= ENG_NO_BAD_SECTOR_TEST;
    // Tested after NBS and clearing its bit, so CBS wins in whatever order the two were given.
    if (HasSwitch("CBS")) engFlags = (engFlags & ~ENG_NO_BAD_SECTOR_TEST) | ENG_CHECK_BAD_SECTORS;

    enLinkEngineCalls();
    // Each FAT volume is measured once, by the pass after the disks are read.
    struct RoomModeScope {
        // Puts the mode back on every way out, a failed open included.
        ~RoomModeScope() { kxSetFatRoomMode(FAT_ROOM_OWN_MEASURE); }
    } roomMode;
    kxSetFatRoomMode(FAT_ROOM_DEFERRED);
    KXRESULT r = kxLibOpen();
    if (r == KX_OK) {
        uiEngineStartState = ENGINE_LIBRARY_OPEN;
        kxSetFatRoomMode(FAT_ROOM_FROM_MEASURE);
        r = enInitializeEngine();
        // Set back here already, since the recovery and the listing below run before the scope
        // ends.
        kxSetFatRoomMode(FAT_ROOM_OWN_MEASURE);
        if (r == KX_OK) {
            uiEngineStartState = ENGINE_INITIALISED;
            // A change that cannot be finished does not fail the start: the call returns KX_OK and
            // leaves its outcome in the debug output.
            enRecoverInterrupted();
            gPrefs = new PREFERENCES;
            // Has to run before StopInspectingLog, as the listing belongs in the inspection log.
            PrintBootSectors();
        }
    } else {
        // The disks read before the open failed are not kept for the next start.
        kxLibClose();
    }
    StopInspectingLog();
    dprintf("\nenStartEngine complete (kxRet == %lu)", ul(r));
    return r;
}

// May follow a failed start or an earlier stop: the state decides what is closed, and the pointers
// freed here are null afterwards.
KXRESULT enStopEngine() {
    dprintf("\nenStopEngine ...");
    KXRESULT r = KX_OK;
    // Runs while the library is still open. A failure is only reported and does not change the
    // result.
    if (uiEngineStartState == ENGINE_INITIALISED && !enEngineHost().bootTime) {
        KXRESULT rebuilt = ntDiskInfoRebuild();
        if (rebuilt != KX_OK) dprintf("enStopEngine: error %d writing HKLM\\SYSTEM\\DISK\n", static_cast<int>(rebuilt));
    }
    // Relies on the order of the state values: ENGINE_INITIALISED must not be below
    // ENGINE_LIBRARY_OPEN.
    if (uiEngineStartState >= ENGINE_LIBRARY_OPEN) r = kxLibClose();
    uiEngineStartState = ENGINE_NOT_STARTED;
    FreeOwnedArgs();
    enUnlinkEngineCalls();
    delete gPrefs;
    gPrefs = nullptr;
    dprintf("\nenStopEngine complete (kxRet == %lu)", ul(r));
    // Comes after the closing message, which would otherwise be lost.
    kxDisableDebugMessages();
    delete[] BatchFilePath;
    BatchFilePath = nullptr;
    return r;
}

KXRESULT enGetDiskInfo(disk_info_tag** out) { return kxGetDiskInfo(out); }

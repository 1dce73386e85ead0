// The engine operations these layers call, as the tests see them: the dumps
// and the rebuilds from the drive layouts are counted, the restart goes to the restart service as the engine's does.
#include "engine_doubles.h"

#include "core/restart.h"

int gDiskInfoShown = 0;
int gLayoutsShown = 0;
int gLiveRebuilds = 0;

void ntDiskInfoShow(const _DISK_CONFIG_HEADER*) { ++gDiskInfoShown; }
void ntPrintDriveLayout(const DRIVE_LAYOUT_INFORMATION*) { ++gLayoutsShown; }
KXRESULT enReboot(const char* text) { return kxReboot(text); }
KXRESULT ntDiskInfoRebuildLive() { return ++gLiveRebuilds, KX_OK; }

int nt2ndRebootNeededFlag = 0;
u32 nt2ndRebootNeeded() { return static_cast<u32>(nt2ndRebootNeededFlag); }
void ntSet2ndRebootNeededFlag(int value) { nt2ndRebootNeededFlag = value; }

// The second-restart flag: set when a change needs the boot-time executor
// (the model's commit and resize), read by the batch writer and, at boot,
// by the executor's restore and disk-registry rename. One flag for both
// programs.
#include "core/kxdebug.h"
#include "engine/ntlayer.h"

int nt2ndRebootNeededFlag = 0;

u32 nt2ndRebootNeeded() { return static_cast<u32>(nt2ndRebootNeededFlag); }

void ntSet2ndRebootNeededFlag(int value) {
    dprintf("\r\n\r\n***** 2ndRebootNeeded *****\r\n\r\n");
    nt2ndRebootNeededFlag = value;
}

// The run's restart flags.
#include "bootexec/ntregistry.h"
#include "core/kxdebug.h"

int nt2ndRebootNeededFlag = 0;
int ntIn1stRebootFlag = 0;
int ntIn2ndRebootFlag = 0;

u32 nt2ndRebootNeeded() { return static_cast<u32>(nt2ndRebootNeededFlag); }

void ntSet2ndRebootNeededFlag(int value) {
    dprintf("\nntSet2ndRebootNeededFlag (%d)", value);
    nt2ndRebootNeededFlag = value;
}

void ntSetIn1stReboot(int value) {
    dprintf("\r\n\r\n***** In1stReboot *****\r\n\r\n");
    ntIn1stRebootFlag = value;
}

void ntSetIn2ndReboot(int value) {
    dprintf("\r\n\r\n***** In2ndReboot *****\r\n\r\n");
    ntIn2ndRebootFlag = value;
}

// The run's phase markers. The second-restart flag itself is the engine's,
// shared with the windowed build.
#include "bootexec/ntregistry.h"
#include "core/kxdebug.h"

int ntIn1stRebootFlag = 0;
int ntIn2ndRebootFlag = 0;

void ntSetIn1stReboot(int value) {
    dprintf("\r\n\r\n***** In1stReboot *****\r\n\r\n");
    ntIn1stRebootFlag = value;
}

void ntSetIn2ndReboot(int value) {
    dprintf("\r\n\r\n***** In2ndReboot *****\r\n\r\n");
    ntIn2ndRebootFlag = value;
}

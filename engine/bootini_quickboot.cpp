// The windowed program's quick boot: boot.ini set to start Windows at once,
// then the restart.
#include "engine/bootini.h"
#include "engine/enapi.h"

KXRESULT ntQuickBoot() {
    const ENGINE_HOST& host = enEngineHost();
    if (host.quickBoot) return host.quickBoot();
    KXRESULT r = ntQuickBootSetup();
    if (r != KX_OK) return r;
    return enReboot(nullptr);
}

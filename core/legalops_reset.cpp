#include "core/legalops.h"

KXRESULT kxResetLegalOps(disk_info_tag* di) {
    for (partition_info_tag* p = di ? di->firstPi : nullptr; p; p = p->next) kxLegalOps(p);
    return KX_OK;
}

// From the head of the chain, so that a first disk passed over at start
// (a removable drive) does not leave every record without its operations.
KXRESULT kxResetLegalOps() {
    for (disk_info_tag* di = diFirst; di; di = di->next) kxResetLegalOps(di);
    return KX_OK;
}

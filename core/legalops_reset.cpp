#include "core/legalops.h"

KXRESULT kxResetLegalOps(disk_info_tag* di) {
    for (partition_info_tag* p = di ? di->firstPi : nullptr; p; p = p->next) kxLegalOps(p);
    return KX_OK;
}

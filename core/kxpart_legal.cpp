#include "core/legalops.h"

KXRESULT kxLegalOps(partition_info_tag* pi) {
    pi->flags &= ~(PI_OPERATION_BITS | PI_BEYOND_1024);
    if (kxPiEnd(pi) > pi->disk->sectorsBelow1024) pi->flags |= PI_BEYOND_1024;
    // The rules for the operations allowed wait for the legal-operations
    // code; until then no operation is offered on any record.
    return KX_OK;
}

// Wait for the move room and resize bounds.
#include "core/kxpartedit.h"
#include "engine/enapi.h"

KXRESULT enGetMoveInfo(partition_info_tag*, move_info_tag* out) {
    *out = {};
    return KX_ERR_NOT_SUPPORTED;
}
KXRESULT enGetResizeInfo(partition_info_tag*, resize_info_tag* out) {
    *out = {};
    return KX_ERR_NOT_SUPPORTED;
}

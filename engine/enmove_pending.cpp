// The partition move is being built: until then each entry answers "not
// supported", so no caller takes a move for done.
#include "core/kxpartedit.h"
#include "engine/enmove.h"

KXRESULT kxMove(partition_info_tag*, u32, u32) { return KX_ERR_NOT_SUPPORTED; }
KXRESULT MoveVolume(partition_info_tag*, partition_info_tag*, u32* state, u32, u32) {
    if (state) *state = MOVE_STATE_UNDOABLE;
    return KX_ERR_NOT_SUPPORTED;
}
KXRESULT Check(partition_info_tag*) { return KX_ERR_NOT_SUPPORTED; }
KXRESULT kxResize(partition_info_tag*, u32, u32, u32* out) {
    if (out) *out = 0;
    return KX_ERR_NOT_SUPPORTED;
}

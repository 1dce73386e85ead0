#include "core/kxpartedit.h"
#include "core/restartflags.h"
#include "core/tablecheck.h"
#include "ptedit_util.h"

using namespace ptedit;

KXRESULT kxChangePartType(partition_info_tag* pi, u8 type, u8 fsKind) {
    // Without a table entry there is no type byte to change; an index read
    // off the chain must never address past the sector.
    if (pi->tableIndex > 3 || pi->tableSector == PI_NO_TABLE_SECTOR) return KX_ERR_BAD_ARGUMENT;
    SectorBuf buf;
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    if (KXRESULT r = phyRead(pi->disk, pi->tableSector, buf.get(), 1)) return r;
    EntryAt(buf.get(), pi->tableIndex)[4] = type;
    if (KXRESULT r = phyWrite(pi->disk, pi->tableSector, buf.get(), 1)) return r;
    if (type == PT_TYPE_RECOVERABLE) {
        pi->flags |= PI_HIDDEN_RECOVERABLE;
        return KX_OK;
    }
    pi->type = type;
    pi->fsKind = fsKind;
    pi->flags &= ~(PI_HIDDEN_RECOVERABLE | PI_KNOWN_TYPE);
    if (kxIsKnownPtType(type)) pi->flags |= PI_KNOWN_TYPE;
    kxSeeIfRebootNeededAndSetFlag(REBOOT_OP_CHANGE_TYPE, pi);
    return KX_OK;
}

/*
 * Copies a partition's place, type and kind to the saved fields a move's undo restores.
 */
#include "core/kxpart.h"
#include "engine/enmove.h"

void SaveState(partition_info_tag* pi) {
    pi->savedStart = pi->startSector;
    pi->savedCount = pi->sectorCount;
    pi->savedTableSector = pi->tableSector;
    pi->savedIndex = pi->tableIndex;
    pi->savedType = pi->type;
    pi->savedKind = pi->fsKind;
}

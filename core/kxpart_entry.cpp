/*
 * Converts a partition table entry between its 16 little-endian bytes on disk and the struct,
 * field by field, so that struct padding and host byte order play no part.
 */
#include <cstring>

#include "core/kxle.h"
#include "core/kxpart.h"

void kxUnpackPartEntry(const u8* raw, PartEntry_tag* e) {
    e->bootIndicator = raw[0];
    std::memcpy(e->begin.b, raw + 1, 3);
    e->type = raw[4];
    std::memcpy(e->end.b, raw + 5, 3);
    e->startSector = kxGetLe32(raw + 8);
    e->sectorCount = kxGetLe32(raw + 12);
}

void kxPackPartEntry(const PartEntry_tag& e, u8* raw) {
    raw[0] = e.bootIndicator;
    std::memcpy(raw + 1, e.begin.b, 3);
    raw[4] = e.type;
    std::memcpy(raw + 5, e.end.b, 3);
    kxPutLe32(raw + 8, e.startSector);
    kxPutLe32(raw + 12, e.sectorCount);
}

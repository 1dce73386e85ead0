// The model's table entries keep their CHS addresses as an MBR entry holds
// them, so what the user sees is what the table will say.
#include "engine/vmodel.h"

void GeometryLbaToChs(const VGeometry* g, u32 sector, u16* cylinder, u16* head, u16* sectorOut) {
    u32 perCylinder = g ? u32{g->heads} * g->sectorsPerTrack : 0;
    if (!perCylinder) {
        *cylinder = *head = *sectorOut = 0;
        return;
    }
    u32 cyl = sector / perCylinder;
    if (cyl >= 1024) {
        *cylinder = 1023;
        *head = 255;
        *sectorOut = 63;
        return;
    }
    *cylinder = static_cast<u16>(cyl);
    *head = static_cast<u16>(sector % perCylinder / g->sectorsPerTrack);
    *sectorOut = static_cast<u16>(sector % g->sectorsPerTrack + 1);
}

VPartEntry::VPartEntry(u8 boot, u8 typeByte, u32 start, u32 count, const VGeometry* geom)
    : type(typeByte), bootIndicator(boot), geometry(geom) {
    SetRange(start, count);
}

void VPartEntry::SetRange(u32 start, u32 count) {
    startSector = start;
    sectorCount = count;
    u16 c = 0, h = 0, s = 0;
    GeometryLbaToChs(geometry, start, &c, &h, &s);
    startChs.SetCyl(c);
    startChs.SetHead(h);
    startChs.SetSect(s);
    GeometryLbaToChs(geometry, count ? start + count - 1 : start, &c, &h, &s);
    endChs.SetCyl(c);
    endChs.SetHead(h);
    endChs.SetSect(s);
}

/*
 * Converts linear sector numbers to cylinder/head/sector and packs them into partition table
 * addresses, whose cylinder has 10 bits. All conversions go through log2chs, so they agree on zero
 * geometry and rounding.
 */
#include "core/chs.h"

// Example: 123456 with 15 heads and 17 sectors is track 7262, remainder 2, giving 484/2/3.
void log2chs(u32 lba, u32 heads, u32 sectorsPerTrack, u32* cyl, u32* head, u32* sect) {
    // Avoids dividing by zero. Real sectors count from 1, so 0/0/0 cannot be mistaken for an
    // address.
    if (heads == 0 || sectorsPerTrack == 0) {
        *cyl = *head = *sect = 0;
        return;
    }
    const u32 track = lba / sectorsPerTrack;
    *sect = lba % sectorsPerTrack + 1;
    *head = track % heads;
    *cyl = track / heads;
}

// The outputs are written even on error, and the cylinder keeps 16 bits: 133674 becomes 2602.
KXRESULT kxLog2Chs(u32 lba, u32 heads, u32 sectorsPerTrack, u16* cyl, u16* head, u16* sect) {
    u32 c, h, s;
    log2chs(lba, heads, sectorsPerTrack, &c, &h, &s);
    *cyl = static_cast<u16>(c);
    *head = static_cast<u16>(h);
    *sect = static_cast<u16>(s);
    return heads == 0 || sectorsPerTrack == 0 ? KX_ERR_BAD_ARGUMENT : KX_OK;
}

u32 Sect2Cyl(u32 heads, u32 sectorsPerTrack, u32 lba) {
    u32 c, h, s;
    log2chs(lba, heads, sectorsPerTrack, &c, &h, &s);
    return c;
}

static void setTriple(BIOS_HSC& a, u32 c, u32 h, u32 s) {
    a.SetCyl(static_cast<u16>(c));
    a.SetHead(static_cast<u16>(h));
    a.SetSect(static_cast<u16>(s));
}

void BIOS_HSC::SetLogSect(u32 lba, u32 heads, u32 sectorsPerTrack) {
    u32 c, h, s;
    log2chs(lba, heads, sectorsPerTrack, &c, &h, &s);
    setTriple(*this, c, h, s);
}

void BIOS_HSC::SetTableBegin(u32 lba, u32 heads, u32 sectorsPerTrack) {
    u32 c, h, s;
    log2chs(lba, heads, sectorsPerTrack, &c, &h, &s);
    setTriple(*this, c > CHS_MAX_CYLINDER ? CHS_MAX_CYLINDER : c, h, s);
}

void BIOS_HSC::SetTableEnd(u32 lba, u32 heads, u32 sectorsPerTrack) {
    u32 c, h, s;
    log2chs(lba, heads, sectorsPerTrack, &c, &h, &s);
    // Zero geometry yields cylinder 0, so heads - 1 is not reached with no heads.
    if (c > CHS_MAX_CYLINDER)
        setTriple(*this, CHS_MAX_CYLINDER, heads - 1, sectorsPerTrack);
    else
        setTriple(*this, c, h, s);
}

int LargeDrivePlaceholders(u32 cyl, u32 head, u32 sect, u32 heads, u32 sectorsPerTrack, u8 type,
                           u32 lba) {
    if (cyl == CHS_MAX_CYLINDER || (cyl == CHS_MAX_CYLINDER - 1 && type == 0x65)) return 1;
    switch (type) {
    case 0x0C: case 0x0E: case 0x0F: case 0x1C: case 0x1E:  // addressed by LBA
        return 1;
    default:
        break;
    }
    u32 c, h, s;
    log2chs(lba, heads, sectorsPerTrack, &c, &h, &s);
    // A wrapped cylinder also counts: true 1029 stored as 5.
    return c > CHS_MAX_CYLINDER && cyl == (c & 0x3FF) && head == h && sect == s;
}

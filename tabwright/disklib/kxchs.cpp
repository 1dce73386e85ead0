/*
 * Converts between linear sector numbers and cylinder/head/sector addresses for a given drive
 * geometry. The packed form is three bytes: the head, then the sector in six bits with cylinder
 * bits 8-9 above it, then the low cylinder byte. Sectors count from 1, cylinders and heads from 0.
 */
#include "disklib/kxchs.h"

#include "disklib/kxsystem.h"

void LbaToChs(const KXDrive* drive, u32 sector, u32* cylinder, u32* head, u32* sect) {
    // Drives without heads or sectors are never listed; this keeps a stray
    // caller from dividing by zero.
    if (drive->heads == 0 || drive->sectorsPerTrack == 0) {
        *cylinder = *head = *sect = 0;
        return;
    }
    const u32 track = sector / drive->sectorsPerTrack;
    *sect = sector % drive->sectorsPerTrack + 1;
    *head = track % drive->heads;
    *cylinder = track / drive->heads;
}

u64 ChsToLba(const KXDrive* drive, const u8* chs) {
    const u64 track = static_cast<u64>(ChsCylinder(chs)) * drive->heads + ChsHead(chs);
    return track * drive->sectorsPerTrack + ChsSector(chs) - 1;
}

void SetChsCylinder(u8* chs, u32 cylinder) {
    // Ten bits hold the cylinder; without the limit 1024 would wrap to 0.
    if (cylinder >= 1024) cylinder = 1023;
    // For cylinder 768 the shift gives 0xC0.
    chs[1] = static_cast<u8>((chs[1] & 0x3F) | ((cylinder >> 2) & 0xC0));
    chs[2] = static_cast<u8>(cylinder);
}

void LbaToChsBytes(const KXDrive* drive, u32 sector, u8* chs) {
    u32 c, h, s;
    LbaToChs(drive, sector, &c, &h, &s);
    chs[0] = static_cast<u8>(h);
    chs[1] = static_cast<u8>(s & 0x3F);
    // Comes last, as it merges its bits into the sector byte.
    SetChsCylinder(chs, c);
}

bool RangesOverlap(u64 a, u64 b, u64 c, u64 d) {
    return (c >= a && b >= d) || (a >= c && d >= b) || (a < c && c < b) || (a < d && d <= b);
}

bool IsChsUnverifiable(const KXDrive* drive, const u8* chs, u8 type) {
    const u32 c = ChsCylinder(chs), h = ChsHead(chs), s = ChsSector(chs);
    // The highest address may stand for a cylinder that was cut to 1023.
    if (c == 1023 && h == drive->heads - 1 && s == drive->sectorsPerTrack) return true;
    if (c == 1023 && h == 255 && s == 63) return true;
    if (c == 1022 && type == 0x65) return true;
    switch (type) {
    case 0x0C: case 0x0E: case 0x0F: case 0x1C: case 0x1E: return true;
    default: return false;
    }
}

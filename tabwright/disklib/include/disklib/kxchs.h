// Cylinder/head/sector addresses of partition-table entries on one drive's
// geometry. A packed address is the entry's three bytes: head; sector in
// bits 0-5 with cylinder bits 8-9 in bits 6-7; cylinder bits 0-7.
#pragma once

#include "disklib/kxtypes.h"

class KXDrive;

inline u32 ChsHead(const u8* chs) { return chs[0]; }
inline u32 ChsSector(const u8* chs) { return chs[1] & 0x3Fu; }
inline u32 ChsCylinder(const u8* chs) { return static_cast<u32>((chs[1] & 0xC0) << 2) | chs[2]; }

// The true address of a sector; the cylinder is not cut to 10 bits.
void LbaToChs(const KXDrive* drive, u32 sector, u32* cylinder, u32* head, u32* sect);
// The sector a packed address names. Wide, so that a sector field of 0 or a
// large geometry cannot wrap into a plausible sector number.
u64 ChsToLba(const KXDrive* drive, const u8* chs);
void LbaToChsBytes(const KXDrive* drive, u32 sector, u8* chs);
// Cylinders of 1024 and more are stored as 1023; the sector bits stay.
void SetChsCylinder(u8* chs, u32 cylinder);

// Ranges [a, b) and [c, d).
bool RangesOverlap(u64 a, u64 b, u64 c, u64 d);

// Addresses that stand for "past cylinder 1023" rather than a position, and
// the types whose entries are addressed by LBA alone.
bool IsChsUnverifiable(const KXDrive* drive, const u8* chs, u8 type);

// Cylinder/head/sector addressing of partition-table entries and boot-manager
// records. Geometry is the disk's heads and sectors per track; a zero in either
// gives the all-zero address (sector 0 never names a real sector).
#pragma once

#include "core/kxtypes.h"

struct disk_info_tag;

// The packed three-byte address exactly as stored in a table entry:
// byte 0 head, byte 1 sector (bits 0-5) and cylinder bits 8-9 (bits 6-7),
// byte 2 cylinder bits 0-7.
struct BIOS_HSC {
    u8 b[3] = {0, 0, 0};

    u16 Head() const { return b[0]; }
    u16 Sect() const { return static_cast<u16>(b[1] & 0x3F); }
    u16 Cyl() const { return static_cast<u16>(((b[1] & 0xC0) << 2) | b[2]); }

    void SetHead(u16 head) { b[0] = static_cast<u8>(head); }
    void SetSect(u16 sect) { b[1] = static_cast<u8>((b[1] & 0xC0) | (sect & 0x3F)); }
    // Keeps only the low 10 bits: no clamping.
    void SetCyl(u16 cyl) {
        b[2] = static_cast<u8>(cyl);
        b[1] = static_cast<u8>((b[1] & 0x3F) | (((cyl >> 8) << 6) & 0xC0));
    }

    // The true address of an LBA (cylinder wraps at 1024).
    void SetLogSect(u32 lba, u32 heads, u32 sectorsPerTrack);

    // What every table writer stores: past cylinder 1023 the begin address
    // becomes cylinder 1023 with the true head and sector, the end address
    // 1023 / heads - 1 / sectors per track.
    void SetTableBegin(u32 lba, u32 heads, u32 sectorsPerTrack);
    void SetTableEnd(u32 lba, u32 heads, u32 sectorsPerTrack);

    // The same with the geometry of a disk record (a null record has none).
    void SetLogSect(u32 lba, const disk_info_tag* di);
    void SetTableBegin(u32 lba, const disk_info_tag* di);
    void SetTableEnd(u32 lba, const disk_info_tag* di);
};
static_assert(sizeof(BIOS_HSC) == 3);

inline constexpr u32 CHS_MAX_CYLINDER = 1023;

void log2chs(u32 lba, u32 heads, u32 sectorsPerTrack, u32* cyl, u32* head, u32* sect);
void log2chs(u32 lba, const disk_info_tag* di, u32* cyl, u32* head, u32* sect);

// 0, or 4 when the geometry has no heads or no sectors per track (outputs 0).
KXRESULT kxLog2Chs(u32 lba, u32 heads, u32 sectorsPerTrack, u16* cyl, u16* head, u16* sect);
KXRESULT kxLog2Chs(u32 lba, const disk_info_tag* di, u16* cyl, u16* head, u16* sect);

// The cylinder an LBA lies in, not limited to 10 bits.
u32 Sect2Cyl(u32 heads, u32 sectorsPerTrack, u32 lba);
u32 Sect2Cyl(const disk_info_tag* di, u32 lba);

// Non-zero when a stored address is one of the placeholders that large disks
// carry instead of the true address of lba (so a table check must not flag it).
int LargeDrivePlaceholders(u32 cyl, u32 head, u32 sect, u32 heads, u32 sectorsPerTrack, u8 type,
                           u32 lba);
int LargeDrivePlaceholders(u32 cyl, u32 head, u32 sect, const disk_info_tag* di, u8 type, u32 lba);

// The FAT boot sector (BIOS parameter block) and the FAT32 information
// sector, read and written field by field in little-endian order.
#pragma once

#include <cstring>

#include "core/kxle.h"
#include "core/kxtypes.h"

// Byte offsets of the boot sector fields.
inline constexpr u32 BS_JUMP = 0;
inline constexpr u32 BS_OEM_NAME = 3;
inline constexpr u32 BS_BYTES_PER_SECT = 11;
inline constexpr u32 BS_SECTS_PER_CLUST = 13;
inline constexpr u32 BS_RESERVED_SECTS = 14;
inline constexpr u32 BS_NUM_FATS = 16;
inline constexpr u32 BS_ROOT_ENTRIES = 17;
inline constexpr u32 BS_TOTAL_SECTS16 = 19;
inline constexpr u32 BS_MEDIA = 21;
inline constexpr u32 BS_SECTS_PER_FAT16 = 22;
inline constexpr u32 BS_SECTS_PER_TRACK = 24;
inline constexpr u32 BS_HEADS = 26;
inline constexpr u32 BS_HIDDEN_SECTS = 28;
inline constexpr u32 BS_TOTAL_SECTS32 = 32;
// FAT12/FAT16 extended block.
inline constexpr u32 BS_DRIVE_NUMBER = 36;
inline constexpr u32 BS_EXT_SIGNATURE = 38;
inline constexpr u32 BS_SERIAL = 39;
inline constexpr u32 BS_LABEL = 43;
inline constexpr u32 BS_FS_TYPE = 54;
inline constexpr u32 BS_CODE = 62;  // boot code after the FAT12/FAT16 block
// FAT32 block.
inline constexpr u32 BS32_SECTS_PER_FAT = 36;
inline constexpr u32 BS32_EXT_FLAGS = 40;
inline constexpr u32 BS32_FS_VERSION = 42;
inline constexpr u32 BS32_ROOT_CLUST = 44;
inline constexpr u32 BS32_FSINFO_SECT = 48;
inline constexpr u32 BS32_BACKUP_BOOT = 50;
inline constexpr u32 BS32_DRIVE_NUMBER = 64;
inline constexpr u32 BS32_EXT_SIGNATURE = 66;
inline constexpr u32 BS32_SERIAL = 67;
inline constexpr u32 BS32_LABEL = 71;
inline constexpr u32 BS32_FS_TYPE = 82;
inline constexpr u32 BS32_CODE = 90;  // boot code after the FAT32 block
inline constexpr u32 BS_SIGNATURE = 510;

inline constexpr u16 BOOT_SIGNATURE = 0xAA55;
inline constexpr u8 BOOT_EXT_SIGNATURE = 0x29;
inline constexpr u8 BOOT_MEDIA_FIXED = 0xF8;
inline constexpr u32 BOOT_LABEL_LEN = 11;

// FAT32 extended flags: bit 7 set, only the FAT numbered in bits 0-3 is active.
inline constexpr u16 EXT_FLAGS_NOT_MIRRORED = 0x80;
inline constexpr u16 EXT_FLAGS_ACTIVE_MASK = 0x0F;

struct BootSect_tag {
    u8 b[512];

    u16 Get16(u32 off) const { return kxGetLe16(b + off); }
    u32 Get32(u32 off) const { return kxGetLe32(b + off); }
    void Put16(u32 off, u16 v) { kxPutLe16(b + off, v); }
    void Put32(u32 off, u32 v) { kxPutLe32(b + off, v); }
    void PutText(u32 off, const char* text, u32 len) {  // space padded
        u32 n = text ? static_cast<u32>(strnlen(text, len)) : 0;
        std::memcpy(b + off, text, n);
        std::memset(b + off + n, ' ', len - n);
    }

    u16 BytesPerSect() const { return Get16(BS_BYTES_PER_SECT); }
    u8 SectsPerClust() const { return b[BS_SECTS_PER_CLUST]; }
    u16 ReservedSects() const { return Get16(BS_RESERVED_SECTS); }
    u8 NumFats() const { return b[BS_NUM_FATS]; }
    u16 RootEntries() const { return Get16(BS_ROOT_ENTRIES); }
    u16 TotalSects16() const { return Get16(BS_TOTAL_SECTS16); }
    u16 SectsPerFat16() const { return Get16(BS_SECTS_PER_FAT16); }
    u32 HiddenSects() const { return Get32(BS_HIDDEN_SECTS); }
    u32 TotalSects32() const { return Get32(BS_TOTAL_SECTS32); }
    u16 Signature() const { return Get16(BS_SIGNATURE); }
    // A FAT32 boot sector has no 16-bit FAT size.
    bool IsFat32Form() const { return SectsPerFat16() == 0; }
    // The FAT32 form wants the four bytes 00 00 55 AA at 508.
    bool HasFat32Signature() const { return Get32(508) == 0xAA550000u; }
};
static_assert(sizeof(BootSect_tag) == 512);

using FAT_BOOT_SECT = BootSect_tag;

// The FAT32 information sector.
inline constexpr u32 FSINFO_LEAD_SIG = 0;
inline constexpr u32 FSINFO_STRUCT_SIG = 484;
inline constexpr u32 FSINFO_FREE_COUNT = 488;
inline constexpr u32 FSINFO_NEXT_FREE = 492;
inline constexpr u32 FSINFO_TRAIL_SIG = 508;
inline constexpr u32 FSINFO_LEAD_VALUE = 0x41615252u;
inline constexpr u32 FSINFO_STRUCT_VALUE = 0x61417272u;
inline constexpr u32 FSINFO_TRAIL_VALUE = 0xAA550000u;

// The 32-byte FAT directory entry, read and written through little-endian
// accessors so that a sector buffer can be used in place.
#pragma once

#include "core/kxle.h"
#include "core/kxtypes.h"

inline constexpr u8 FAT_ATTR_READONLY = 0x01;
inline constexpr u8 FAT_ATTR_HIDDEN = 0x02;
inline constexpr u8 FAT_ATTR_SYSTEM = 0x04;
inline constexpr u8 FAT_ATTR_LABEL = 0x08;
inline constexpr u8 FAT_ATTR_DIR = 0x10;
inline constexpr u8 FAT_ATTR_ARCHIVE = 0x20;
inline constexpr u8 FAT_ATTR_LFN = 0x0F;  // exactly this value: a long-name entry

inline constexpr u8 FAT_ENTRY_END = 0x00;
inline constexpr u8 FAT_ENTRY_DELETED = 0xE5;
inline constexpr u32 FAT_DIRENTRY_SIZE = 32;
inline constexpr u32 FAT_NAME_LEN = 11;

struct FAT_DIRENTRY {
    u8 name[FAT_NAME_LEN];  // 8 + 3, space-padded
    u8 attr;
    u8 ntFlags;
    u8 createTenths;
    u8 createTime[2];
    u8 createDate[2];
    u8 accessDate[2];
    u8 clustHi[2];  // FAT32: high word of the start cluster; else the OS/2 EA handle
    u8 time[2];
    u8 date[2];
    u8 clustLo[2];
    u8 size[4];

    bool IsEnd() const { return name[0] == FAT_ENTRY_END; }
    bool IsDeleted() const { return name[0] == FAT_ENTRY_DELETED; }
    bool InUse() const { return !IsEnd() && !IsDeleted(); }
    bool IsLfn() const { return attr == FAT_ATTR_LFN; }
    bool IsDot() const { return name[0] == '.'; }

    u16 GetHigh() const { return kxGetLe16(clustHi); }
    void SetHigh(u16 v) { kxPutLe16(clustHi, v); }
    u16 GetLow() const { return kxGetLe16(clustLo); }
    void SetLow(u16 v) { kxPutLe16(clustLo, v); }
    u16 GetTime() const { return kxGetLe16(time); }
    void SetTime(u16 v) { kxPutLe16(time, v); }
    u16 GetDate() const { return kxGetLe16(date); }
    void SetDate(u16 v) { kxPutLe16(date, v); }
    u32 GetSize() const { return kxGetLe32(size); }
    void SetSize(u32 v) { kxPutLe32(size, v); }
};
static_assert(sizeof(FAT_DIRENTRY) == FAT_DIRENTRY_SIZE);

// Entry i of a directory sector held in a byte buffer.
inline FAT_DIRENTRY* FatEntryAt(u8* sector, u32 i) {
    return reinterpret_cast<FAT_DIRENTRY*>(sector + i * FAT_DIRENTRY_SIZE);
}
inline const FAT_DIRENTRY* FatEntryAt(const u8* sector, u32 i) {
    return reinterpret_cast<const FAT_DIRENTRY*>(sector + i * FAT_DIRENTRY_SIZE);
}

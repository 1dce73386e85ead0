// Types and little-endian access of the editor's disk library. The editor
// shares no code with the engine, so it keeps its own few helpers.
#pragma once

#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

inline constexpr u32 KXD_SECTOR_SIZE = 512;

inline u16 kxdGet16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
inline u32 kxdGet32(const u8* p) { return kxdGet16(p) | static_cast<u32>(kxdGet16(p + 2)) << 16; }
inline u64 kxdGet64(const u8* p) { return kxdGet32(p) | static_cast<u64>(kxdGet32(p + 4)) << 32; }

inline void kxdPut16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
inline void kxdPut32(u8* p, u32 v) {
    kxdPut16(p, static_cast<u16>(v));
    kxdPut16(p + 2, static_cast<u16>(v >> 16));
}
inline void kxdPut64(u8* p, u64 v) {
    kxdPut32(p, static_cast<u32>(v));
    kxdPut32(p + 4, static_cast<u32>(v >> 32));
}

// Result codes of the library.
inline constexpr u32 KXD_OK = 0;
inline constexpr u32 KXD_UNSUPPORTED_PLATFORM = 1;
inline constexpr u32 KXD_CLOSE_FAILED = 4;
inline constexpr u32 KXD_NO_DRIVE = 5;
inline constexpr u32 KXD_READ_FAILED = 6;
inline constexpr u32 KXD_WRITE_FAILED = 7;
inline constexpr u32 KXD_DUPLICATE_START = 8;
inline constexpr u32 KXD_NO_TABLE_SIGNATURE = 11;
inline constexpr u32 KXD_CHAIN_BACKWARDS = 12;
inline constexpr u32 KXD_TWO_EXTENDED = 13;
inline constexpr u32 KXD_OVERLAP = 14;
inline constexpr u32 KXD_CHS_MISMATCH = 15;
inline constexpr u32 KXD_BEYOND_DISK = 16;
inline constexpr u32 KXD_NOT_CYLINDER_END = 17;
inline constexpr u32 KXD_NO_BOOT_SIGNATURE = 18;
inline constexpr u32 KXD_SIZE_DIFFERS = 19;
inline constexpr u32 KXD_REBOOT_NT_FAILED = 20;
inline constexpr u32 KXD_REBOOT_9X_FAILED = 21;
inline constexpr u32 KXD_DRIVE_MAP_FAILED = 22;
inline constexpr u32 KXD_NO_LABEL = 23;
// A device that could not be opened: this base plus the system's code.
inline constexpr u32 KXD_OS_ERROR_BASE = 10000;

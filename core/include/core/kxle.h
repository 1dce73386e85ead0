// Little-endian field access for on-disk structures (tables, boot sectors).
// Records are always read and written through these, never by casting.
#pragma once

#include "core/kxtypes.h"

inline u16 kxGetLe16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }

inline u32 kxGetLe32(const u8* p) {
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

inline void kxPutLe16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

inline void kxPutLe32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

// Set bits of a word, inline. The build targets every x86-64 processor, so
// std::popcount becomes a call into the runtime library; these are a dozen
// operations in place.
#pragma once

#include "core/kxtypes.h"

// Byte i: the set bits of byte i of w.
inline u64 kxByteBitCounts(u64 w) {
    w -= (w >> 1) & 0x5555555555555555ull;
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    return (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
}

inline u32 kxBitCount(u64 w) { return static_cast<u32>((kxByteBitCounts(w) * 0x0101010101010101ull) >> 56); }

inline u32 kxBitCount(u32 w) {
    w -= (w >> 1) & 0x55555555u;
    w = (w & 0x33333333u) + ((w >> 2) & 0x33333333u);
    w = (w + (w >> 4)) & 0x0F0F0F0Fu;
    return (w * 0x01010101u) >> 24;
}

// cpcvt: conversions between the OEM, ANSI, Latin-1 and UCS-2 code pages.
#include <cstring>

#include "codepage_tables.h"
#include "core/codepage.h"

namespace {

// UCS-2 buffers may sit at any offset inside on-disk records.
char16_t loadUnit(const void* p, u32 i) {
    char16_t u;
    // Copied bytewise because a char16_t read through a misaligned pointer is undefined. The index
    // counts units and is widened before doubling, so it cannot overflow 32 bits.
    std::memcpy(&u, static_cast<const u8*>(p) + 2 * static_cast<std::size_t>(i), sizeof u);
    return u;
}

void storeUnit(void* p, u32 i, char16_t u) {
    std::memcpy(static_cast<u8*>(p) + 2 * static_cast<std::size_t>(i), &u, sizeof u);
}

// Lets a copy within one code page use the same stop-and-fill loop as a real conversion.
u8 sameByte(u8 c) { return c; }

u8 ansiToOem(u8 c) {
    // Unicode is the bridge between the two byte code pages; a negative result means the target
    // has no such character.
    int o = cptab::UnicodeToOem(cptab::kAnsiToUnicode[c]);
    return o < 0 ? CP_DEFAULT_CHAR : static_cast<u8>(o);
}

u8 oemToAnsi(u8 c) {
    int a = cptab::UnicodeToAnsi(cptab::kOemToUnicode[c]);
    return a < 0 ? CP_DEFAULT_CHAR : static_cast<u8>(a);
}

char16_t oemToWide(u8 c) { return cptab::kOemToUnicode[c]; }
char16_t ansiToWide(u8 c) { return cptab::kAnsiToUnicode[c]; }
// Latin-1 codes equal the first 256 Unicode code points, so no table is needed.
char16_t latin1ToWide(u8 c) { return c; }

// Stops at a zero byte or at len and zero-fills the rest. "ABC" into 5 bytes ends in two zeros;
// into 3 bytes it gets no terminator.
void bytesToBytes(u8* d, u32 len, const u8* s, u8 (*map)(u8)) {
    u32 i = 0;
    for (; i < len && s[i] != 0; ++i) d[i] = map(s[i]);
    std::memset(d + i, 0, len - i);
}

// Each source byte grows to two, so the buffers must not overlap: storing unit 0 would overwrite
// source byte 1.
void bytesToWide(void* d, u32 units, const u8* s, char16_t (*map)(u8)) {
    u32 i = 0;
    for (; i < units && s[i] != 0; ++i) storeUnit(d, i, map(s[i]));
    for (; i < units; ++i) storeUnit(d, i, 0);
}

void wideToWide(void* d, u32 units, const void* s) {
    u32 i = 0;
    for (char16_t u; i < units && (u = loadUnit(s, i)) != 0; ++i) storeUnit(d, i, u);
    for (; i < units; ++i) storeUnit(d, i, 0);
}

void wideToLatin1(u8* d, u32 len, const void* s) {
    u32 i = 0;
    // Keeps the low byte without a lookup or default character, so U+0141 becomes 0x41.
    for (char16_t u; i < len && (u = loadUnit(s, i)) != 0; ++i) d[i] = static_cast<u8>(u);
    std::memset(d + i, 0, len - i);
}

// A letter followed by a combining mark becomes its precomposed form when
// the target holds that; anything the target lacks becomes the default char.
void wideToBytes(u8* d, u32 len, const void* s, int (*toByte)(char16_t)) {
    // i counts bytes written and j units read. They drift apart when a pair is joined: e followed
    // by U+0301 uses two units for one byte.
    u32 i = 0, j = 0;
    for (char16_t u; i < len && (u = loadUnit(s, j)) != 0; ++i) {
        ++j;
        char16_t next = loadUnit(s, j);  // u was not the terminator, so this unit exists
        if (next >= 0x0300 && next <= 0x036F) {
            char16_t c = cptab::Compose(u, next);
            // If the target lacks the joined form, j stays on the mark, which is then converted as
            // a character of its own.
            if (c != 0 && toByte(c) >= 0) {
                u = c;
                ++j;
            }
        }
        int b = toByte(u);
        d[i] = b < 0 ? CP_DEFAULT_CHAR : static_cast<u8>(b);
    }
    std::memset(d + i, 0, len - i);
}

}  // namespace

// Returns dst, or null with nothing written when either code page is out of range. A text that
// fills len is left without a terminator.
void* cpcvt(u32 dstCp, void* dst, u32 srcCp, const void* src, u32 len) {
    if (dstCp > CP_KX_UCS2 || srcCp > CP_KX_UCS2) return nullptr;
    u8* d = static_cast<u8*>(dst);
    const u8* s = static_cast<const u8*>(src);
    // As sources for OEM or for each other, ANSI and Latin-1 bytes are treated alike; they differ
    // when widened to UCS-2.
    const bool srcAnsi = srcCp == CP_KX_ANSI || srcCp == CP_KX_LATIN1;
    switch (dstCp) {
    case CP_KX_OEM:
        if (srcCp == CP_KX_OEM)
            bytesToBytes(d, len, s, sameByte);
        else if (srcAnsi)
            bytesToBytes(d, len, s, ansiToOem);
        else
            wideToBytes(d, len, src, cptab::UnicodeToOem);
        break;
    case CP_KX_ANSI:
    case CP_KX_LATIN1:
        if (srcCp == CP_KX_OEM)
            bytesToBytes(d, len, s, oemToAnsi);
        else if (srcAnsi)
            bytesToBytes(d, len, s, sameByte);
        else if (dstCp == CP_KX_ANSI)
            wideToBytes(d, len, src, cptab::UnicodeToAnsi);
        else
            wideToLatin1(d, len, src);
        break;
    default:  // UCS-2: len is the destination's size in bytes
        // Halving len rounds down: with 5 bytes, two units are written and the fifth byte is left
        // untouched.
        if (srcCp == CP_KX_OEM)
            bytesToWide(dst, len / 2, s, oemToWide);
        else if (srcCp == CP_KX_ANSI)
            bytesToWide(dst, len / 2, s, ansiToWide);
        else if (srcCp == CP_KX_LATIN1)
            bytesToWide(dst, len / 2, s, latin1ToWide);
        else
            wideToWide(dst, len / 2, src);
        break;
    }
    return dst;
}

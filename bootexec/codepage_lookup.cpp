/*
 * Converts single characters between the 8-bit code pages and Unicode and raises Unicode letters
 * to capitals, keeping no state. Towards 8 bits an exact table match is tried first, then a
 * similar-looking substitute, and "_" stands for whatever has neither. Codes below 128 are the
 * same on both sides and bypass the tables.
 */
#include "bootexec/codepages.h"

namespace {

constexpr u8 kNone = '_';

}  // namespace

u16 Cp8ToUnicode(u32 selector, u8 c) {
    if (c < 128) return c;
    if (selector == CP_SEL_DOS) return cpDosToUnicode[c - 128];
    if (c >= 160) return c;
    return selector == CP_SEL_LATIN1 ? kNone : CPWinToUnicode[c - 128];
}

u8 CpUnicodeTo8(u32 selector, u16 u) {
    if (u < 128) return static_cast<u8>(u);
    if (selector == CP_SEL_DOS) return CpLookupW(u, cpDosToUnicode, 128);
    // Latin-1 keeps 0x80 to 0x9F here, although Cp8ToUnicode turns those bytes into "_".
    if ((u >= 160 && u <= 255) || (selector == CP_SEL_LATIN1 && u < 256)) return static_cast<u8>(u);
    if (selector == CP_SEL_WINDOWS) return CpLookupW(u, CPWinToUnicode, 32);
    return kNone;
}

u8 CpLookupW(u16 u, const u16* table, u32 count) {
    for (u32 i = 0; i < count; ++i)
        if (table[i] == u) return static_cast<u8>(128 + i);
    return CPAltUnicodeForm(u);
}

u8 CPAltUnicodeForm(u16 u) {
    const u8* table = nullptr;
    switch (u >> 8) {
        case 0x00: table = CPAltForms00; break;
        case 0x01: table = CPAltForms01; break;
        case 0x02: table = CPAltForms02; break;
        case 0xFF: table = CPAltFormsFF; break;
        default: return kNone;
    }
    u8 low = static_cast<u8>(u & 0xFF);
    // Pairs of low byte and substitute, ended by two zeros. They must ascend by low byte, since
    // the first larger one ends the search.
    for (const u8* p = table; p[0] != 0 || p[1] != 0; p += 2) {
        if (p[0] < low) continue;
        return p[0] == low ? p[1] : kNone;
    }
    return kNone;
}

u16 cpUpcaseChar(u16 u) {
    if (u >= 'a' && u <= 'z') return static_cast<u16>(u - 0x20);
    if (u < 0x80) return u;
    // 0xF7 is the division sign; subtracting 0x20 would make it the multiplication sign.
    if ((u >= 0xE0 && u <= 0xFE && u != 0xF7)) return static_cast<u16>(u - 0x20);
    if (u == 0xFF) return 0x178;
    // Latin Extended-A: capital and small letters in pairs, even then odd,
    // except from U+0139 to U+0148 and U+0179 to U+017E, where they pair odd then even.
    if (u >= 0x100 && u <= 0x17F) {
        if (u == 0x131) return 'I';
        // Here the odd code is the capital: U+013A becomes U+0139.
        if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E)) return (u & 1) ? u : static_cast<u16>(u - 1);
        if (u == 0x138 || u == 0x149 || u == 0x17F || u == 0x130) return u;
        return (u & 1) ? static_cast<u16>(u - 1) : u;
    }
    if (u == 0x192) return 0x191;
    if (u >= 0x3B1 && u <= 0x3C9 && u != 0x3C2) return static_cast<u16>(u - 0x20);
    // Final sigma shares the ordinary capital sigma; subtracting 0x20 would give the unassigned
    // U+03A2.
    if (u == 0x3C2) return 0x3A3;
    if (u >= 0x430 && u <= 0x44F) return static_cast<u16>(u - 0x20);
    if (u >= 0x450 && u <= 0x45F) return static_cast<u16>(u - 0x50);
    if (u >= 0xFF41 && u <= 0xFF5A) return static_cast<u16>(u - 0x20);
    return u;
}

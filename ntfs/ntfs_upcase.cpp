// The upper-case table of the NTFS names (ranges by page) and the collation
// every index, attribute lookup and check goes through.
#include "core/kxle.h"
#include "ntfs/ntfs_helpers.h"

namespace {

// A row maps first, first + step and so on up to last by adding distance; units between the steps
// stay as they are. With 0x0101..0x012F, step 2 and distance -1, 0x0103 becomes 0x0102 while
// 0x0102 is kept.
struct UpRange {
    u16 first, last;
    u8 step;
    s16 distance;
};

// Ascending by first code unit; a range's page is its first unit's high byte.
constexpr UpRange kRanges[] = {
    {0x0061, 0x007A, 1, -32}, {0x00E0, 0x00F6, 1, -32}, {0x00F8, 0x00FE, 1, -32}, {0x00FF, 0x00FF, 1, 121},
    {0x0101, 0x012F, 2, -1}, {0x0133, 0x0137, 2, -1}, {0x013A, 0x0148, 2, -1}, {0x014B, 0x0177, 2, -1},
    {0x017A, 0x017E, 2, -1}, {0x0183, 0x0185, 2, -1}, {0x0188, 0x018C, 4, -1}, {0x0192, 0x0199, 7, -1},
    {0x01A1, 0x01A5, 2, -1}, {0x01A8, 0x01AD, 5, -1}, {0x01B0, 0x01B0, 1, -1}, {0x01B4, 0x01B6, 2, -1},
    {0x01B9, 0x01BD, 4, -1}, {0x01C6, 0x01CC, 3, -2}, {0x01CE, 0x01DC, 2, -1}, {0x01DD, 0x01DD, 1, -79},
    {0x01DF, 0x01EF, 2, -1}, {0x01F3, 0x01F3, 1, -2}, {0x01F5, 0x01F5, 1, -1}, {0x01FB, 0x01FF, 2, -1},
    {0x0201, 0x0217, 2, -1}, {0x0253, 0x0253, 1, -210}, {0x0254, 0x0254, 1, -206}, {0x0256, 0x0257, 1, -205},
    {0x0259, 0x0259, 1, -202}, {0x025B, 0x025B, 1, -203}, {0x0260, 0x0260, 1, -205}, {0x0263, 0x0263, 1, -207},
    {0x0268, 0x0268, 1, -209}, {0x0269, 0x026F, 6, -211}, {0x0272, 0x0272, 1, -213}, {0x0275, 0x0275, 1, -214},
    {0x0283, 0x0288, 5, -218}, {0x028A, 0x028B, 1, -217}, {0x0292, 0x0292, 1, -219},
    {0x03AC, 0x03AC, 1, -38}, {0x03AD, 0x03AF, 1, -37}, {0x03B1, 0x03C1, 1, -32}, {0x03C3, 0x03CB, 1, -32},
    {0x03CC, 0x03CC, 1, -64}, {0x03CD, 0x03CE, 1, -63}, {0x03E3, 0x03EF, 2, -1},
    {0x0430, 0x044F, 1, -32}, {0x0451, 0x045C, 1, -80}, {0x045E, 0x045F, 1, -80}, {0x0461, 0x0481, 2, -1},
    {0x0491, 0x04BF, 2, -1}, {0x04C2, 0x04C2, 1, -1}, {0x04C4, 0x04CC, 4, -1}, {0x04D1, 0x04EB, 2, -1},
    {0x04EF, 0x04F5, 2, -1}, {0x04F9, 0x04F9, 1, -1},
    {0x0561, 0x0586, 1, -48},
    {0x10D0, 0x10F5, 1, -48},
    {0x1E01, 0x1E95, 2, -1}, {0x1EA1, 0x1EF9, 2, -1},
    {0x1F00, 0x1F07, 1, 8}, {0x1F10, 0x1F15, 1, 8}, {0x1F20, 0x1F27, 1, 8}, {0x1F30, 0x1F37, 1, 8},
    {0x1F40, 0x1F45, 1, 8}, {0x1F51, 0x1F57, 2, 8}, {0x1F60, 0x1F67, 1, 8}, {0x1F70, 0x1F71, 1, 74},
    {0x1F72, 0x1F75, 1, 86}, {0x1F76, 0x1F77, 1, 100}, {0x1F78, 0x1F79, 1, 128}, {0x1F7A, 0x1F7B, 1, 112},
    {0x1F7C, 0x1F7D, 1, 126}, {0x1FB0, 0x1FB1, 1, 8}, {0x1FD0, 0x1FD1, 1, 8}, {0x1FE0, 0x1FE1, 1, 8},
    {0x1FE5, 0x1FE5, 1, 7},
    {0x2170, 0x217F, 1, -16},
    {0x24D0, 0x24E9, 1, -26},
    {0xFF41, 0xFF5A, 1, -32},
};
// Adding or removing a row means changing this count too.
static_assert(sizeof(kRanges) / sizeof(kRanges[0]) == 80);

// The high bytes that have rows above. A row on a page not listed here would never be reached.
constexpr u8 kPages[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x10, 0x1E, 0x1F, 0x21, 0x24, 0xFF};

struct Extra {
    u16 from, to;
};
// Single mappings used by variant 0 alone, looked up before the ranges. The order matters for
// 0x01C8, which lies inside 0x01C6..0x01CC but off its step of 3, so the range would return it
// unchanged.
constexpr Extra kVariant0[] = {{0x0131, 0x0049}, {0x01C5, 0x01C4}, {0x01C8, 0x01C7}, {0x01CB, 0x01CA},
                               {0x01F2, 0x01F1}, {0x03C2, 0x03A3}, {0x03D0, 0x0392}, {0x03D1, 0x0398},
                               {0x03D5, 0x03A6}, {0x03D6, 0x03A0}, {0x03F0, 0x039A}, {0x03F1, 0x03A1}};

}  // namespace

u32 ntfsUpcaseChar(u32 c, int variant) {
    u32 page = (c >> 8) & 0xFF;
    // Without this, 0x10061 would pass for page 0x00, because the page keeps just eight bits.
    if (c > 0xFFFF) return c;
    bool known = false;
    for (u8 p : kPages) known = known || p == page;
    if (!known) return c;
    // Variant 2 leaves page 0x10 alone and folds 0x03C2 to 0x03A3, the same result the ranges give
    // for 0x03C3.
    if (variant == 2) {
        if (page == 0x10) return c;
        if (c == 0x03C2) return 0x03A3;
    }
    if (variant == 0)
        for (const Extra& e : kVariant0)
            if (e.from == c) return e.to;
    for (const UpRange& r : kRanges) {
        if ((r.first >> 8) != page) continue;
        // Rows ascend, so once one starts past c no later row can hold it.
        if (r.first > c) break;
        if (c <= r.last) return (c - r.first) % r.step == 0 ? static_cast<u32>(static_cast<s32>(c) + r.distance) : c;
    }
    return c;
}

// Lengths count 16-bit units, not bytes. The first pair that differs after folding decides by its
// difference: "a" against "B" gives 0x41 - 0x42 = -1. If one name runs out first, the result is
// the other's next unit, unfolded, and negative when name1 is the shorter: "ab" against "abc"
// gives -99. Callers should rely on the sign, not the size.
int ntfsCstrcmp(u32 length1, const void* name1, u32 length2, const void* name2) {
    const u8* a = static_cast<const u8*>(name1);
    const u8* b = static_cast<const u8*>(name2);
    for (u32 i = 0;; ++i) {
        if (i == length1) return i == length2 ? 0 : -static_cast<int>(kxGetLe16(b + 2 * i));
        if (i == length2) return kxGetLe16(a + 2 * i);
        u32 ca = ntfsUpcaseChar(kxGetLe16(a + 2 * i), 2), cb = ntfsUpcaseChar(kxGetLe16(b + 2 * i), 2);
        if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    }
}

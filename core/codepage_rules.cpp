// Reverse lookups, composition and the upper-case rule over the code-page tables.
#include <algorithm>
#include <array>
#include <clocale>
#include <cwctype>
#include <locale.h>

#include "codepage_tables.h"

namespace cptab {
namespace {

struct REVERSE {
    std::array<char16_t, 256> unicode;  // sorted
    std::array<u8, 256> byte;           // byte[i] holds unicode[i]
};

REVERSE makeReverse(const char16_t* table) {
    std::array<u32, 256> order;
    for (u32 i = 0; i < 256; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](u32 x, u32 y) { return table[x] < table[y]; });
    REVERSE r;
    for (u32 i = 0; i < 256; ++i) {
        r.unicode[i] = table[order[i]];
        r.byte[i] = static_cast<u8>(order[i]);
    }
    return r;
}

int lookup(const REVERSE& r, char16_t u) {
    if (u < 0x80) return u;  // both pages are ASCII below 0x80
    auto it = std::lower_bound(r.unicode.begin(), r.unicode.end(), u);
    if (it == r.unicode.end() || *it != u) return -1;
    return r.byte[static_cast<std::size_t>(it - r.unicode.begin())];
}

}  // namespace

int UnicodeToOem(char16_t u) {
    static const REVERSE r = makeReverse(kOemToUnicode);
    return lookup(r, u);
}

int UnicodeToAnsi(char16_t u) {
    static const REVERSE r = makeReverse(kAnsiToUnicode);
    return lookup(r, u);
}

char16_t Compose(char16_t base, char16_t mark) {
    const COMPOSITE* end = kComposites + kCompositeCount;
    const COMPOSITE* it = std::lower_bound(kComposites, end, COMPOSITE{base, mark, 0},
                                           [](const COMPOSITE& x, const COMPOSITE& y) {
                                               return x.base != y.base ? x.base < y.base
                                                                       : x.mark < y.mark;
                                           });
    return it != end && it->base == base && it->mark == mark ? it->composed : char16_t{0};
}

char16_t UpperWide(char16_t u) {
    // The host's Unicode case rules live in its C.UTF-8 locale; without that
    // locale only ASCII letters change case.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (u >= 0xD800 && u <= 0xDFFF) return u;  // half of a surrogate pair
    wint_t up;
    if (loc != static_cast<locale_t>(0))
        up = towupper_l(u, loc);
    else
        up = (u >= 'a' && u <= 'z') ? u - ('a' - 'A') : u;
    return up <= 0xFFFF ? static_cast<char16_t>(up) : u;
}

}  // namespace cptab

#include "ansi.h"

namespace win32 {
namespace {

// 0x80..0x9F of code page 1252; 0 marks the five bytes it leaves undefined,
// which NT maps to the C1 control of the same number.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char16_t to_unicode(unsigned char b) {
    if (b < 0x80 || b >= 0xA0) return b;
    char16_t c = kHigh[b - 0x80];
    return c ? c : b;
}

char from_unicode(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (unsigned i = 0; i < 32; ++i)
        if (kHigh[i] ? kHigh[i] == c : c == 0x80 + i) return static_cast<char>(0x80 + i);
    return '?';
}

}  // namespace

std::u16string ansi_to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (char c : s) out += to_unicode(static_cast<unsigned char>(c));
    return out;
}

std::string utf16_to_ansi(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s) out += from_unicode(c);
    return out;
}

}  // namespace win32

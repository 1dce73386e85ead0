// Upper-casing and case-insensitive comparison in a code page.
#include <cstring>

#include "codepage_tables.h"
#include "core/codepage.h"

namespace {

// Upper case of an ANSI byte; a byte whose upper case 1252 lacks stays.
u32 upperAnsi(u32 c) {
    int up = cptab::UnicodeToAnsi(cptab::UpperWide(cptab::kAnsiToUnicode[c]));
    return up < 0 ? c : static_cast<u32>(up);
}

// An OEM byte is cased by its ANSI counterpart; one that has no counterpart,
// or whose upper case has no OEM code, stays as it is.
u32 upperOem(u32 c) {
    int a = cptab::UnicodeToAnsi(cptab::kOemToUnicode[c]);
    if (a < 0) return c;
    int up = cptab::UnicodeToOem(cptab::kAnsiToUnicode[upperAnsi(static_cast<u32>(a))]);
    return up < 0 ? c : static_cast<u32>(up);
}

u32 unitAt(u32 cp, const void* text, int i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (cp == CP_KX_UCS2) {
        char16_t u;
        std::memcpy(&u, static_cast<const u8*>(text) + 2 * k, sizeof u);
        return u;
    }
    return static_cast<const u8*>(text)[k];
}

}  // namespace

u32 cptoupper(u32 cp, u32 c) {
    switch (cp) {
    case CP_KX_OEM:
        return c <= 0xFF ? upperOem(c) : c;
    case CP_KX_ANSI:
    case CP_KX_LATIN1:
        return c <= 0xFF ? upperAnsi(c) : c;
    case CP_KX_UCS2:
        return c <= 0xFFFF ? cptab::UpperWide(static_cast<char16_t>(c)) : c;
    default:
        return c;
    }
}

int cpstrnicmp(u32 cp, const void* a, const void* b, int n) {
    if (cp == CP_KX_OEM) {
        for (int i = 0; i < n; ++i) {
            const int ua = static_cast<int>(cptoupper(cp, unitAt(cp, a, i)));
            const int ub = static_cast<int>(cptoupper(cp, unitAt(cp, b, i)));
            if (ua != ub || ua == 0) return ua - ub;
        }
        return 0;
    }
    // The system's locale collation is not reproduced here: texts compare by
    // the code points of their upper-cased Unicode characters, which agrees
    // with it on equality and on plain letters and digits.
    for (int i = 0; i < n; ++i) {
        u32 ca = unitAt(cp, a, i), cb = unitAt(cp, b, i);
        if (cp != CP_KX_UCS2) {
            ca = cptab::kAnsiToUnicode[ca];
            cb = cptab::kAnsiToUnicode[cb];
        }
        ca = cptab::UpperWide(static_cast<char16_t>(ca));
        cb = cptab::UpperWide(static_cast<char16_t>(cb));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) break;
    }
    return 0;
}

int cpstricmp(u32 cp, const void* a, const void* b) { return cpstrnicmp(cp, a, b, 32767); }

bool IsFloppyLetter(char c) { return c == 'A' || c == 'B' || c == 'a' || c == 'b'; }

// The code-page functions of the engine over the boot-time program's own
// tables: before Windows starts the system's code-page services are not there.
#include <cstring>

#include "bootexec/codepages.h"

namespace {

u16 Unit(u32 selector, const void* text, u32 i) {
    if (selector == CP_SEL_UNICODE) {
        u16 u;
        std::memcpy(&u, static_cast<const u8*>(text) + 2 * i, 2);
        return u;
    }
    return static_cast<const u8*>(text)[i];
}

void PutUnit(void* dst, u32 i, u16 u) { std::memcpy(static_cast<u8*>(dst) + 2 * i, &u, 2); }

u32 Upper(u32 selector, u16 c) { return selector == CP_SEL_UNICODE ? cpUpcaseChar(c) : cptoupper(selector, c); }

int Compare(u32 selector, const void* a, const void* b, u64 count) {
    for (u64 i = 0; i < count; ++i) {
        u32 ca = Upper(selector, Unit(selector, a, static_cast<u32>(i)));
        u32 cb = Upper(selector, Unit(selector, b, static_cast<u32>(i)));
        if (ca == 0) return -static_cast<int>(cb);
        if (cb == 0) return static_cast<int>(ca);
        if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    }
    return 0;
}

}  // namespace

u32 cptoupper(u32 selector, u32 c) {
    if (selector == CP_SEL_UNICODE) return cpUpcaseChar(static_cast<u16>(c));
    if (selector > CP_SEL_UNICODE) return c;
    u16 u = cpUpcaseChar(Cp8ToUnicode(selector, static_cast<u8>(c)));
    // Back through the code page: an upper case it lacks comes back as its
    // alternate form, or "_".
    u8 out = 0;
    cpcvt(selector, &out, CP_SEL_UNICODE, &u, 1);
    return out;
}

int cpstrnicmp(u32 selector, const void* a, const void* b, int n) {
    if (n <= 0) return 0;
    return Compare(selector, a, b, static_cast<u64>(n));
}

int cpstricmp(u32 selector, const void* a, const void* b) { return Compare(selector, a, b, ~u64{0}); }

void* cpcvt(u32 dstSel, void* dst, u32 srcSel, const void* src, u32 size) {
    if (dstSel > CP_SEL_UNICODE || srcSel > CP_SEL_UNICODE || !dst || !src) return nullptr;
    if (dstSel == CP_SEL_UNICODE) {
        // size counts the destination's bytes.
        u32 units = size / 2;
        for (u32 i = 0; i < units; ++i) {
            u16 c = Unit(srcSel, src, i);
            PutUnit(dst, i, srcSel == CP_SEL_UNICODE ? c : Cp8ToUnicode(srcSel, static_cast<u8>(c)));
            if (c == 0) {
                // A Unicode copy pads with zeros as wcsncpy does.
                if (srcSel == CP_SEL_UNICODE)
                    for (u32 j = i + 1; j < units; ++j) PutUnit(dst, j, 0);
                break;
            }
        }
        return dst;
    }
    auto* out = static_cast<u8*>(dst);
    if (srcSel == dstSel) {
        std::strncpy(reinterpret_cast<char*>(out), static_cast<const char*>(src), size);
        return dst;
    }
    for (u32 i = 0; i < size; ++i) {
        u16 c = Unit(srcSel, src, i);
        if (c == 0) {
            out[i] = 0;
            break;
        }
        u16 u = srcSel == CP_SEL_UNICODE ? c : Cp8ToUnicode(srcSel, static_cast<u8>(c));
        out[i] = CpUnicodeTo8(dstSel, u);
    }
    return dst;
}

bool IsFloppyLetter(char c) { return c == 'A' || c == 'B' || c == 'a' || c == 'b'; }

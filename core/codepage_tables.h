// Tables and character-level rules behind the code-page functions.
#pragma once

#include "core/kxtypes.h"

namespace cptab {

extern const char16_t kOemToUnicode[256];
extern const char16_t kAnsiToUnicode[256];

struct COMPOSITE {
    char16_t base;
    char16_t mark;
    char16_t composed;
};
extern const COMPOSITE kComposites[];
extern const u32 kCompositeCount;

// The byte of a code page that holds u, or -1.
int UnicodeToOem(char16_t u);
int UnicodeToAnsi(char16_t u);

// The precomposed character of base + mark when a code page holds it, else 0.
char16_t Compose(char16_t base, char16_t mark);

// The host's Unicode upper-case rule.
char16_t UpperWide(char16_t u);

}  // namespace cptab

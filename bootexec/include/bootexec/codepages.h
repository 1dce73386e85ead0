// The boot-time program's own code pages: the DOS code page 850, the Windows
// code page 1252, ISO 8859-1 and UCS-2, with alternate forms for characters a
// code page lacks and "_" for those without one. cpcvt, cptoupper, cpstricmp
// and cpstrnicmp keep the names and arguments of the windowed build
// (core/codepage.h) and use these.
#pragma once

#include "core/codepage.h"
#include "core/kxtypes.h"

// Selectors: 0 the DOS (OEM) code page 850, 1 the Windows code page 1252,
// 2 ISO 8859-1, 3 UCS-2.
inline constexpr u32 CP_SEL_DOS = 0;
inline constexpr u32 CP_SEL_WINDOWS = 1;
inline constexpr u32 CP_SEL_LATIN1 = 2;
inline constexpr u32 CP_SEL_UNICODE = 3;

// Unicode of code page 850's 0x80-0xFF.
extern const u16 cpDosToUnicode[128];
// Unicode of code page 1252's 0x80-0x9F, "_" where it has no character.
extern const u16 CPWinToUnicode[32];
// Pairs (low byte of the character, replacement) ascending, ended by 0, 0:
// for U+00xx, U+01xx, U+02xx and U+FFxx.
extern const u8 CPAltForms00[];
extern const u8 CPAltForms01[];
extern const u8 CPAltForms02[];
extern const u8 CPAltFormsFF[];

u16 Cp8ToUnicode(u32 selector, u8 c);
u8 CpUnicodeTo8(u32 selector, u16 u);
// 128 + the index of `u` in the table, else its alternate form.
u8 CpLookupW(u16 u, const u16* table, u32 count);
u8 CPAltUnicodeForm(u16 u);

// The upper case of a Unicode character, for the letters of these code
// pages (Latin-1, Latin Extended-A, Greek, Cyrillic, full-width forms).
u16 cpUpcaseChar(u16 u);

// Text in the engine's four character sets: the OEM (DOS) code page of FAT
// names and labels, the ANSI (Windows) code page of the user interface, plain
// bytes taken as Latin-1, and 16-bit Unicode (char16_t units) of NTFS.
// Characters a target cannot hold become '_'.
#pragma once

#include "core/kxtypes.h"

inline constexpr u32 CP_KX_OEM = 0;     // code page 437
inline constexpr u32 CP_KX_ANSI = 1;    // code page 1252
inline constexpr u32 CP_KX_LATIN1 = 2;  // bytes as they are; cased and compared like ANSI
inline constexpr u32 CP_KX_UCS2 = 3;

inline constexpr u8 CP_DEFAULT_CHAR = '_';

// Converts src (code page srcCp) into dst (code page dstCp). For a UCS-2
// destination len is its size in bytes, otherwise the number of bytes to
// write. Reading stops at the source's terminator; the rest of the
// destination is zero-filled, and a full destination is not terminated.
// Returns dst, or null for an unknown code page (dst untouched).
void* cpcvt(u32 dstCp, void* dst, u32 srcCp, const void* src, u32 len);

u32 cptoupper(u32 cp, u32 c);

// < 0, 0 or > 0 as a is below, equal to or above b ignoring case, over at most
// n characters. OEM gives the difference of the first differing upper-cased
// bytes; the other code pages give -1, 0 or +1.
int cpstrnicmp(u32 cp, const void* a, const void* b, int n);
int cpstricmp(u32 cp, const void* a, const void* b);

bool IsFloppyLetter(char c);

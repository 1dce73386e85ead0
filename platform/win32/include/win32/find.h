// Listing a folder of a lettered volume: FindFirstFileA, FindNextFileA and
// FindClose over the machine's file layer. NT's rules: the mask is the last
// path component, with "*" and "?" and "*.*" matching every name; a folder
// other than the root lists "." and ".." first. The listing is taken when
// the search starts.
#pragma once

#include "win32/registry.h"
#include "win32/win32.h"

inline constexpr DWORD ERROR_NO_MORE_FILES = 18;

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[260];
    char cAlternateFileName[14];
};

// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when nothing matches, or the
// file layer's error (3 for a folder that is not there).
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE search);

namespace win32 {
// Ends every search (ResetForTests calls it).
void ResetFindForTests();
}  // namespace win32

// MoveFileExA for files of the lettered volumes: a rename within one volume
// (ERROR_NOT_SAME_DEVICE across volumes). With MOVEFILE_REPLACE_EXISTING a
// file of the new name is replaced; without it that file makes the call fail
// with ERROR_ALREADY_EXISTS. A file some handle holds open cannot move
// (ERROR_SHARING_VIOLATION), nor a read-only target be replaced.
#pragma once

#include "win32/win32.h"

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;

BOOL MoveFileExA(LPCSTR existing, LPCSTR new_name, DWORD flags);

// The stand-in of the system format library's FormatEx (win32/fmifs.h).
#pragma once

#include "win32/fmifs.h"

namespace win32 {

void FormatEx(const WCHAR* root, DWORD media, const WCHAR* file_system, const WCHAR* label, BOOL quick,
              DWORD cluster_size, PFMIFSCALLBACK callback);

}  // namespace win32

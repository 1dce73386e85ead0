// Libraries loaded at run time. Two are served, each by its name alone or by
// its path in the system directory ("C:\WINNT\system32\fmifs.dll"): the
// system format library "fmifs.dll" with "FormatEx" (win32/fmifs.h), and
// "ntdll.dll" with "RtlGetNtProductType" and the symbolic-link calls
// (win32/ntdll.h), and "shell32.dll" with "ShellExecuteA", which opens
// nothing and notes the verb and target in the machine's state/shell.log.
// Any other library answers ERROR_MOD_NOT_FOUND, any other
// entry ERROR_PROC_NOT_FOUND.
#pragma once

#include "win32/system.h"
#include "win32/user.h"

using FARPROC = void (*)();

inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

HMODULE LoadLibraryA(LPCSTR name);
// The entry as a generic function pointer; cast it to its own type.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

using HINSTANCE = HMODULE;
using ShellExecuteAFn = HINSTANCE (*)(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                                      int show);

// The process token and its shutdown privilege, the restart request, and the
// folders of the system and of the running program.
//
// The token holds SeShutdownPrivilege (disabled until adjusted) when the
// machine's user is an administrator (machine.ini admin = 1); otherwise
// enabling it leaves ERROR_NOT_ALL_ASSIGNED. ExitWindowsEx with EWX_REBOOT
// needs it enabled (else ERROR_PRIVILEGE_NOT_HELD); it records the restart in
// the machine folder (state/restart) and ends the program through the exit
// hook. Nothing reaches the host: no other shutdown kind is served.
#pragma once

#include "win32/win32.h"

#include <string>

using UINT = unsigned int;
using PHANDLE = HANDLE*;
using HMODULE = HANDLE;

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
using PLUID = LUID*;

struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};

struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];  // PrivilegeCount entries
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;

inline constexpr const char* SE_SHUTDOWN_NAME = "SeShutdownPrivilege";
inline constexpr DWORD SE_PRIVILEGE_ENABLED = 0x2;
inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;

inline constexpr UINT EWX_LOGOFF = 0;
inline constexpr UINT EWX_SHUTDOWN = 1;
inline constexpr UINT EWX_REBOOT = 2;
inline constexpr UINT EWX_FORCE = 4;
inline constexpr UINT EWX_POWEROFF = 8;

inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
inline constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
inline constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;

// The pseudo handle of the running process.
HANDLE GetCurrentProcess();
BOOL OpenProcessToken(HANDLE process, DWORD desired, PHANDLE token);
// Only on this machine (a null or empty system name).
BOOL LookupPrivilegeValueA(LPCSTR system_name, LPCSTR name, PLUID luid);
// Succeeds with last error 0 when every privilege was adjusted, and with
// ERROR_NOT_ALL_ASSIGNED when the token lacks one of them.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, PTOKEN_PRIVILEGES new_state, DWORD buffer_length,
                           PTOKEN_PRIVILEGES previous_state, LPDWORD return_length);
// EWX_REBOOT, with EWX_FORCE or not; other kinds answer ERROR_NOT_SUPPORTED.
BOOL ExitWindowsEx(UINT flags, DWORD reserved);

// The return value is the length written without the NUL; when the buffer
// is too small, the length needed with it, and nothing is written.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);  // "C:\WINNT"
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);   // "C:\WINNT\system32"
// The running program as it lives on the machine: program_dir and the name of
// the host executable with ".exe" ("C:\ARDENTIX\ardentix.exe"). Only the
// program itself (a null module). A short buffer gets the path cut to
// size - 1 characters and its NUL; the result is then `size` with last error
// ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

namespace win32 {
// What ends the program after a restart was recorded; gets the exit code.
// The default ends the process. A hook that returns lets ExitWindowsEx
// return TRUE, as NT's returns before the session ends.
using ExitHook = void (*)(UINT exit_code);
// Returns the hook it replaces; null restores the default.
ExitHook SetExitHook(ExitHook hook);
// Forgets the enabled privileges (ResetForTests calls it).
void ResetTokenForTests();
}  // namespace win32

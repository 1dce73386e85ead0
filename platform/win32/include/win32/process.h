// Starting a program and waiting for it: CreateProcessA, WaitForSingleObject
// and GetExitCodeProcess over host processes, started with an argument
// vector (never through a shell).
//
// Only programs of the machine's system directory start, and only by their
// full path: "C:\WINNT\system32\CONVERT.EXE" (any case, ".exe" optional) is
// the host program "convert" in the folder $NTSIM_PROGRAMS, or, without that
// variable, in the folder "programs" of the machine folder. A null
// application name takes the command line's first word, which must then be
// such a full path (a path is never searched); any other path, or a host
// program that is not there, gives ERROR_FILE_NOT_FOUND. The command line is split into the
// program's arguments at blanks and tabs, double quotes grouping (and left
// out); its first word is the program's argv[0]. The child sees the same
// environment with NTSIM_MACHINE naming this machine. There are no windows:
// the show mode of STARTUPINFOA is accepted and has no effect. A program
// ended by a signal reports 128 plus the signal number as its exit code.
#pragma once

#include "win32/win32.h"

#include <string>
#include <vector>

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

inline constexpr DWORD STARTF_USESHOWWINDOW = 0x1;
inline constexpr WORD SW_SHOWNORMAL = 1;
inline constexpr WORD SW_SHOW = 5;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
inline constexpr DWORD CREATE_DEFAULT_ERROR_MODE = 0x04000000;

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD STILL_ACTIVE = 259;

// Both handles of the answer wait for the program; close each.
BOOL CreateProcessA(LPCSTR application, LPSTR command_line, void* process_attributes, void* thread_attributes,
                    BOOL inherit_handles, DWORD creation_flags, LPVOID environment, LPCSTR current_directory,
                    STARTUPINFOA* startup, PROCESS_INFORMATION* info);
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
// STILL_ACTIVE while the program runs.
BOOL GetExitCodeProcess(HANDLE h, LPDWORD exit_code);

namespace win32 {
// The arguments CreateProcessA gives the program for a command line.
std::vector<std::string> split_command_line(const char* line);
}  // namespace win32

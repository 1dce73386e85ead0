/*
 * Stands in for the loading of three system libraries. LoadLibraryA maps a name to a fixed handle
 * value, and GetProcAddress maps that handle and a function name to a function built into this
 * program, which the caller casts back to its real type. Nothing is loaded or counted, so
 * FreeLibrary only checks the handle, which stays usable afterwards.
 */
#include "format_ex.h"
#include "state.h"
#include "win32/modules.h"
#include "win32/ntdll.h"

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Module handles are odd, so no object handle can ever equal one.
HMODULE const kFmifs = reinterpret_cast<HMODULE>(std::uintptr_t{0x10001});
HMODULE const kNtdll = reinterpret_cast<HMODULE>(std::uintptr_t{0x20001});
HMODULE const kShell32 = reinterpret_cast<HMODULE>(std::uintptr_t{0x30001});

std::string lower(std::string s) {
    // The step through unsigned char is needed because tolower is undefined for negative values
    // other than EOF, which bytes above 0x7F become where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// On FALSE the caller's variable is left untouched. Every product other than workstation answers
// as a server.
BOOLEAN RtlGetNtProductType(DWORD* product) {
    if (!product) return FALSE;
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = win32::machine_of(s);
    if (!m) return FALSE;
    *product = m->config().system.product == machine::Product::workstation ? NtProductWinNt : NtProductServer;
    return TRUE;
}

// Opens nothing: what would have been opened is noted in the machine's
// state/shell.log, one "verb<TAB>target" line each.
HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR, LPCSTR, int) {
    // The folder is copied out under the state lock; the file work below then runs without holding
    // it.
    std::filesystem::path dir;
    {
        win32::State& s = win32::state();
        std::lock_guard lock(s.mutex);
        machine::Machine* m = win32::machine_of(s);
        // A result of 32 or less is an error number to the caller, so ERROR_FILE_NOT_FOUND (2)
        // reads as a failure.
        if (!m) return reinterpret_cast<HINSTANCE>(std::uintptr_t{ERROR_FILE_NOT_FOUND});
        dir = m->folder() / "state";
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream(dir / "shell.log", std::ios::app) << (verb ? verb : "") << '\t' << (file ? file : "") << '\n';
    // Above 32: the call succeeded.
    return reinterpret_cast<HINSTANCE>(std::uintptr_t{42});
}

// Drops the signature. The pointer must be cast back to the function's own type before it is
// called.
template <typename F>
FARPROC entry(F* f) {
    return reinterpret_cast<FARPROC>(f);
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string n = lower(name);
    char dir[260];
    UINT len = GetSystemDirectoryA(dir, sizeof dir);
    // With C:\WINNT\system32 the prefix is c:\winnt\system32\, so C:\WINNT\System32\NTDLL.DLL
    // matches once lowered. If the directory cannot be had, the prefix is a control character that
    // no ordinary path starts with, and only bare names match. The extension is required: "ntdll"
    // alone is not found.
    std::string system = len && len < sizeof dir ? lower(dir) + "\\" : std::string("\x01");
    // Only the system's own copies: by bare name or in the system directory.
    for (const auto& [file, module] :
         {std::pair{"fmifs.dll", kFmifs}, std::pair{"ntdll.dll", kNtdll}, std::pair{"shell32.dll", kShell32}})
        if (n == file || n == system + file) {
            SetLastError(ERROR_SUCCESS);
            return module;
        }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    // A null name becomes an empty one and ends in ERROR_PROC_NOT_FOUND. Unlike library names,
    // function names are compared with their case.
    std::string n = name ? name : "";
    FARPROC f = nullptr;
    if (module == kFmifs) {
        if (n == "FormatEx") f = entry(&win32::FormatEx);
    } else if (module == kNtdll) {
        if (n == "RtlGetNtProductType") f = entry(&RtlGetNtProductType);
        if (n == "NtOpenSymbolicLinkObject") f = entry(&NtOpenSymbolicLinkObject);
        if (n == "NtQuerySymbolicLinkObject") f = entry(&NtQuerySymbolicLinkObject);
        if (n == "NtClose") f = entry(&NtClose);
    } else if (module == kShell32) {
        if (n == "ShellExecuteA") f = entry(&ShellExecuteA);
    } else {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    SetLastError(f ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND);
    return f;
}

BOOL FreeLibrary(HMODULE module) {
    if (module != kFmifs && module != kNtdll && module != kShell32) return win32::fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

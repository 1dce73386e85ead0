#include "format_ex.h"
#include "state.h"
#include "win32/modules.h"
#include "win32/ntdll.h"

#include <cctype>
#include <cstdint>
#include <string>

namespace {

// Module handles are odd, so no object handle can ever equal one.
HMODULE const kFmifs = reinterpret_cast<HMODULE>(std::uintptr_t{0x10001});
HMODULE const kNtdll = reinterpret_cast<HMODULE>(std::uintptr_t{0x20001});

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

BOOLEAN RtlGetNtProductType(DWORD* product) {
    if (!product) return FALSE;
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = win32::machine_of(s);
    if (!m) return FALSE;
    *product = m->config().system.product == machine::Product::workstation ? NtProductWinNt : NtProductServer;
    return TRUE;
}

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
    std::string system = len && len < sizeof dir ? lower(dir) + "\\" : std::string("\x01");
    // Only the system's own copies: by bare name or in the system directory.
    for (const auto& [file, module] : {std::pair{"fmifs.dll", kFmifs}, std::pair{"ntdll.dll", kNtdll}})
        if (n == file || n == system + file) {
            SetLastError(ERROR_SUCCESS);
            return module;
        }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    std::string n = name ? name : "";
    FARPROC f = nullptr;
    if (module == kFmifs) {
        if (n == "FormatEx") f = entry(&win32::FormatEx);
    } else if (module == kNtdll) {
        if (n == "RtlGetNtProductType") f = entry(&RtlGetNtProductType);
        if (n == "NtOpenSymbolicLinkObject") f = entry(&NtOpenSymbolicLinkObject);
        if (n == "NtQuerySymbolicLinkObject") f = entry(&NtQuerySymbolicLinkObject);
        if (n == "NtClose") f = entry(&NtClose);
    } else {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    SetLastError(f ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND);
    return f;
}

BOOL FreeLibrary(HMODULE module) {
    if (module != kFmifs && module != kNtdll) return win32::fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

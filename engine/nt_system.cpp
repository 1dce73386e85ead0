/*
 * Answers questions about the running Windows system and removes compression from a file. The
 * functions keep no state between calls and ask the system afresh where an answer is not fixed. A
 * query that fails falls back to a set answer instead of an error: no FAT32 support, a server, not
 * an administrator. Only the file operation reports failures as result codes.
 */
#include <cstring>
#include <string>

#include "core/kxdebug.h"
#include "engine/ntlayer.h"
#include "win32/modules.h"
#include "win32/ntdll.h"
#include "win32/security.h"
#include "win32/system.h"

namespace {

constexpr DWORD kFileAttributeCompressed = 0x800;
constexpr DWORD kFsctlSetCompression = 0x0009C040;
constexpr DWORD kTokenGroupsBytes = 1024;

unsigned long ul(u32 v) { return v; }

// GetVersionExA fails unless the structure's size is filled in first, so it is set right after the
// clearing.
bool Version(OSVERSIONINFOA* v) {
    std::memset(v, 0, sizeof *v);
    v->dwOSVersionInfoSize = sizeof *v;
    return GetVersionExA(v) != 0;
}

// Compares 16 bytes whatever the SID's real length, so the caller must make sure that many can be
// read.
bool IsAdministratorsAlias(const u8* sid) {
    static const u8 alias[16] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};  // S-1-5-32-544
    return std::memcmp(sid, alias, sizeof alias) == 0;
}

}  // namespace

int IsFAT32Supported() {
    OSVERSIONINFOA v;
    if (!Version(&v)) return 0;
    dprintf("kxlib: OS Win32 %u.%u.%u Platform=%u\n", unsigned{v.dwMajorVersion}, unsigned{v.dwMinorVersion},
            unsigned{v.dwBuildNumber & 0xFFFF}, unsigned{v.dwPlatformId});
    // NT systems are answered here, before osGetVersion is asked; only the two listed Windows
    // versions can give 1.
    if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) return 0;
    u32 os = osGetVersion();
    if (os == OS_WIN95_OSR2 || os == OS_WIN98) {
        dprintf("IsFAT32Supported: True\n");
        return 1;
    }
    dprintf("IsFAT32Supported: False\n");
    return 0;
}

u32 ntIsServer() {
    dprintf("\nntIsServer ...");
    char dir[260];
    UINT n = GetSystemDirectoryA(dir, sizeof dir);
    // A result of zero is a failure, and one as large as the buffer or larger means the path did
    // not fit.
    if (n == 0 || n >= sizeof dir) {
        dprintf("\nntIsServer: no system directory.");
        return 1;
    }
    std::string path = std::string(dir) + "\\ntdll.dll";
    HMODULE lib = LoadLibraryA(path.c_str());
    if (!lib) {
        dprintf("\nntIsServer: Unable to load %s (%lu).", path.c_str(), ul(GetLastError()));
        return 1;
    }
    auto fn = reinterpret_cast<PRTLGETNTPRODUCTTYPE>(GetProcAddress(lib, "RtlGetNtProductType"));
    DWORD product = 0;
    // Stays 1 unless the product type is read and equals NtProductWinNt, so a missing or failing
    // function also counts as a server.
    u32 server = 1;
    if (!fn)
        dprintf("\nntIsServer: RtlGetNtProductType not found (%lu).", ul(GetLastError()));
    else if (!fn(&product))
        dprintf("\nntIsServer: RtlGetNtProductType failed.");
    else
        server = product == NtProductWinNt ? 0 : 1;
    // fn points into this library, so the library is released only after the last call through it.
    FreeLibrary(lib);
    return server;
}

u32 osIsServer() { return ntIsServer(); }

u32 ntIsAdmin() {
    dprintf("\nntIsAdmin ...");
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 0;
    // The buffer is read as structures that hold pointers, so it needs their alignment.
    alignas(8) u8 buf[kTokenGroupsBytes];
    DWORD got = 0;
    u32 admin = 0;
    if (GetTokenInformation(token, TokenGroups, buf, sizeof buf, &got)) {
        // The entries follow the count, and their Sid pointers lead back into this same buffer,
        // which must therefore outlive the loop. The loop ends at the first match.
        const auto* groups = reinterpret_cast<const SID_AND_ATTRIBUTES*>(buf + offsetof(TOKEN_GROUPS, Groups));
        DWORD count = reinterpret_cast<const TOKEN_GROUPS*>(buf)->GroupCount;
        for (DWORD i = 0; i < count && !admin; ++i) {
            const u8* sid = static_cast<const u8*>(groups[i].Sid);
            // Only SIDs that lie inside the answer are read.
            if (sid >= buf && sid + 16 <= buf + got) admin = IsAdministratorsAlias(sid) ? 1 : 0;
        }
    }
    CloseHandle(token);
    return admin;
}

int IsWindowsRunning() { return 1; }
int IsDesqViewRunning() { return 0; }
int IsDosShellRunning() { return 0; }

KXRESULT ntUncompressFile(const char* path) {
    dprintf("ntUncopmressFile ...\n");
    if (!path) return KX_ERR_BAD_ARGUMENT;
    // A file that is not there answers with every attribute bit set, so it
    // is tried, cannot be opened and comes back as 301.
    if (!(GetFileAttributesA(path) & kFileAttributeCompressed)) return KX_OK;
    // Setting compression needs both read and write access. The share mode of 0 makes the open
    // fail while another handle has the file open for reading or writing, which returns
    // KX_ERR_FILE_OPEN.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        dprintf("ntUncompressFile: Error %lu opening %s.\n", ul(GetLastError()), path);
        return KX_ERR_FILE_OPEN;
    }
    dprintf("ntUncompressFile:Removing compressed attribute on %s\n", path);
    // Format 0 is the value for no compression, so the control expands the file's data and clears
    // the attribute.
    u16 format = 0;
    DWORD got = 0;
    KXRESULT r = KX_OK;
    if (!DeviceIoControl(h, kFsctlSetCompression, &format, sizeof format, nullptr, 0, &got, nullptr)) {
        dprintf("ntUncompressFile: FSCTL_SET_COMPRESSION failed %08X\n", unsigned{GetLastError()});
        r = KX_ERR_COMPRESSION;
    }
    CloseHandle(h);
    return r;
}
